// Path and name rules (pure text).

#include "files/LsPaths.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <string_view>

#include "core/LsText.h"
#include "crypto/LsCodec.h"
#include "files/LsFilesConst.h"

namespace Ls {

namespace {

// Whether text equals a lower-case ASCII word, its letters lowered on the way.
bool IsLowerAscii(std::string_view text, std::string_view word) {
    return text.size() == word.size() &&
           std::equal(text.begin(), text.end(), word.begin(),
                      [](char a, char b) { return LowerAscii(a) == b; });
}

// Whether text ends with a lower-case ASCII suffix, so lowered, and has
// something before it.
bool EndsWithLowerAscii(std::string_view text, std::string_view suffix) {
    return text.size() > suffix.size() &&
           IsLowerAscii(text.substr(text.size() - suffix.size()), suffix);
}

// The device names Windows reserves in every folder, in Windows' order.
constexpr std::array<std::string_view, 22> ReservedNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool IsWindowsForbidden(unsigned char c) {
    if (c < 0x20) return true;
    switch (c) {
    case '<':
    case '>':
    case ':':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
    case '"': return true;
    default: return false;
    }
}

} // namespace

std::string LongPath(const std::string& path) {
    if (Utf16(path).size() <= LongPathBound || path.starts_with(LongPathPrefix)) return path;
    if (path.starts_with("\\\\")) return LongUncPrefix + path.substr(2);
    return LongPathPrefix + path;
}

std::string WireToLocal(const std::string& wirePath) { return wirePath; }

std::string LocalToWire(const std::string& localPath) { return localPath; }

bool IsIgnored(const std::string& name, std::uint32_t attributes) {
    if (name.empty() || name.front() == '.' || name.starts_with("~$")) return true;
    // A name in ASCII, nearly every name, is compared letter by letter with
    // its case lowered on the way; any other is lowered whole first, since
    // a letter outside ASCII can lower into one of these endings.
    const bool ascii = IsAscii(name);
    const std::string lowered = ascii ? std::string() : LowerCase(name);
    const std::string_view lower = ascii ? std::string_view(name) : std::string_view(lowered);
    for (std::string_view suffix :
         {".crdownload", ".part", ".partial", ".opdownload", ".download", ".tmp"}) {
        if (EndsWithLowerAscii(lower, suffix)) return true;
    }
    if (IsLowerAscii(lower, "thumbs.db") || IsLowerAscii(lower, "desktop.ini")) return true;
    return (attributes & IgnoredAttributeMask) != 0;
}

std::string DownloadTarget(const std::string& name) {
    // No character outside ASCII lower-cases into these suffixes, so the
    // ASCII-lowered tail of the name decides.
    for (std::string_view suffix : {std::string_view(".part"), std::string_view(".crdownload")}) {
        if (EndsWithLowerAscii(name, suffix)) return name.substr(0, name.size() - suffix.size());
    }
    return {};
}

bool WindowsName(const std::string& name, std::string& out) {
    // Most names need nothing: no character to replace, no dot or space at
    // the end, no reserved name before the first dot (those are three or
    // four characters long).
    const std::size_t stem = std::min(name.find('.'), name.size());
    if (!name.empty() && name.back() != '.' && name.back() != ' ' && (stem < 3 || stem > 4) &&
        std::none_of(name.begin(), name.end(),
                     [](char c) { return IsWindowsForbidden(static_cast<unsigned char>(c)); })) {
        out = name;
        return true;
    }
    bool changed = false;
    out = name;
    for (char& c : out) {
        if (IsWindowsForbidden(static_cast<unsigned char>(c))) {
            c = '_';
            changed = true;
        }
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) {
        out.pop_back();
        changed = true;
    }
    const std::size_t dot = out.find('.');
    const std::string base = UpperAscii(out.substr(0, dot));
    for (std::string_view reserved : ReservedNames) {
        if (base == reserved) {
            out.insert(dot == std::string::npos ? out.size() : dot, "_");
            changed = true;
            break;
        }
    }
    if (out.empty()) {
        out = "_";
        changed = true;
    }
    return !changed;
}

bool IsSafeRelativePath(const std::string& path) {
    if (path.empty() || path.find('\\') != std::string::npos ||
        path.find('\0') != std::string::npos) {
        return false;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part = std::string_view(path).substr(
            start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

std::string LeafName(const std::string& wirePath) {
    const std::size_t slash = wirePath.rfind('/');
    return slash == std::string::npos ? wirePath : wirePath.substr(slash + 1);
}

std::string SizeText(std::int64_t bytes, const std::string& decimalSeparator) {
    constexpr std::int64_t Kib = 1024;
    constexpr std::int64_t Mib = 1048576;
    constexpr std::int64_t Gib = 1073741824;
    if (bytes < Mib) return std::to_string(bytes / Kib) + " KB";
    const std::int64_t unit = bytes >= Gib ? Gib : Mib;
    // One decimal, rounded half away from zero, in integers so that no
    // binary fraction turns 1.05 into 1.0.
    const std::int64_t tenths = bytes / unit * 10 + (bytes % unit * 10 + unit / 2) / unit;
    return std::to_string(tenths / 10) + decimalSeparator + std::to_string(tenths % 10) +
           (unit == Gib ? " GB" : " MB");
}

std::string SizeText(std::int64_t bytes) {
    const std::lconv* conv = std::localeconv();
    const bool usable = conv && conv->decimal_point && *conv->decimal_point;
    return SizeText(bytes, usable ? conv->decimal_point : ".");
}

std::string PhoneStateText(int status) {
    switch (status) {
    case 0: return "Connected";
    case 1: return "Busy with another computer";
    case 2: return "Update Larkspan on the iPhone and on this computer";
    case 3: return "This iPhone no longer knows this computer. Link it again.";
    case 4: return "Locked with a passcode or another user";
    case -3: return "Not found. Open Larkspan on the iPhone.";
    case -2: return "Another iPhone answered at its address";
    default: return "Connection failed";
    }
}

std::string DeviceStateText(int status, bool isComputer) {
    if (isComputer) {
        switch (status) {
        case 1: return "Busy, will try again";
        case 2: return "Update Larkspan on both computers";
        case 3: return "This computer no longer knows this one. Link it again.";
        case -3: return "Not in the network now";
        default: break;
        }
    }
    return PhoneStateText(status);
}

bool PathInside(std::string_view a, std::string_view b, char separator) {
    const std::string x = LowerCase(a) + separator;
    const std::string y = LowerCase(b) + separator;
    return x.starts_with(y) || y.starts_with(x);
}

} // namespace Ls
