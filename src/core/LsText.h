#pragma once
// Small text, byte and clock helpers every subsystem shares, so that no file
// keeps a private copy of its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Ls {

// Whether every byte is ASCII: such text is in every Unicode normal form,
// and its letters lower and compare byte by byte.
[[nodiscard]] inline bool IsAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// ASCII letters lowered; every other byte (UTF-8 included) kept. For
// protocol words, host names and hex, never for text a user reads.
[[nodiscard]] inline char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] inline std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = LowerAscii(c);
    return out;
}
[[nodiscard]] inline std::string UpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// count bytes from from, clipped to what bytes holds (never throws).
[[nodiscard]] inline std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes,
                                                     std::size_t from, std::size_t count) {
    if (from >= bytes.size()) return {};
    const std::size_t end = count < bytes.size() - from ? from + count : bytes.size();
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
            bytes.begin() + static_cast<std::ptrdiff_t>(end)};
}
// The same for text: the rest of text from from, at most count bytes.
[[nodiscard]] inline std::string_view Slice(std::string_view text, std::size_t from,
                                            std::size_t count = std::string_view::npos) {
    return from >= text.size() ? std::string_view() : text.substr(from, count);
}

// Milliseconds of a clock that never goes back (not the wall clock); for
// intervals and deadlines only.
[[nodiscard]] inline std::int64_t MonotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Text that came from outside (a peer's name, a file name a device listed,
// an error text from the network) made safe to write to a terminal: control
// characters (C0, DEL, C1), bidirectional overrides and isolates, and bytes
// that are not UTF-8 are written as visible escapes (\x1b, \u202e), so
// nothing a peer sends can move the cursor, retitle the window, clear the
// screen or reorder what is shown. At most maxChars characters are kept; a
// longer text ends in "...".
[[nodiscard]] std::string TerminalText(std::string_view text, std::size_t maxChars = 200);

} // namespace Ls
