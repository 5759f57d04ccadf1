#include "core/LsBaseText.h"

#include "crypto/LsCodec.h"
#include "crypto/LsJson.h"
#include "crypto/LsJsonFlat.h"

namespace Ls {

namespace {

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

// Written in key order: each entry goes at the end without a search.
void PutInOrder(TBase& base, TBaseEntry& entry) {
    std::string key = NormalKey(entry.pp);
    if (base.empty() || KeyLess(base.rbegin()->first, key)) {
        base.emplace_hint(base.end(), std::move(key), std::move(entry));
    } else {
        base.insert_or_assign(std::move(key), std::move(entry)); // the later one wins
    }
    entry = {};
}

void AppendEntry(std::string& out, const TBaseEntry& entry) {
    out += entry.d ? "{\"d\":true,\"pp\":" : "{\"d\":false,\"pp\":";
    JsonAppendString(out, entry.pp);
    out += ",\"lp\":";
    JsonAppendString(out, entry.lp);
    out += ",\"ps\":";
    JsonAppendInt(out, entry.ps);
    out += ",\"pm\":";
    JsonAppendInt(out, entry.pm);
    out += ",\"ls\":";
    JsonAppendInt(out, entry.ls);
    out += ",\"lm\":";
    JsonAppendInt(out, entry.lm);
    out += ",\"pi\":";
    JsonAppendInt(out, entry.pi);
    out += ",\"ln\":";
    JsonAppendInt(out, entry.ln);
    out += '}';
}

// Where a piece of written text is handed on.
constexpr std::size_t PieceBytes = 65536;

// Between two entries of the written form, and nowhere else in it.
constexpr std::string_view EntryBoundary = "},{\"d\":";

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
        AppendEntry(out, entry);
    }
    out += ']';
    return out;
}

void BaseTextPieces(const TBase& base, const std::function<void(std::string_view)>& out) {
    std::string piece;
    piece.reserve(PieceBytes + 1024);
    piece += '[';
    bool first = true;
    for (const auto& [key, entry] : base) {
        if (!first) piece += ',';
        first = false;
        AppendEntry(piece, entry);
        if (piece.size() >= PieceBytes) {
            out(piece);
            piece.clear();
        }
    }
    piece += ']';
    out(piece);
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
        PutInOrder(base, entry);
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

bool TBaseFlatReader::Fail() {
    FFailed = true;
    FBase.clear();
    std::string().swap(FPending);
    return false;
}

// One part of the text: the "[" or "," that opens it, then whole entries;
// the last part ends with the "]".
bool TBaseFlatReader::ReadPart(std::string_view part, bool last) {
    TJsonFlatReader reader(part);
    if (!reader.Take(FOpened ? "," : "[")) return false;
    if (!FOpened) {
        FOpened = true;
        if (last && reader.Take("]")) return reader.AtEnd();
    }
    TBaseEntry entry;
    do {
        if (!ReadFlatEntry(reader, entry)) return false;
        PutInOrder(FBase, entry);
    } while (reader.Take(","));
    return last ? reader.Take("]") && reader.AtEnd() : reader.AtEnd();
}

bool TBaseFlatReader::Feed(std::string_view piece) {
    if (FFailed) return false;
    // A boundary may straddle the pieces: the search starts far enough back.
    const std::size_t from = FPending.size() >= EntryBoundary.size() - 1
                                 ? FPending.size() - (EntryBoundary.size() - 1)
                                 : 0;
    FPending.append(piece);
    const std::size_t found = std::string_view(FPending).substr(from).rfind(EntryBoundary);
    if (found == std::string_view::npos) return true;
    // Up to the "}" that closes the last whole entry; the "," after it opens
    // the next part.
    const std::size_t end = from + found + 1;
    if (!ReadPart(std::string_view(FPending).substr(0, end), false)) return Fail();
    FPending.erase(0, end);
    return true;
}

bool TBaseFlatReader::Finish() {
    if (FFailed) return false;
    if (!ReadPart(FPending, true)) return Fail();
    std::string().swap(FPending);
    return true;
}

TBase ParseBaseText(const std::string& text) {
    TBase base;
    if (ParseBaseFlat(text, base)) return base;
    return ParseBaseJson(text);
}

} // namespace Ls
