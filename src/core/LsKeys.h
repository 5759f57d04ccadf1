#pragma once
// The one ordering of string keys (listing keys, base keys, ids) that every
// map and set of the engine uses: ordinal comparison of UTF-16 code units, as
// peers that hold their text in UTF-16 order the same keys. Keys stay UTF-8;
// the comparison decodes only the code point where two keys first differ.
//
// UTF-8 byte order already equals code point order; UTF-16 order differs only
// in that a character outside the BMP (a surrogate pair, D800..DFFF) sorts
// before U+E000..U+FFFF. Bytes that are not valid UTF-8 (local file names may
// hold any bytes) sort after every character, byte by byte, so that distinct
// keys never compare equal.

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace Ls {

// Strict weak (in fact total) order over byte strings; see above.
[[nodiscard]] bool KeyLess(std::string_view a, std::string_view b) noexcept;
// <0, 0 or >0 as a sorts before, equal to or after b.
[[nodiscard]] int KeyCompare(std::string_view a, std::string_view b) noexcept;

struct TKeyLess {
    using is_transparent = void; // lookups by string_view without a copy
    bool operator()(std::string_view a, std::string_view b) const noexcept { return KeyLess(a, b); }
};

template <typename T>
using TKeyMap = std::map<std::string, T, TKeyLess>;
using TKeySet = std::set<std::string, TKeyLess>;

} // namespace Ls
