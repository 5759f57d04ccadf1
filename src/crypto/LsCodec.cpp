/*
 * Converts between UTF-8, UTF-16, hex, Base64, URL escapes and file times, and looks up
 * command-line switches. The text conversions that read UTF-8 go through one decoder, which turns
 * malformed input into U+FFFD instead of failing, and they write UTF-8 through one encoder.
 * Lower-casing builds on that pair, and the switch lookups build on lower-casing. The functions
 * share constant tables but no changing state, so calls need no particular order.
 */
#include "crypto/LsCodec.h"

#include <utf8proc.h>

namespace Ls {

namespace {

constexpr char32_t Replacement = 0xFFFD;

// One code point from UTF-8 at `pos`, advancing past it. A malformed sequence
// yields U+FFFD and consumes its maximal valid prefix (at least one byte), so
// the text that follows a bad byte is never swallowed.
char32_t DecodeUtf8(const std::uint8_t* s, std::size_t n, std::size_t& pos) {
    // The caller guarantees pos < n. The lead byte is consumed at once, which is what makes loops
    // over this function advance even on bad input.
    const std::uint8_t lead = s[pos++];
    if (lead < 0x80) return lead;
    int need = 0;
    char32_t cp = 0;
    // These bounds apply to the second byte alone, where overlong forms, surrogates and values
    // above the Unicode range show themselves. E0 80 fails because 80 is below A0.
    std::uint8_t lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms; they fall through to
    // the replacement, as do stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0; // overlong
        if (lead == 0xED) hi = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90; // overlong
        if (lead == 0xF4) hi = 0x8F; // above U+10FFFF
    } else {
        return Replacement;
    }
    for (int i = 0; i < need; ++i) {
        // The offending byte is not consumed, so it is decoded afresh on the next call: E2 82 41
        // gives U+FFFD and then A.
        if (pos >= n || s[pos] < lo || s[pos] > hi) return Replacement;
        cp = (cp << 6) | (s[pos++] & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    return cp;
}

// Calls `sink` with every code point of the UTF-8 bytes, malformed parts as
// U+FFFD.
template <typename TSink>
void ForEachCodePoint(const void* data, std::size_t count, TSink&& sink) {
    const auto* s = static_cast<const std::uint8_t*>(data);
    std::size_t pos = 0;
    while (pos < count) sink(DecodeUtf8(s, count, pos));
}

std::string CleanUtf8(const void* data, std::size_t count) {
    std::string out;
    // A starting size, not a bound: one bad byte grows into the three bytes of U+FFFD.
    out.reserve(count);
    ForEachCodePoint(data, count, [&](char32_t cp) { AppendUtf8(out, cp); });
    return out;
}

constexpr char HexDigits[] = "0123456789abcdef";
constexpr char Base64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Accepts the standard and the URL-safe digits alike. Anything else, the padding sign included,
// gives -1.
int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

} // namespace

// Writes the shortest form and checks nothing, so the caller must keep out surrogates and values
// above 10FFFF. U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Bytes that are already valid come back unchanged; malformed parts are replaced, so the result
// can differ from the input and be longer.
TBytes Utf8(std::string_view text) {
    const std::string clean = CleanUtf8(text.data(), text.size());
    return TBytes(clean.begin(), clean.end());
}

std::string FromUtf8(const void* data, std::size_t count) {
    if (data == nullptr || count == 0) return {};
    return CleanUtf8(data, count);
}

std::string FromUtf8(const TBytes& bytes) { return FromUtf8(bytes.data(), bytes.size()); }

std::u16string Utf16(std::string_view text) {
    std::u16string out;
    // Enough for any input: a sequence never yields more UTF-16 units than it has bytes.
    out.reserve(text.size());
    ForEachCodePoint(text.data(), text.size(), [&](char32_t cp) {
        if (cp < 0x10000) {
            out += static_cast<char16_t>(cp);
        } else {
            // A surrogate pair carries 20 bits, ten in each half. U+1F600 leaves F600, which
            // splits into D83D and DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 | (cp >> 10));
            out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
        }
    });
    return out;
}

std::string FromUtf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        char32_t cp = u;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // The inverse of the split in Utf16: D83D DE00 gives 10000 + F400 + 200 = 1F600. The
            // increment consumes the low half, which would otherwise be read again as a lone
            // surrogate.
            cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[++i]) - 0xDC00);
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // A half without its partner has no valid UTF-8 form.
            cp = Replacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

// Reuses the capacity of out across calls. The text must not be a view into out, which is
// overwritten before text is read again.
void LowerCaseInto(std::string_view text, std::string& out) {
    out.assign(text);
    // ASCII, the common case of file names, lowers byte by byte, as the
    // Unicode tables would lower it.
    bool ascii = true;
    // The pass runs to the end even after a non-ASCII byte; its result is then thrown away and
    // rebuilt from text.
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        ascii = ascii && byte < 0x80;
        if (byte >= 'A' && byte <= 'Z') c = static_cast<char>(byte + ('a' - 'A'));
    }
    if (ascii) return;
    out.clear();
    out.reserve(text.size());
    // The result can differ in length from the input, both through the case mapping and through
    // replaced bytes.
    ForEachCodePoint(text.data(), text.size(), [&](char32_t cp) {
        AppendUtf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    });
}

std::string LowerCase(std::string_view text) {
    std::string out;
    LowerCaseInto(text, out);
    return out;
}

std::string Hex(const void* data, std::size_t count) {
    std::string out;
    // Null gives an empty string whatever the count.
    if (data == nullptr) return out;
    out.reserve(count * 2);
    const auto* s = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < count; ++i) {
        out += HexDigits[s[i] >> 4];
        out += HexDigits[s[i] & 0x0F];
    }
    return out;
}

