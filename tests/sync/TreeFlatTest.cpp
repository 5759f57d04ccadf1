// The "tree" answer's strict reader against the JSON path it stands in for
// (parse, IsWholeTree, ReadTree, ReadDeviceItems): the same listing, bad
// names and free space over thousands of random answers in the plain form,
// and random damage that the strict reader must hand over to the parser.

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/LsJson.h"
#include "support/LsRandomText.h"
#include "support/LsTreeViaJson.h"
#include "sync/LsListings.h"

namespace Ls::Test {
namespace {

const char* const Parts[] = {
    "a",
    "B",
    "b",
    "file.txt",
    "File.TXT",
    "caf\xC3\xA9",
    "cafe\xCC\x81",
    "\xF0\x9F\x98\x80",
    "q\"",
    "b\\s",
    "t\tx",
    "aux",
    "x:y",
    "..",
    ".",
    "",
    ".DS_Store",
    "sp ace",
    "trail.",
    "\x7F",
    "\xE2\x80\xA8",
    "d",
};

// Now and then a path that leads from the root, which is a bad name.
std::string TreePath(std::mt19937& random) {
    std::string path = RandomPath(Parts, random);
    if (random() % 40 == 0) path = "/" + path;
    return path;
}

// Fewer negative numbers than in a base: a negative size or time is a
// value no file has, and each one sets its entry aside.
std::int64_t TreeInt(std::mt19937_64& random) { return RandomInt(random, 30); }

// An answer as the peers write it: members in their order, "b" only when true.
std::string RandomAnswer(unsigned seed) {
    std::mt19937 random(seed);
    std::mt19937_64 numbers(seed);
    std::string out = "{\"id\":" + std::to_string(TreeInt(numbers)) + ",\"items\":[";
    const int count = static_cast<int>(random() % 14);
    for (int i = 0; i < count; ++i) {
        out += i ? ",{\"p\":" : "{\"p\":";
        JsonAppendString(out, TreePath(random));
        if (random() % 3 == 0) {
            out += ",\"d\":true,\"s\":0,\"m\":0,\"i\":";
        } else {
            out += ",\"d\":false,\"s\":" + std::to_string(TreeInt(numbers));
            out += ",\"m\":" + std::to_string(TreeInt(numbers)) + ",\"i\":";
        }
        out += std::to_string(TreeInt(numbers));
        out += random() % 5 == 0 ? ",\"b\":true}" : "}";
    }
    out += "],\"free\":" + std::to_string(random() % 4 ? TreeInt(numbers) : -1) + "}";
    return out;
}

// Damage and other forms the peers never write, each still JSON or not.
std::string Mutated(std::string text, std::mt19937& random) {
    const std::size_t at = text.empty() ? 0 : random() % text.size();
    const unsigned which = random() % 14;
    if (CommonDamage(text, at, which)) return text;
    switch (which) {
    case 8: text.insert(at, "\xC3\xA9"); break;
    case 9: text.insert(at, ",\"b\":false"); break;
    case 10: text = "{\"error\":\"notFound\"," + text.substr(1); break;
    case 11: text.insert(text.size() > 1 ? text.size() - 1 : 0, ",\"items\":[]"); break;
    case 12: text.insert(at, "\\uD83D\\uDE00"); break;
    default: {
        // Members in another order: the parser still reads them.
        const auto d = text.find(",\"d\":");
        const auto s = text.find(",\"s\":");
        if (d != std::string::npos && s != std::string::npos && s > d) {
            const std::string flag = text.substr(d, s - d);
            text.erase(d, s - d);
            const auto end = text.find('}', d);
            if (end != std::string::npos) text.insert(end, flag);
        }
    }
    }
    return text;
}

void ExpectSame(const TDeviceListing& a, const TDeviceListing& b, const std::string& text) {
    ASSERT_EQ(Described(a.items), Described(b.items)) << text;
    ASSERT_EQ(a.badNames, b.badNames) << text;
    ASSERT_EQ(a.badPaths, b.badPaths) << text;
    ASSERT_EQ(a.badValues, b.badValues) << text;
}

TEST(TreeFlat, StrictReaderReadsWhatTheParserReads) {
    int strict = 0;
    int fallen = 0;
    int named = 0;
    for (unsigned seed = 1; seed <= 3000; ++seed) {
        const std::string folder = seed % 2 ? "Docs" : "";
        const std::string text = RandomAnswer(seed);
        TDeviceListing flat;
        std::int64_t free = 0;
        const bool read = ReadTreeFlat(text, folder, flat, free);
        const TViaJson via = ReadViaJson(text, folder);
        ASSERT_TRUE(via.listing) << text;
        // Numbers of 19 digits are the only written form it leaves to the parser.
        if (read) {
            ExpectSame(flat, via.out, text);
            ASSERT_EQ(free, via.free) << text;
            named += !flat.badNames.empty();
        }
        strict += read;
        // Read in two parts at once, whatever its size: the same outcome.
        TDeviceListing halves;
        std::int64_t halvesFree = 0;
        ASSERT_EQ(ReadTreeFlat(text, folder, halves, halvesFree, 1), read) << text;
        if (read) {
            ExpectSame(halves, via.out, text);
            ASSERT_EQ(halvesFree, via.free) << text;
        }

        std::mt19937 random(seed);
        std::string damaged = text;
        for (int steps = 1 + static_cast<int>(random() % 3); steps > 0; --steps) {
            damaged = Mutated(damaged, random);
        }
        TDeviceListing damagedFlat;
        std::int64_t damagedFree = 0;
        const bool damagedRead = ReadTreeFlat(damaged, folder, damagedFlat, damagedFree);
        TDeviceListing damagedHalves;
        std::int64_t damagedHalvesFree = 0;
        ASSERT_EQ(ReadTreeFlat(damaged, folder, damagedHalves, damagedHalvesFree, 1), damagedRead)
            << damaged;
        if (damagedRead) {
            ExpectSame(damagedHalves, damagedFlat, damaged);
            ASSERT_EQ(damagedHalvesFree, damagedFree) << damaged;
        }
        if (damagedRead) {
            const TViaJson damagedVia = ReadViaJson(damaged, folder);
            ASSERT_TRUE(damagedVia.listing) << damaged;
            ExpectSame(damagedFlat, damagedVia.out, damaged);
            ASSERT_EQ(damagedFree, damagedVia.free) << damaged;
        } else {
            ASSERT_TRUE(damagedFlat.items.empty() && damagedFlat.badNames.empty() &&
                        damagedFlat.badPaths.empty() && damagedFlat.badValues.empty());
            ASSERT_EQ(damagedFree, -1);
            ++fallen;
        }
    }
    // Every path was taken many times, or the comparison proves little.
    EXPECT_GT(strict, 1000);
    EXPECT_GT(fallen, 1000);
    EXPECT_GT(named, 300);
}

// Read in two halves at once, what the first half finds bears on the
// second: a folder refused there hides what is below it here, and a name
// there takes precedence over its letter-case twin here. Each answer reads
// in halves as it reads in one, and as the parser reads it.
TEST(TreeFlat, TwoHalvesReadAsOne) {
    struct TEntry {
        std::string path;
        bool folder = false;
        std::int64_t size = 3; // below 0: a value no file has
    };
    const auto answer = [](const std::vector<TEntry>& items) {
        std::string out = "{\"id\":1,\"items\":[";
        for (const TEntry& e : items) {
            out += out.back() == '[' ? "{\"p\":" : ",{\"p\":";
            JsonAppendString(out, e.path);
            out += e.folder ? ",\"d\":true,\"s\":0,\"m\":0,\"i\":1}"
                            : ",\"d\":false,\"s\":" + std::to_string(e.size) +
                                  ",\"m\":1700000000000,\"i\":2}";
        }
        return out + "],\"free\":7}";
    };
    struct TCase {
        const char* name;
        std::vector<TEntry> first, second;
    };
    const TCase cases[] = {
        {"nothing between them", {}, {}},
        {"a folder refused in the first, its items in the second",
         {{"x:y", true}},
         {{"x:y/in"}, {"x:y/deeper/file"}}},
        {"a twin in the second of a name in the first", {{"Photo.jpg"}}, {{"photo.JPG"}}},
        {"a twin of a folder, and its items", {{"Docs", true}}, {{"docs", true}, {"docs/a"}}},
        {"a refused name in each", {{"aux"}}, {{"b?"}, {"trail."}}},
        {"a refused name only in the second", {}, {{"c|d", true}, {"c|d/e"}}},
        {"a value no file has in each", {{"neg", false, -3}}, {{"pos", false, -3}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Plain items around each half's own, so that the split falls
        // between the two: the second half's begin at the middle of the text.
        std::vector<TEntry> items;
        for (int i = 0; i < 40; ++i) items.push_back({"a/f" + std::to_string(i)});
        items.insert(items.end(), c.first.begin(), c.first.end());
        items.insert(items.end(), c.second.begin(), c.second.end());
        for (int i = 0; i < 40; ++i) items.push_back({"z/f" + std::to_string(i)});
        const std::string text = answer(items);
        TDeviceListing one, two;
        std::int64_t freeOne = 0, freeTwo = 0;
        ASSERT_TRUE(ReadTreeFlat(text, "F", one, freeOne, SIZE_MAX)) << text;
        ASSERT_TRUE(ReadTreeFlat(text, "F", two, freeTwo, 1)) << text;
        ExpectSame(two, one, text);
        EXPECT_EQ(freeTwo, 7);
        const TViaJson via = ReadViaJson(text, "F");
        ASSERT_TRUE(via.listing);
        ExpectSame(one, via.out, text);
    }
}

TEST(TreeFlat, EdgeTextsReadAlikeOrFallBack) {
    const std::string item = "{\"p\":\"a\",\"d\":false,\"s\":1,\"m\":1700000000000,\"i\":3}";
    struct TCase {
        std::string text;
        bool strict;
    };
    const TCase cases[] = {
        // read by the strict reader
        {"{\"id\":1,\"items\":[],\"free\":-1}", true},
        {"{\"id\":1,\"items\":[" + item + "],\"free\":5}", true},
        {"{\"id\":1,\"items\":[" + item + "," + item + "],\"free\":5}", true},
        {"{\"id\":1,\"items\":[{\"p\":\"a\",\"d\":false,\"s\":1,\"m\":1700000000000,\"i\":3,"
         "\"b\":false}],\"free\":5}",
         true},
        // left to the parser
        {"", false},
        {"{}", false},
        {"{\"error\":\"notFound\"}", false},
        {"{\"id\":1,\"items\":[],\"free\":-1} ", false},
        {"{\"id\":1,\"items\":[" + item + ",],\"free\":5}", false},
        {"{\"id\":1,\"items\":[" + item + "],\"free\":5,\"error\":\"x\"}", false},
        {"{\"id\":1,\"items\":[" + item + "]}", false},
        {"{\"id\":1,\"items\":[{\"p\":\"a\",\"d\":false,\"s\":1,\"m\":1,\"i\":3,\"x\":1}],"
         "\"free\":5}",
         false},
        {"{\"id\":1,\"items\":[{\"p\":\"a\",\"d\":0,\"s\":1,\"m\":1,\"i\":3}],\"free\":5}", false},
        {"{\"id\":1,\"items\":[{\"p\":\"a\",\"d\":false,\"s\":1.0,\"m\":1,\"i\":3}],\"free\":5}",
         false},
    };
    for (const TCase& c : cases) {
        TDeviceListing flat;
        std::int64_t free = 0;
        EXPECT_EQ(ReadTreeFlat(c.text, "F", flat, free), c.strict) << c.text;
        if (!c.strict) continue;
        const TViaJson via = ReadViaJson(c.text, "F");
        ASSERT_TRUE(via.listing) << c.text;
        ExpectSame(flat, via.out, c.text);
        EXPECT_EQ(free, via.free) << c.text;
    }
}

} // namespace
} // namespace Ls::Test
