#include "crypto/LsJson.h"

#include "crypto/LsCodec.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace Ls {

namespace {

// Printable ASCII (DEL included, which stands as it is too): most names and
// paths, written without going through UTF-16.
bool PrintableAscii(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7F) return false;
    }
    return true;
}

void WriteString(std::string& out, std::string_view text) {
    static constexpr char Upper[] = "0123456789ABCDEF";
    out += '"';
    if (PrintableAscii(text)) {
        // Byte for byte what the loop below writes for these characters;
        // nearly every path holds a "/", which the written form escapes.
        // The runs between escapes go across whole.
        std::size_t run = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '"' || text[i] == '\\' || text[i] == '/') {
                out.append(text, run, i - run);
                out += '\\';
                run = i;
            }
        }
        out.append(text, run);
        out += '"';
        return;
    }
    for (const char16_t unit : Utf16(text)) {
        switch (unit) {
        case u'"': out += "\\\""; continue;
        case u'\\': out += "\\\\"; continue;
        case u'/': out += "\\/"; continue;
        case u'\b': out += "\\b"; continue;
        case u'\t': out += "\\t"; continue;
        case u'\n': out += "\\n"; continue;
        case u'\f': out += "\\f"; continue;
        case u'\r': out += "\\r"; continue;
        default: break;
        }
        if (unit >= 0x20 && unit <= 0x7F) {
            out += static_cast<char>(unit);
            continue;
        }
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += Upper[(unit >> shift) & 0x0F];
    }
    out += '"';
}

void WriteValue(std::string& out, const TJson& value) {
    switch (value.type()) {
    case TJson::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case TJson::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    case TJson::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
    case TJson::value_t::number_float:
    case TJson::value_t::binary:
        // The program writes neither; the library's own form keeps them valid.
        out += value.dump();
        break;
    case TJson::value_t::string: WriteString(out, value.get_ref<const std::string&>()); break;
    case TJson::value_t::array: {
        out += '[';
        bool first = true;
        for (const TJson& item : value) {
            if (!first) out += ',';
            first = false;
            WriteValue(out, item);
        }
        out += ']';
        break;
    }
    case TJson::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!first) out += ',';
            first = false;
            WriteString(out, key);
            out += ':';
            WriteValue(out, item);
        }
        out += '}';
        break;
    }
    case TJson::value_t::null:
    case TJson::value_t::discarded: out += "null"; break;
    }
}

// What a first, cheap and iterative pass learns about a text before any
// parser descends into it.
struct TJsonScan {
    int Deepest = 0;
    std::size_t Values = 1;  // commas and openings: one per value, give or take the empty ones
    std::size_t Members = 0; // the most members of one object (colons at its level)
    bool HasNul = false;     // never valid JSON, and a terminator to the library
    std::vector<std::size_t> LoneUnits; // offsets of "\uXXXX" escapes of unpaired surrogates
};

// Inside a string at the backslash `i`: notes an unpaired surrogate escape
// and returns the offset of the escape's last character.
std::size_t ScanEscape(std::string_view text, std::size_t i, TJsonScan& scan) {
    if (i + 1 >= text.size() || text[i + 1] != 'u') return i + 1;
    const int unit = JsonEscapedUnit(text, i + 2);
    if (unit < 0xD800 || unit > 0xDFFF) {
        return i + 1; // plain escape, or a bad one the parser reports
    }
    if (unit <= 0xDBFF && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
        const int low = JsonEscapedUnit(text, i + 8);
        if (low >= 0xDC00 && low <= 0xDFFF) return i + 11;
    }
    scan.LoneUnits.push_back(i);
    return i + 5;
}

TJsonScan ScanJson(std::string_view text) {
    TJsonScan scan;
    int depth = 0;
    bool inString = false;
    // Members seen so far in the object open at each depth.
    std::vector<std::size_t> members(std::size_t(JsonMaxDepth) + 2, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0') {
            scan.HasNul = true;
            return scan;
        }
        if (inString) {
            if (c == '\\') {
                i = ScanEscape(text, i, scan);
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            scan.Deepest = std::max(scan.Deepest, ++depth);
            if (scan.Deepest > JsonMaxDepth) return scan;
            members[std::size_t(depth)] = 0;
            ++scan.Values;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (c == ',') {
            ++scan.Values;
        } else if (c == ':') {
            scan.Members = std::max(scan.Members, ++members[std::size_t(depth)]);
        }
    }
    return scan;
}

const TJson* Member(const TJson* object, std::string_view name) {
    if (object == nullptr || !object->is_object()) return nullptr;
    const auto it = object->find(std::string(name));
    return it == object->end() ? nullptr : &*it;
}

} // namespace

int JsonEscapedUnit(std::string_view text, std::size_t pos) {
    if (pos + 4 > text.size()) return -1;
    int unit = 0;
    for (std::size_t i = pos; i < pos + 4; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

static std::optional<TJson> ParseScanned(std::string_view text, bool peer);

void JsonAppendString(std::string& out, std::string_view text) { WriteString(out, text); }

void JsonAppendInt(std::string& out, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

std::string JsonText(const TJson& value) {
    std::string out;
    WriteValue(out, value);
    return out;
}

std::optional<TJson> JsonParse(std::string_view text) { return ParseScanned(text, false); }

std::optional<TJson> JsonParsePeer(std::string_view text) { return ParseScanned(text, true); }

static std::optional<TJson> ParseScanned(std::string_view text, bool peer) {
    const TJsonScan scan = ScanJson(text);
    if (scan.HasNul || scan.Deepest > JsonMaxDepth) return std::nullopt;
    if (peer && (scan.Values > PeerJsonMaxValues || scan.Members > PeerJsonMaxMembers)) {
        return std::nullopt;
    }
    try {
        // A Windows peer escapes names code unit by code unit, so an unpaired
        // surrogate from its file system arrives as valid JSON that the
        // library refuses; it reads as U+FFFD, like any lossy conversion.
        std::string repaired;
        if (!scan.LoneUnits.empty()) {
            repaired.assign(text);
            for (const std::size_t at : scan.LoneUnits) repaired.replace(at, 6, "\\uFFFD");
            text = repaired;
        }
        TJson value = TJson::parse(text.begin(), text.end(), nullptr, false);
        if (value.is_discarded()) return std::nullopt;
        return value;
    } catch (...) {
        // Only allocation can throw here; treat it as unreadable input.
        return std::nullopt;
    }
}

std::string JsonStr(const TJson* object, std::string_view name, std::string_view defaultValue) {
    const TJson* member = Member(object, name);
    if (member == nullptr || !member->is_string()) return std::string(defaultValue);
    return member->get<std::string>();
}

std::int64_t JsonInt(const TJson* object, std::string_view name, std::int64_t defaultValue) {
    const TJson* member = Member(object, name);
    if (member == nullptr) return defaultValue;
    if (member->is_number_unsigned()) {
        const auto value = member->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return defaultValue;
        }
        return static_cast<std::int64_t>(value);
    }
    if (member->is_number_integer()) return member->get<std::int64_t>();
    return defaultValue;
}

bool JsonBool(const TJson* object, std::string_view name) {
    const TJson* member = Member(object, name);
    return member != nullptr && member->is_boolean() && member->get<bool>();
}

std::string JsonError(const TJson* answer) {
    if (answer == nullptr) return "connection";
    return JsonStr(answer, "error");
}

} // namespace Ls
