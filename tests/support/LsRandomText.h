#pragma once
// Random inputs for the tests that hold a strict reader to the JSON parser:
// paths from a table of awkward names, numbers mostly as files carry them,
// and the damage both kinds of text meet.

#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>

namespace Ls::Test {

// One to three names from parts joined with "/".
inline std::string RandomPath(std::span<const char* const> parts, std::mt19937& random) {
    std::string path;
    const int count = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < count; ++i) {
        if (i) path += '/';
        path += parts[random() % parts.size()];
    }
    return path;
}

// Mostly what files carry; now and then a number of 19 digits, which only
// the lenient parser reads, or the limits. negativeShare of 400 draws are
// small negative numbers.
inline std::int64_t RandomInt(std::mt19937_64& random, unsigned negativeShare = 100) {
    const auto pick = random() % 400;
    if (pick == 0) return std::numeric_limits<std::int64_t>::max();
    if (pick == 1) return std::numeric_limits<std::int64_t>::min();
    if (pick < 100) return 0;
    if (pick < 100 + negativeShare) return -static_cast<std::int64_t>(random() % 100000);
    if (pick < 300) return 1700000000000 + static_cast<std::int64_t>(random() % 1000000);
    return static_cast<std::int64_t>(random() % 1000000000000000000);
}

// The damage every text meets, at one place: cases 0 to 7 of a draw. False
// for any other case, which the caller handles with damage of its own kind.
inline bool CommonDamage(std::string& text, std::size_t at, unsigned which) {
    switch (which) {
    case 0: text.insert(at, " "); return true;
    case 1: text.erase(at, 1); return true;
    case 2: text.insert(at, "0"); return true;
    case 3: text.insert(at, "-"); return true;
    case 4: text.insert(at, ".5"); return true;
    case 5: text.insert(at, "\\u00e9"); return true;
    case 6: text.insert(at, "\\uD800"); return true;
    case 7: text.insert(at, "\\u0000"); return true;
    default: return false;
    }
}

} // namespace Ls::Test
