/*
 * Turns arbitrary bytes into text a terminal shows as plain characters. A single loop decodes one
 * UTF-8 sequence at a time and either copies it unchanged or writes a printable escape in its
 * place. No state is kept between calls.
 */
#include <cstdio>

#include "core/LsText.h"

namespace Ls {

namespace {

// Length of the UTF-8 sequence at text[i] and its code point; 0 when the
// bytes there are not well-formed UTF-8 (overlong forms and surrogates
// included).
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    std::size_t len = 0;
    char32_t min = 0;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Subtracting avoids an overflowing sum, and a sequence cut off by the end is refused before
    // its missing bytes are read.
    if (text.size() - i < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // The minimum catches overlong forms: C0 9B decodes to 1B, below 80, so it is refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Characters that change how a terminal shows what follows rather than
// showing themselves.
bool Unsafe(char32_t cp) {
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E ||
           cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

} // namespace

std::string TerminalText(std::string_view text, std::size_t maxChars) {
    std::string out;
    out.reserve(text.size() < maxChars ? text.size() : maxChars);
    std::size_t chars = 0;
    char escape[12];
    for (std::size_t i = 0; i < text.size(); ++chars) {
        // The limit counts source characters, an escape as one, so the result can exceed maxChars
        // bytes. A text of exactly maxChars characters gets no dots, because the loop ends first.
        if (chars == maxChars) {
            out += "...";
            break;
        }
        char32_t cp = 0;
        const std::size_t len = DecodeUtf8(text, i, cp);
        if (len == 0) {
            // Advancing a single byte lets decoding resume at the next: C3 41 gives \xc3, then A.
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += escape;
            ++i;
        } else if (Unsafe(cp)) {
            if (cp < 0x80) {
                std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(cp));
            } else {
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
            }
            out += escape;
            i += len;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

} // namespace Ls
