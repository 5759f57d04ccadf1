#include "core/LsKeys.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Ls {

namespace {

// Ranks of one decoded unit, increasing in UTF-16 code unit order: BMP below
// the surrogates, then characters outside the BMP (surrogate pairs), then
// U+E000..U+FFFF, then single bytes that are not valid UTF-8.
constexpr std::uint32_t SupplementaryBase = 0xD800;
constexpr std::uint32_t HighBmpBase = SupplementaryBase + 0x100000;
constexpr std::uint32_t InvalidBase = HighBmpBase + 0x2000;

constexpr bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes the unit at pos: a whole valid UTF-8 sequence, or one byte when the
// sequence there is malformed (overlong, surrogate, above U+10FFFF, cut
// short). Every byte that is not a continuation byte starts a unit.
std::uint32_t NextRank(std::string_view s, std::size_t& pos) noexcept {
    const auto c0 = static_cast<unsigned char>(s[pos]);
    if (c0 < 0x80) {
        ++pos;
        return c0;
    }
    std::size_t length = 0;
    std::uint32_t cp = 0;
    std::uint32_t minimum = 0;
    if (c0 >= 0xC2 && c0 <= 0xDF) {
        length = 2, cp = c0 & 0x1F, minimum = 0x80;
    } else if (c0 >= 0xE0 && c0 <= 0xEF) {
        length = 3, cp = c0 & 0x0F, minimum = 0x800;
    } else if (c0 >= 0xF0 && c0 <= 0xF4) {
        length = 4, cp = c0 & 0x07, minimum = 0x10000;
    }
    bool valid = length != 0 && pos + length <= s.size();
    for (std::size_t i = 1; valid && i < length; ++i) {
        const auto c = static_cast<unsigned char>(s[pos + i]);
        valid = IsContinuation(c);
        cp = (cp << 6) | (c & 0x3F);
    }
    if (!valid || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return InvalidBase + c0;
    }
    pos += length;
    if (cp < 0xD800) return cp;
    if (cp >= 0x10000) return SupplementaryBase + (cp - 0x10000);
    return HighBmpBase + (cp - 0xE000);
}

} // namespace

int KeyCompare(std::string_view a, std::string_view b) noexcept {
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    // The first byte that differs, found eight bytes at a time: keys in
    // one folder share their folder's path.
    std::size_t i = 0;
    for (; i + sizeof(std::uint64_t) <= common; i += sizeof(std::uint64_t)) {
        std::uint64_t wa = 0;
        std::uint64_t wb = 0;
        std::memcpy(&wa, a.data() + i, sizeof wa);
        std::memcpy(&wb, b.data() + i, sizeof wb);
        if (wa != wb) break;
    }
    while (i < common && a[i] == b[i]) ++i;
    if (i == a.size() && i == b.size()) return 0;
    if (i < common) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca < 0x80 && cb < 0x80) { // the common case: both start a unit
            return ca < cb ? -1 : 1;
        }
    }
    // Step back to the start of the unit that holds the first difference: the
    // nearest non-continuation byte at most three bytes back, which starts a
    // unit in both keys since their bytes before i are the same.
    std::size_t pos = i;
    for (std::size_t back = 1; back <= 3 && back <= i; ++back) {
        if (!IsContinuation(static_cast<unsigned char>(a[i - back]))) {
            pos = i - back;
            break;
        }
    }
    std::size_t pa = pos;
    std::size_t pb = pos;
    while (pa < a.size() && pb < b.size()) {
        const std::uint32_t ra = NextRank(a, pa);
        const std::uint32_t rb = NextRank(b, pb);
        if (ra != rb) return ra < rb ? -1 : 1;
    }
    if (pa == a.size() && pb == b.size()) return 0;
    return pa == a.size() ? -1 : 1;
}

bool KeyLess(std::string_view a, std::string_view b) noexcept { return KeyCompare(a, b) < 0; }

} // namespace Ls
