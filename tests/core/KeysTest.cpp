#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "core/LsKeys.h"
#include "crypto/LsCodec.h"

namespace Ls::Test {
namespace {

struct TOrderCase {
    const char* less;
    const char* more;
};

// Each row: first sorts strictly before second.
const TOrderCase OrderCases[] = {
    // plain code units
    {"", "a"},
    {"a", "a b"},
    {"a b", "a/x"},
    {"a/x", "a0"},
    {"Z", "a"},
    {"a", "\xC3\xA9"},                    // U+00E9 after ASCII
    {"\xC3\xA9", "\xC3\xAA"},             // differ in a continuation byte
    {"\xC3\xA9", "\xE0\xA0\x80"},         // U+00E9 < U+0800
    {"\xED\x9F\xBF", "\xF0\x90\x80\x80"}, // U+D7FF < U+10000
    // outside the BMP sorts before U+E000..U+FFFF, as in UTF-16
    {"\xF0\x9F\x98\x80", "\xEE\x80\x80"},     // U+1F600 < U+E000
    {"\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF"},     // U+10FFFF < U+FFFF
    {"a\xF0\x9F\x98\x80z", "a\xEF\xBC\x81"},  // mid-key: U+1F600 < U+FF01
    {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81"}, // differ in the last byte
    {"\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"}, // U+10000 < U+10FFFF
    {"\xEE\x80\x80", "\xEF\x80\x80"},         // U+E000 < U+F000
    // bytes that are not UTF-8 sort after every character and stay distinct
    {"\xF4\x8F\xBF\xBF", "\xFF"},
    {"\xEF\xBF\xBF", "\x80"},
    {"\x80", "\x81"},
    {"a\xC3\xA9", "a\xC3"},           // cut-short sequence
    {"\xC3\xA9", "\xC3\x28"},         // lead without continuation
    {"\xED\xA0\x80", "\xED\xA0\x81"}, // encoded surrogates are bytes
    {"\xC1\x81", "\xC1\x82"},         // overlong forms are bytes
};

TEST(KeyOrder, TableOfPairs) {
    for (const TOrderCase& row : OrderCases) {
        SCOPED_TRACE(std::string(row.less) + " < " + row.more);
        EXPECT_TRUE(Ls::KeyLess(row.less, row.more));
        EXPECT_FALSE(Ls::KeyLess(row.more, row.less));
        EXPECT_LT(Ls::KeyCompare(row.less, row.more), 0);
        EXPECT_GT(Ls::KeyCompare(row.more, row.less), 0);
        EXPECT_EQ(Ls::KeyCompare(row.less, row.less), 0);
    }
}

TEST(KeyOrder, MapsAndSetsUseIt) {
    Ls::TKeySet keys{"a0", "a/x", "a", "a b"};
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.end()),
              (std::vector<std::string>{"a", "a b", "a/x", "a0"}));
    Ls::TKeyMap<int> map{{"\xEE\x80\x80", 1}, {"\xF0\x9F\x98\x80", 2}};
    EXPECT_EQ(map.begin()->second, 2);
    EXPECT_EQ(map.find(std::string_view("\xEE\x80\x80"))->second, 1); // lookup without a copy
}

// Random characters from every range whose order differs between UTF-8 and
// UTF-16: valid keys must sort exactly as their UTF-16 code units do.
std::string RandomKey(std::mt19937& random) {
    static const char32_t Samples[] = {U'a',   U'b',   U' ',    U'/',    U'0',
                                       0xE9,   0x7FF,  0x800,   0xD7FF,  0xE000,
                                       0xFF01, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
    std::string key;
    const int length = std::uniform_int_distribution<int>(0, 5)(random);
    for (int i = 0; i < length; ++i) {
        const char32_t c =
            Samples[std::uniform_int_distribution<std::size_t>(0, std::size(Samples) - 1)(random)];
        key +=
            Ls::FromUtf16(c < 0x10000 ? std::u16string(1, char16_t(c))
                                      : std::u16string{char16_t(0xD800 + ((c - 0x10000) >> 10)),
                                                       char16_t(0xDC00 + ((c - 0x10000) & 0x3FF))});
    }
    return key;
}

TEST(KeyOrder, ValidKeysSortAsUtf16CodeUnits) {
    std::mt19937 random(7);
    std::vector<std::string> keys;
    // Shared folder paths of several lengths, so that the first difference
    // falls anywhere in and across the words compared at once.
    const char* const Folders[] = {"", "seven77", "folder/sub/", "d\xC3\xA9j\xC3\xA0/x/"};
    for (int i = 0; i < 400; ++i) keys.push_back(Folders[i % 4] + RandomKey(random));
    std::vector<std::string> expected = keys;
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return Ls::Utf16(a) < Ls::Utf16(b);
    });
    std::sort(keys.begin(), keys.end(), Ls::TKeyLess());
    EXPECT_EQ(keys, expected);
}

// Arbitrary bytes (local file names): the order must stay a total order, or
// maps would lose or mix up entries.
TEST(KeyOrder, ArbitraryBytesFormATotalOrder) {
    std::mt19937 random(11);
    const unsigned char Bytes[] = {'a',  0x80, 0xBF, 0xC3, 0xA9, 0xE0, 0xED, 0xEE,
                                   0xEF, 0xF0, 0x9F, 0xF4, 0xFF, 0x90, 0x28};
    std::vector<std::string> keys;
    for (int i = 0; i < 300; ++i) {
        std::string key;
        const int length = std::uniform_int_distribution<int>(0, 6)(random);
        for (int j = 0; j < length; ++j) {
            key += static_cast<char>(
                Bytes[std::uniform_int_distribution<std::size_t>(0, std::size(Bytes) - 1)(random)]);
        }
        keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end(), Ls::TKeyLess());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (std::size_t j = i + 1; j < keys.size(); ++j) {
            if (keys[i] == keys[j]) {
                EXPECT_EQ(Ls::KeyCompare(keys[i], keys[j]), 0);
                continue;
            }
            ASSERT_TRUE(Ls::KeyLess(keys[i], keys[j])) << i << " " << j;
            ASSERT_FALSE(Ls::KeyLess(keys[j], keys[i])) << i << " " << j;
        }
    }
}

} // namespace
} // namespace Ls::Test
