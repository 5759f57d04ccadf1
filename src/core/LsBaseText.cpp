#include "core/LsBaseText.h"

#include <charconv>

#include "crypto/LsCodec.h"
#include "crypto/LsJson.h"

namespace Ls {

namespace {

void AppendInt(std::string& out, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

TJson BaseEntryJson(const TBaseEntry& entry) {
    TJson object = TJson::object();
    object["d"] = entry.d;
    object["pp"] = entry.pp;
    object["lp"] = entry.lp;
    object["ps"] = entry.ps;
    object["pm"] = entry.pm;
    object["ls"] = entry.ls;
    object["lm"] = entry.lm;
    object["pi"] = entry.pi;
    object["ln"] = entry.ln;
    return object;
}

// A cursor over text of the written form; every method fails on anything
// else, and the caller then gives the whole text to the lenient parser.
class TFlatReader {
public:
    explicit TFlatReader(std::string_view text) : FText(text) {}

    [[nodiscard]] bool AtEnd() const { return FAt == FText.size(); }

    [[nodiscard]] bool Take(std::string_view literal) {
        if (FText.compare(FAt, literal.size(), literal) != 0) return false;
        FAt += literal.size();
        return true;
    }

    [[nodiscard]] bool Bool(bool& value) {
        if (Take("true")) return value = true;
        value = false;
        return Take("false");
    }

    // Up to 18 digits: no sign of overflow, no leading zero, no "-0", no
    // fraction (the written form has none of them).
    [[nodiscard]] bool Int(std::int64_t& value) {
        const bool negative = Take("-");
        const std::size_t start = FAt;
        // Unsigned: 19 digits fit, and the 19th only says "too long".
        std::uint64_t number = 0;
        while (FAt < FText.size() && FText[FAt] >= '0' && FText[FAt] <= '9' && FAt - start < 19)
            number = number * 10 + std::uint64_t(FText[FAt++] - '0');
        const std::size_t digits = FAt - start;
        if (digits == 0 || digits > 18 || (FText[start] == '0' && (digits > 1 || negative)))
            return false;
        value = negative ? -std::int64_t(number) : std::int64_t(number);
        return true;
    }

    [[nodiscard]] bool String(std::string& out) {
        out.clear();
        if (!Take("\"")) return false;
        for (;;) {
            std::size_t run = FAt;
            while (run < FText.size()) {
                const auto c = static_cast<unsigned char>(FText[run]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++run;
            }
            out.append(FText.data() + FAt, run - FAt);
            FAt = run;
            if (FAt >= FText.size()) return false;
            const char c = FText[FAt];
            if (c == '"') {
                ++FAt;
                return true;
            }
            if (c != '\\' || FAt + 1 >= FText.size())
                return false; // a raw control or non-ASCII byte
            const char escape = FText[FAt + 1];
            if (escape == '/' || escape == '\\' || escape == '"') {
                out += escape;
                FAt += 2;
                continue;
            }
            if (escape != 'u') return false;
            const int unit = Hex4(FAt + 2);
            // NUL and unpaired surrogates: the lenient parser's own handling.
            if (unit <= 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (FText.compare(FAt + 6, 2, "\\u") != 0) return false;
                const int low = Hex4(FAt + 8);
                if (low < 0xDC00 || low > 0xDFFF) return false;
                AppendUtf8(out, char32_t(0x10000 + ((std::uint32_t(unit) - 0xD800) << 10) +
                                         (std::uint32_t(low) - 0xDC00)));
                FAt += 12;
            } else {
                AppendUtf8(out, char32_t(unit));
                FAt += 6;
            }
        }
    }

private:
    [[nodiscard]] int Hex4(std::size_t at) const { return JsonEscapedUnit(FText, at); }

    std::string_view FText;
    std::size_t FAt = 0;
};

[[nodiscard]] bool ReadFlatEntry(TFlatReader& reader, TBaseEntry& entry) {
    return reader.Take("{\"d\":") && reader.Bool(entry.d) && reader.Take(",\"pp\":") &&
           reader.String(entry.pp) && reader.Take(",\"lp\":") && reader.String(entry.lp) &&
           reader.Take(",\"ps\":") && reader.Int(entry.ps) && reader.Take(",\"pm\":") &&
           reader.Int(entry.pm) && reader.Take(",\"ls\":") && reader.Int(entry.ls) &&
           reader.Take(",\"lm\":") && reader.Int(entry.lm) && reader.Take(",\"pi\":") &&
           reader.Int(entry.pi) && reader.Take(",\"ln\":") && reader.Int(entry.ln) &&
           reader.Take("}");
}

} // namespace

std::string BaseTextDirect(const TBase& base) {
    std::string out;
    out.reserve(base.size() * 128 + 2);
    out += '[';
    for (const auto& [key, entry] : base) {
        if (out.size() > 1) out += ',';
        out += entry.d ? "{\"d\":true,\"pp\":" : "{\"d\":false,\"pp\":";
        JsonAppendString(out, entry.pp);
        out += ",\"lp\":";
        JsonAppendString(out, entry.lp);
        out += ",\"ps\":";
        AppendInt(out, entry.ps);
        out += ",\"pm\":";
        AppendInt(out, entry.pm);
        out += ",\"ls\":";
        AppendInt(out, entry.ls);
        out += ",\"lm\":";
        AppendInt(out, entry.lm);
        out += ",\"pi\":";
        AppendInt(out, entry.pi);
        out += ",\"ln\":";
        AppendInt(out, entry.ln);
        out += '}';
    }
    out += ']';
    return out;
}

std::string BaseTextJson(const TBase& base) {
    TJson list = TJson::array();
    for (const auto& [key, entry] : base) list.push_back(BaseEntryJson(entry));
    return JsonText(list);
}

bool ParseBaseFlat(std::string_view text, TBase& base) {
    base.clear();
    TFlatReader reader(text);
    if (!reader.Take("[")) return false;
    if (reader.Take("]")) return reader.AtEnd();
    TBaseEntry entry;
    for (bool more = true; more;) {
        if (!ReadFlatEntry(reader, entry)) {
            base.clear();
            return false;
        }
        std::string key = NormalKey(entry.pp);
        // Written in key order: each entry goes at the end without a search.
        if (base.empty() || KeyLess(base.rbegin()->first, key))
            base.emplace_hint(base.end(), std::move(key), std::move(entry));
        else
            base.insert_or_assign(std::move(key), std::move(entry)); // the later one wins
        entry = {};
        more = reader.Take(",");
    }
    if (reader.Take("]") && reader.AtEnd()) return true;
    base.clear();
    return false;
}

TBase ParseBaseJson(const std::string& text) {
    TBase base;
    const std::optional<TJson> parsed = JsonParse(text);
    if (!parsed || !parsed->is_array()) return base;
    for (const TJson& item : *parsed) {
        if (!item.is_object()) continue;
        TBaseEntry entry;
        entry.d = JsonBool(&item, "d");
        entry.pp = JsonStr(&item, "pp");
        entry.lp = JsonStr(&item, "lp");
        entry.ps = JsonInt(&item, "ps");
        entry.pm = JsonInt(&item, "pm");
        entry.ls = JsonInt(&item, "ls");
        entry.lm = JsonInt(&item, "lm");
        entry.pi = JsonInt(&item, "pi");
        entry.ln = JsonInt(&item, "ln");
        std::string key = NormalKey(entry.pp);
        base.insert_or_assign(std::move(key), std::move(entry)); // the later one wins
    }
    return base;
}

TBase ParseBaseText(const std::string& text) {
    TBase base;
    if (ParseBaseFlat(text, base)) return base;
    return ParseBaseJson(text);
}

} // namespace Ls
