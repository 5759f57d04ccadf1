// The base file's strict reader and direct writer against the JSON-value
// forms they stand in for: the same text written, the same base read, over
// thousands of random bases and random damage that the strict reader must
// hand over to the lenient parser.

#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/LsBaseText.h"
#include "support/LsRandomText.h"

namespace Ls::Test {
namespace {

const char* const Parts[] = {
    "a",
    "B",
    "file.txt",
    "caf\xC3\xA9",
    "e\xCC\x81",
    "\xF0\x9F\x98\x80",
    "\xEF\xBC\x81",
    "q\"",
    "b\\s",
    "t\tx",
    "\x7F",
    "bad\xFF",
    "/",
    "sp ace",
    "\xE2\x80\xA8",
    "\x01",
};

TBase RandomBase(unsigned seed) {
    std::mt19937 random(seed);
    std::mt19937_64 numbers(seed);
    TBase base;
    const int count = static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) {
        TBaseEntry entry;
        entry.d = random() % 3 == 0;
        entry.pp = RandomPath(Parts, random);
        entry.lp = random() % 2 ? entry.pp : RandomPath(Parts, random);
        for (std::int64_t* field :
             {&entry.ps, &entry.pm, &entry.ls, &entry.lm, &entry.pi, &entry.ln}) {
            *field = RandomInt(numbers);
        }
        base[NormalKey(entry.pp)] = entry;
    }
    return base;
}

// Damage and other forms the program never writes, each still JSON or not.
std::string Mutated(std::string text, std::mt19937& random) {
    const std::size_t at = text.empty() ? 0 : random() % text.size();
    const unsigned which = random() % 14;
    if (CommonDamage(text, at, which)) return text;
    switch (which) {
    case 8: text.insert(at, "\\n"); break;
    case 9: text.insert(at, "\xC3\xA9"); break;
    case 10:
        text.insert(text.empty() ? 0 : 1, "{\"d\":false,\"pp\":\"a\",\"lp\":\"a\",\"ps\":1,"
                                          "\"pm\":2,\"ls\":3,\"lm\":4,\"pi\":5,\"ln\":6},");
        break;
    case 11: text.insert(text.empty() ? 0 : 1, "7,"); break;
    case 12: text.insert(at, "\\uD83D\\uDE00"); break;
    default: {
        // Members in another order: the lenient parser still reads them.
        const auto d = text.find("{\"d\":");
        const auto pp = text.find(",\"pp\":");
        if (d != std::string::npos && pp != std::string::npos && pp > d) {
            const std::string flag = text.substr(d + 5, pp - d - 5);
            text.replace(d, pp - d + 1, "{\"x\":1,\"d\":" + flag + ",");
        }
    }
    }
    return text;
}

TEST(BaseText, DirectWriterWritesTheJsonValueText) {
    for (unsigned seed = 1; seed <= 3000; ++seed) {
        const TBase base = RandomBase(seed);
        ASSERT_EQ(BaseTextDirect(base), BaseTextJson(base)) << "seed " << seed;
    }
    EXPECT_EQ(BaseTextDirect({}), "[]");
}

TEST(BaseText, StrictReaderReadsWhatTheParserReads) {
    int strict = 0;
    int fallen = 0;
    for (unsigned seed = 1; seed <= 3000; ++seed) {
        const TBase base = RandomBase(seed);
        const std::string text = BaseTextDirect(base);
        TBase flat;
        const bool read = ParseBaseFlat(text, flat);
        const TBase lenient = ParseBaseJson(text);
        // Numbers of 19 digits are the only written form it leaves to the parser.
        if (read) {
            ASSERT_EQ(flat, lenient) << text;
        }
        ASSERT_EQ(ParseBaseText(text), lenient) << text;
        strict += read;

        std::mt19937 random(seed);
        std::string damaged = text;
        for (int steps = 1 + static_cast<int>(random() % 3); steps > 0; --steps) {
            damaged = Mutated(damaged, random);
        }
        TBase damagedFlat;
        if (ParseBaseFlat(damaged, damagedFlat)) {
            ASSERT_EQ(damagedFlat, ParseBaseJson(damaged)) << damaged;
        } else {
            ASSERT_TRUE(damagedFlat.empty());
            ++fallen;
        }
        ASSERT_EQ(ParseBaseText(damaged), ParseBaseJson(damaged)) << damaged;
    }
    // Both paths were taken many times, or the comparison proves little.
    EXPECT_GT(strict, 1000);
    EXPECT_GT(fallen, 1000);
}

TEST(BaseText, EdgeTextsReadAlike) {
    const char* const texts[] = {
        "",
        "[]",
        "[",
        "{}",
        "[1,2]",
        "[{}]",
        "[{\"d\":true}]",
        "[{\"d\":false,\"pp\":\"x\",\"lp\":\"x\",\"ps\":0,\"pm\":0,\"ls\":0,\"lm\":0,\"pi\":0,"
        "\"ln\":0}]",
        "[{\"d\":false,\"pp\":\"x\",\"lp\":\"x\",\"ps\":01,\"pm\":0,\"ls\":0,\"lm\":0,\"pi\":0,"
        "\"ln\":0}]",
        "[{\"d\":false,\"pp\":\"x\",\"lp\":\"x\",\"ps\":-0,\"pm\":0,\"ls\":0,\"lm\":0,\"pi\":0,"
        "\"ln\":0}]",
        "[{\"d\":false,\"pp\":\"x\",\"lp\":\"x\",\"ps\":9223372036854775808,\"pm\":0,\"ls\":0,"
        "\"lm\":0,\"pi\":0,\"ln\":0}]",
        // The same key twice: the later entry wins on both paths.
        "[{\"d\":false,\"pp\":\"x\",\"lp\":\"x\",\"ps\":1,\"pm\":0,\"ls\":0,\"lm\":0,\"pi\":0,"
        "\"ln\":0},{\"d\":false,\"pp\":\"x\",\"lp\":\"y\",\"ps\":2,\"pm\":0,\"ls\":0,\"lm\":0,"
        "\"pi\":0,\"ln\":0}]",
        // Out of key order, and a composed/decomposed pair that share a key.
        "[{\"d\":false,\"pp\":\"z\",\"lp\":\"z\",\"ps\":1,\"pm\":0,\"ls\":0,\"lm\":0,\"pi\":0,"
        "\"ln\":0},{\"d\":false,\"pp\":\"caf\\u00E9\",\"lp\":\"a\",\"ps\":2,\"pm\":0,\"ls\":0,"
        "\"lm\":0,\"pi\":0,\"ln\":0},{\"d\":false,\"pp\":\"cafe\\u0301\",\"lp\":\"b\",\"ps\":3,"
        "\"pm\":0,\"ls\":0,\"lm\":0,\"pi\":0,\"ln\":0}]",
    };
    for (const std::string text : texts) {
        EXPECT_EQ(ParseBaseText(text), ParseBaseJson(text)) << text;
    }
}

// The reader fed in pieces of the sizes a file read may give, from one byte
// (every boundary split every way) to the whole text.
bool ReadInPieces(const std::string& text, std::size_t size, TBase& base) {
    TBaseFlatReader reader(base);
    bool ok = true;
    for (std::size_t at = 0; at < text.size(); at += size) {
        ok = reader.Feed(std::string_view(text).substr(at, size)) && ok;
    }
    return reader.Finish() && ok;
}

TEST(BaseText, PieceReaderReadsWhatTheStrictReaderReads) {
    const std::size_t sizes[] = {1, 2, 3, 7, 64, 1000000};
    int read = 0;
    for (unsigned seed = 1; seed <= 3000; ++seed) {
        const std::string text = BaseTextDirect(RandomBase(seed));
        std::mt19937 random(seed);
        std::string damaged = text;
        for (int steps = 1 + static_cast<int>(random() % 3); steps > 0; --steps) {
            damaged = Mutated(damaged, random);
        }
        for (const std::string& one : {text, damaged}) {
            TBase whole;
            const bool flat = ParseBaseFlat(one, whole);
            read += flat;
            for (const std::size_t size : sizes) {
                TBase pieces;
                ASSERT_EQ(ReadInPieces(one, size, pieces), flat) << size << " " << one;
                ASSERT_EQ(pieces, whole) << size << " " << one;
            }
        }
    }
    EXPECT_GT(read, 1000); // the strict form was read often, or the comparison proves little
}

TEST(BaseText, PieceReaderEdgeTexts) {
    const std::string entry = "{\"d\":false,\"pp\":\"x\",\"lp\":\"x\",\"ps\":0,\"pm\":0,"
                              "\"ls\":0,\"lm\":0,\"pi\":0,\"ln\":0}";
    struct TCase {
        std::string text;
        bool flat;
    };
    const TCase cases[] = {
        // whole texts
        {"[]", true},
        {"[" + entry + "]", true},
        {"[" + entry + "," + entry + "]", true},
        // a boundary's look-alike inside a name is escaped, never a boundary
        {"[{\"d\":false,\"pp\":\"},{\\\"d\\\":\",\"lp\":\"x\",\"ps\":0,\"pm\":0,\"ls\":0,"
         "\"lm\":0,\"pi\":0,\"ln\":0}]",
         true},
        // cut short or run on
        {"", false},
        {"[", false},
        {"[" + entry, false},
        {"[" + entry + ",", false},
        {"[" + entry + "," + entry, false},
        {"[" + entry + "]]", false},
        {"[" + entry + "] ", false},
        {"[]" + entry, false},
        {"[[" + entry + "]", false},
        {"[" + entry + ",," + entry + "]", false},
    };
    for (const TCase& row : cases) {
        for (const std::size_t size : {std::size_t(1), std::size_t(5), row.text.size() + 1}) {
            SCOPED_TRACE(row.text + " in pieces of " + std::to_string(size));
            TBase whole;
            ASSERT_EQ(ParseBaseFlat(row.text, whole), row.flat);
            TBase pieces;
            EXPECT_EQ(ReadInPieces(row.text, size, pieces), row.flat);
            EXPECT_EQ(pieces, whole);
        }
    }
}

TEST(BaseText, PiecesJoinToTheDirectText) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        const TBase base = RandomBase(seed);
        std::string joined;
        BaseTextPieces(base, [&](std::string_view piece) { joined += piece; });
        ASSERT_EQ(joined, BaseTextDirect(base)) << "seed " << seed;
    }
    // A base large enough to be handed on in several pieces.
    TBase large;
    for (int i = 0; i < 5000; ++i) {
        const std::string path = "folder/file " + std::to_string(i);
        large[NormalKey(path)] = {false, path, path, i, i, i, i, i, i};
    }
    int pieces = 0;
    std::string joined;
    BaseTextPieces(large, [&](std::string_view piece) {
        ++pieces;
        joined += piece;
    });
    EXPECT_GT(pieces, 2);
    EXPECT_EQ(joined, BaseTextDirect(large));
}

} // namespace
} // namespace Ls::Test