std::string Hex(const TBytes& bytes) { return Hex(bytes.data(), bytes.size()); }

// The length is a multiple of four with padding; the URL-safe form drops the padding and swaps two
// digits.
std::string Base64(const TBytes& bytes, bool urlSafe) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) out += Base64Alphabet[(v >> shift) & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing bytes count as zero bits. A single byte 4D gives the digits 19 and 16, so
        // "TQ==", or "TQ" when URL-safe.
        std::uint32_t v = bytes[i] << 16;
        if (rest == 2) v |= bytes[i + 1] << 8;
        out += Base64Alphabet[(v >> 18) & 0x3F];
        out += Base64Alphabet[(v >> 12) & 0x3F];
        if (rest == 2) out += Base64Alphabet[(v >> 6) & 0x3F];
        if (!urlSafe) out.append(3 - rest, '=');
    }
    if (urlSafe) {
        for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    return out;
}

// Never fails: characters outside the alphabet, padding and line breaks included, are skipped, and
// leftover bits short of a byte are dropped.
TBytes Unbase64(std::string_view text) {
    // NOTE: every byte of a multi-byte UTF-8 sequence is >= 0x80, so skipping
    // such bytes skips exactly the characters above U+007F.
    TBytes out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int waiting = 0;
    for (const char c : text) {
        const int value = Base64Value(static_cast<unsigned char>(c));
        if (value < 0) continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        waiting += 6;
        // For "TQ", the two digits make 12 bits, 4D0; the top eight give 4D and four stay waiting.
        if (waiting >= 8) {
            waiting -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> waiting));
            // Drops the bits already written, so the accumulator stays small however long the text
            // is.
            bits &= (1u << waiting) - 1;
        }
    }
    return out;
}

std::string UrlEncode(std::string_view text) {
    std::string out;
    // Works on the repaired UTF-8 bytes, so one character can become several escapes: U+00E9 is
    // written %C3%A9. A space becomes %20, not a plus sign.
    for (const std::uint8_t b : Utf8(text)) {
        const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                          (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_';
        if (keep) {
            out += static_cast<char>(b);
        } else {
            static constexpr char Upper[] = "0123456789ABCDEF";
            out += '%';
            out += Upper[b >> 4];
            out += Upper[b & 0x0F];
        }
    }
    return out;
}

TArguments Arguments(int argc, char** argv) {
    TArguments arguments;
    // Skips the program name. A null entry becomes an empty argument, so the later ones keep their
    // positions.
    for (int i = 1; i < argc && argv != nullptr; ++i) {
        arguments.emplace_back(argv[i] ? argv[i] : "");
    }
    return arguments;
}

// The first match wins, and only the slash form counts. An empty result means either no such
// switch or one with an empty value.
std::string SwitchValue(const TArguments& arguments, std::string_view name) {
    const std::string prefix = "/" + LowerCase(name) + "=";
    for (const std::string& argument : arguments) {
        // Lower-case the argument only as far as the prefix reaches, so the
        // value keeps its bytes even where lower-casing changes the length.
        const auto* s = reinterpret_cast<const std::uint8_t*>(argument.data());
        std::string lowered;
        std::size_t pos = 0;
        while (pos < argument.size() && lowered.size() < prefix.size()) {
            const char32_t cp = DecodeUtf8(s, argument.size(), pos);
            AppendUtf8(lowered,
                       static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
        }
        // Here pos counts bytes of the original argument, not of the lowered copy. A Kelvin sign
        // takes three bytes but lowers to the one-byte k, so the two lengths can differ.
        if (lowered == prefix) return argument.substr(pos);
    }
    return {};
}

// The whole argument after its first character must match, ignoring case, so "/name=x" does not
// set the flag "name".
bool HasFlag(const TArguments& arguments, std::string_view name) {
    const std::string lowered = LowerCase(name);
    for (const std::string& argument : arguments) {
        if (argument.empty() || (argument[0] != '/' && argument[0] != '-')) continue;
        if (LowerCase(std::string_view(argument).substr(1)) == lowered) return true;
    }
    return false;
}

// File times count units of 100 nanoseconds, 10000 to the millisecond. A time 15000 units before
// 1970 gives -1, not -2.
std::int64_t FileTimeToMs(std::uint64_t fileTime) {
    // Unsigned halves on each side of 1970 keep the whole 64-bit range free of
    // overflow; the division truncates toward zero on both.
    if (fileTime >= FileTimeEpoch1970) {
        return static_cast<std::int64_t>((fileTime - FileTimeEpoch1970) / 10000);
    }
    return -static_cast<std::int64_t>((FileTimeEpoch1970 - fileTime) / 10000);
}

std::uint64_t MsToFileTime(std::int64_t ms) {
    // Times outside what a file time can hold are pinned to its ends rather
    // than wrapped into an unrelated date.
    constexpr std::int64_t Earliest = -static_cast<std::int64_t>(FileTimeEpoch1970 / 10000);
    // Rounded down to a whole millisecond, so the multiplication below cannot overflow; the upper
    // end may fall just short of the largest file time.
    constexpr auto Latest = static_cast<std::int64_t>((UINT64_MAX - FileTimeEpoch1970) / 10000);
    // This test must precede the negation of ms below, which would overflow for the smallest
    // 64-bit value.
    if (ms <= Earliest) return FileTimeEpoch1970 - static_cast<std::uint64_t>(-Earliest) * 10000;
    if (ms >= Latest) return FileTimeEpoch1970 + static_cast<std::uint64_t>(Latest) * 10000;
    if (ms < 0) return FileTimeEpoch1970 - static_cast<std::uint64_t>(-ms) * 10000;
    return FileTimeEpoch1970 + static_cast<std::uint64_t>(ms) * 10000;
}

} // namespace Ls
