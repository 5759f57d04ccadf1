/*
 * Checks how JSON is written, read and queried. JsonText must give an exact ASCII text, while
 * JsonParse must accept valid JSON, refuse the rest within a nesting limit and turn unpaired
 * surrogates into U+FFFD. JsonStr, JsonInt and JsonBool look up a member by name and fall back to
 * a default instead of converting types; their tests share one parsed object. The last test sets
 * JsonParsePeer, with its bounds on values and members, against JsonParse, which takes an object
 * over the member bound.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "crypto/LsCodec.h"
#include "crypto/LsJson.h"

namespace Ls::Test {
namespace {

TEST(JsonText, StringsAreEscapedToAscii) {
    // The output stays ASCII, with upper-case hex. A code point above U+FFFF becomes a surrogate
    // pair: U+1F600 less 0x10000 is 0xF600, whose upper ten bits 0x3D give D83D and lower ten bits
    // 0x200 give DE00. A byte that is not valid UTF-8 is written as U+FFFD rather than failing the
    // whole text.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", R"("plain")"},
        {"a/b", R"("a\/b")"},
        {"q\"\\", R"("q\"\\")"},
        {"Photos/2024 \"Trip\"/a\\b~.jpg", R"("Photos\/2024 \"Trip\"\/a\\b~.jpg")"},
        {"Photos/Zo\xC3\xAB/a\"", R"("Photos\/Zo\u00EB\/a\"")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x01\x1F\0", 3), R"("\u0001\u001F\u0000")"},
        {"\x7F", "\"\x7F\""},
        {"Zo\xC3\xAB", R"("Zo\u00EB")"},
        {"\xE2\x82\xAC", R"("\u20AC")"},
        {"\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},
        {"\xEF\xBF\xBF", R"("\uFFFF")"},
        {"bad\xFF", R"("bad\uFFFD")"},
    };
    for (const auto& [text, json] : cases) EXPECT_EQ(JsonText(TJson(text)), json) << json;
}

TEST(JsonText, CompactInInsertionOrder) {
    TJson object = TJson::object();
    object["z"] = 1;
    object["a"] = "x";
    object["\xC3\xAB/"] = true;
    object["list"] = TJson::array({1, false, nullptr, TJson::object(), TJson::array()});
    object["nested"] = {{"k", -5}};
    EXPECT_EQ(JsonText(object),
              R"({"z":1,"a":"x","\u00EB\/":true,"list":[1,false,null,{},[]],"nested":{"k":-5}})");
}

TEST(JsonText, NumbersAsWritten) {
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; a detour through
    // double would print a final 2. NaN has no JSON form and becomes null.
    const std::pair<TJson, std::string> cases[] = {
        {TJson(0), "0"},
        {TJson(-7), "-7"},
        {TJson(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {TJson(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {TJson(9007199254740993LL), "9007199254740993"},
        // never written by the program, but must stay valid JSON
        {TJson(1.5), "1.5"},
        {TJson(std::nan("")), "null"},
        {TJson(), "null"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(JsonText(value), text);
}

TEST(JsonParse, ReadsAnyValidJson) {
    const char* texts[] = {
        R"({"a":[1,2,{"b":null}],"c":"\u00eb\/"})",
        " 5 ",
        R"("x")",
        "[]",
        "{}",
        "true",
        "null",
        "-0",
        "1e300",
        "9223372036854775808",
        R"({"\uD83D\uDE00":1})",
    };
    for (const char* text : texts) EXPECT_TRUE(JsonParse(text).has_value()) << text;

    // Parsing decodes lower-case hex and the escaped slash, and writing gives upper-case hex and
    // escapes the slash again, while z stays ahead of a.
    const auto parsed = JsonParse(R"({"c":"\u00eb\/","z":1,"a":2})");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(JsonStr(&*parsed, "c"), "\xC3\xAB/");
    EXPECT_EQ(JsonText(*parsed), R"({"c":"\u00EB\/","z":1,"a":2})");
}

TEST(JsonParse, RejectsInvalidText) {
    // The entries are std::string so that the NUL after [1] is part of the input; as a C string it
    // would end there and be valid.
    const std::string texts[] = {
        "",        "{",          "[1,]",        R"({"a":1}x)",           "nul",
        "{'a':1}", R"({"a" 1})", "\"bad\xFF\"", std::string("[1]\0", 4), "[\"unterminated]",
    };
    for (const std::string& text : texts) EXPECT_FALSE(JsonParse(text).has_value()) << text;
}

TEST(JsonParse, LimitsNestingDepth) {
    // nested(2, '[', ']') gives [[]], which is two levels deep.
    auto nested = [](int depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    EXPECT_TRUE(JsonParse(nested(JsonMaxDepth, '[', ']')).has_value());
    EXPECT_FALSE(JsonParse(nested(JsonMaxDepth + 1, '[', ']')).has_value());
    EXPECT_FALSE(JsonParse(nested(1000000, '[', ']')).has_value());

    std::string objects;
    // Runs JsonMaxDepth + 1 times, so the objects go one level past the limit, and the same number
    // of closing braces keeps the text otherwise valid.
    for (int i = 0; i <= JsonMaxDepth; ++i) objects += "{\"a\":";
    objects += "1" + std::string(JsonMaxDepth + 1, '}');
    EXPECT_FALSE(JsonParse(objects).has_value());

    // brackets inside strings, escaped quotes included, are not nesting
    const std::string inString = "[\"\\\"" + std::string(1000, '[') + "\"]";
    EXPECT_TRUE(JsonParse(inString).has_value());
    // depth counts the deepest point, not the total of brackets
    std::string wide = "[";
    // Each element is ten deep and the outer array adds one, so the depth is 11 although 10001
    // brackets are opened.
    for (int i = 0; i < 1000; ++i) wide += (i ? "," : "") + nested(10, '[', ']');
    EXPECT_TRUE(JsonParse(wide + "]").has_value());
}

// A Windows peer writes names code unit by code unit; an unpaired surrogate
// must not make the whole message unreadable.
TEST(JsonParse, UnpairedSurrogateEscapesReadAsReplacement) {
    const std::string R = "\xEF\xBF\xBD";
    // A high surrogate counts only with a low one right after it. In the third case the first D83D
    // is followed by another D83D and is replaced, while the second pairs with DE00 and gives the
    // emoji.
    const std::pair<std::string, std::string> cases[] = {
        {R"(["\uDE00"])", R},
        {R"(["a\uD83Db"])", "a" + R + "b"},
        {R"(["\uD83D\uD83D\uDE00"])", R + "\xF0\x9F\x98\x80"},
        {R"(["\uDE00\uD83D"])", R + R},
        {R"(["\uD83D\n"])", R + "\n"},
        // an escaped backslash before "u" is no escape
        {R"(["\\uD800"])", "\\uD800"},
        {R"(["\uD83D\uDE00"])", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [text, value] : cases) {
        const auto parsed = JsonParse(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ((*parsed)[0].get<std::string>(), value) << text;
    }
    const auto keyed = JsonParse(R"({"\uDC00":"v"})");
    ASSERT_TRUE(keyed.has_value());
    EXPECT_EQ(JsonStr(&*keyed, R), "v");
    // bad escapes are still refused
    EXPECT_FALSE(JsonParse(R"(["\uD83"])").has_value());
    EXPECT_FALSE(JsonParse(R"(["\uD83D\u12"])").has_value());
}

TEST(JsonRoundTrip, ParseOfTextGivesTheValue) {
    TJson value = {{"name", "Zo\xC3\xAB's PC/\xF0\x9F\x98\x80\t"},
                   {"m", 1700000000123LL},
                   {"list", {1, -2, "x"}},
                   {"ok", true}};
    const auto parsed = JsonParse(JsonText(value));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, value);
}

class JsonReaders : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so this is parsed anew each time. max and min
    // are the ends of the signed 64-bit range and over is one past the upper end.
    const TJson Object =
        *JsonParse(R"({"s":"text","i":42,"big":9007199254740993,"neg":-7,)"
                   R"("max":9223372036854775807,"min":-9223372036854775808,)"
                   R"("over":9223372036854775808,"f":1.5,"whole":2.0,"e":1e3,)"
                   R"("si":"7","t":true,"fl":false,"n":null,"a":[1],"o":{"x":1}})");
};

TEST_F(JsonReaders, StrOnlyForStrings) {
    EXPECT_EQ(JsonStr(&Object, "s", "d"), "text");
    for (const char* name : {"i", "t", "n", "a", "o", "missing"}) {
        EXPECT_EQ(JsonStr(&Object, name, "d"), "d") << name;
    }
    EXPECT_EQ(JsonStr(&Object, "missing"), "");
}

TEST_F(JsonReaders, IntOnlyForIntegersInRange) {
    const std::pair<const char*, std::int64_t> values[] = {
        {"i", 42},
        {"big", 9007199254740993LL},
        {"neg", -7},
        {"max", std::numeric_limits<std::int64_t>::max()},
        {"min", std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& [name, value] : values) EXPECT_EQ(JsonInt(&Object, name, 99), value) << name;
    // over fits only an unsigned 64-bit number. 2.0 and 1e3 have whole values but are written as
    // floating point, and si is a string; none of them is converted.
    for (const char* name : {"over", "f", "whole", "e", "si", "t", "n", "a", "o", "missing"}) {
        EXPECT_EQ(JsonInt(&Object, name, 99), 99) << name;
    }

    // values the program builds itself may be unsigned
    const TJson built = {{"u", std::uint64_t{5}},
                         {"huge", std::numeric_limits<std::uint64_t>::max()}};
    EXPECT_EQ(JsonInt(&built, "u", 99), 5);
    // A plain cast of 2^64 - 1 to signed would give -1; the value is out of range, so the default
    // comes back.
    EXPECT_EQ(JsonInt(&built, "huge", 99), 99);
}

TEST_F(JsonReaders, BoolOnlyForBooleans) {
    EXPECT_TRUE(JsonBool(&Object, "t"));
    for (const char* name : {"fl", "i", "s", "n", "a", "o", "missing"}) {
        EXPECT_FALSE(JsonBool(&Object, name)) << name;
    }
}

TEST_F(JsonReaders, NullOrNonObjectGivesDefaults) {
    const TJson array = TJson::array({1, 2});
    const TJson number = 5;
    // The cast gives the list one element type, which could not be deduced from a bare nullptr
    // beside the two pointers.
    for (const TJson* object : {static_cast<const TJson*>(nullptr), &array, &number}) {
        EXPECT_EQ(JsonStr(object, "s", "d"), "d");
        EXPECT_EQ(JsonInt(object, "i", 3), 3);
        EXPECT_FALSE(JsonBool(object, "t"));
    }
}

TEST(JsonError, ConnectionOrTheErrorString) {
    // No answer at all is told apart from an answer without an error string, which gives an empty
    // word.
    EXPECT_EQ(JsonError(nullptr), "connection");
    const std::pair<const char*, std::string> cases[] = {
        {R"({"error":"denied"})", "denied"},
        {R"({"error":5})", ""},
        {R"({"error":null})", ""},
        {R"({})", ""},
        {R"({"ok":true})", ""},
    };
    for (const auto& [text, word] : cases) {
        const TJson answer = *JsonParse(text);
        EXPECT_EQ(JsonError(&answer), word) << text;
    }
}

} // namespace
} // namespace Ls::Test

// Text from a peer is held to a count of values and of members per object;
// the program's own files are not.
TEST(JsonPeer, ValueAndMemberCountsAreBounded) {
    auto object = [](std::size_t members) {
        std::string text = "{";
        for (std::size_t i = 0; i < members; ++i) {
            text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
        }
        return text + "}";
    };
    auto array = [](std::size_t values) {
        std::string text = "[";
        for (std::size_t i = 0; i < values; ++i) text += i ? ",0" : "0";
        return text + "]";
    };
    EXPECT_TRUE(Ls::JsonParsePeer(object(Ls::PeerJsonMaxMembers)));
    EXPECT_FALSE(Ls::JsonParsePeer(object(Ls::PeerJsonMaxMembers + 1)));
    EXPECT_TRUE(Ls::JsonParse(object(Ls::PeerJsonMaxMembers + 1)));
    // Many small objects are fine; it is each object's own count that is bounded.
    std::string items = "[";
    for (int i = 0; i < 5000; ++i) items += std::string(i ? "," : "") + R"({"p":"a","s":1})";
    EXPECT_TRUE(Ls::JsonParsePeer(items + "]"));
    // Colons and commas inside strings do not count.
    EXPECT_TRUE(
        Ls::JsonParsePeer("{\"k\":\"" + std::string(10000, ':') + std::string(10000, ',') + "\"}"));
    // One element too many for the bound, whether or not the array itself counts as a value.
    EXPECT_FALSE(Ls::JsonParsePeer(array(Ls::PeerJsonMaxValues + 1)));
    EXPECT_TRUE(Ls::JsonParsePeer(array(1000)));
}
