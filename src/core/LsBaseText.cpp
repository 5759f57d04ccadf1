#include "core/LsBaseText.h"

#include <charconv>

#include "crypto/LsCodec.h"
#include "crypto/LsJson.h"
#include "crypto/LsJsonFlat.h"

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

[[nodiscard]] bool ReadFlatEntry(TJsonFlatReader& reader, TBaseEntry& entry) {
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
    // Room for the longest text the entries can make, so the text is never
    // copied as it grows: the pages a large reservation does not fill are
    // never touched, and cost nothing.
    std::size_t room = 4;
    for (const auto& [key, entry] : base) room += 192 + 6 * (entry.pp.size() + entry.lp.size());
    std::string out;
    out.reserve(room);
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
    TJsonFlatReader reader(text);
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
        if (base.empty() || KeyLess(base.rbegin()->first, key)) {
            base.emplace_hint(base.end(), std::move(key), std::move(entry));
        } else {
            base.insert_or_assign(std::move(key), std::move(entry)); // the later one wins
        }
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
