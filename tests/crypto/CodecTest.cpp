/*
 * Pins down the text and number conversions of the codec: hex, Base64, URL escaping, UTF-8 and
 * UTF-16, lower-casing, command-line switches and Windows file times. Most tests run a table of
 * inputs with exact expected outputs and stream the failing input into the message. Encoders and
 * decoders are also run against each other, so a change to one side has to keep the other in step.
 * Malformed input is expected to yield a repaired, empty or pinned result, not an error.
 */
#include <gtest/gtest.h>

#include <climits>

#include "crypto/LsCodec.h"

namespace Ls::Test {
namespace {

// Copies the bytes as they are, with no terminating NUL; it is built from a string_view, so a
// plain literal ends at its first NUL.
TBytes B(std::string_view text) { return TBytes(text.begin(), text.end()); }

TEST(Codec, HexIsLowerCaseHighHalfFirst) {
    EXPECT_EQ(Hex(TBytes{0x00, 0xAB, 0xFF}), "00abff");
    EXPECT_EQ(Hex(TBytes{}), "");
    EXPECT_EQ(Hex(TBytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xCD, 0xEF}), "0123456789cdef");
}

TEST(Codec, Base64BothForms) {
    struct TCase {
        TBytes Bytes;
        std::string Standard, UrlSafe;
    };
    // 0xFB shows both differences between the forms: its bits 111110 11(0000) are the values 62
    // and 48, giving "+w==" in the standard alphabet and "-w" in the URL form, which swaps + and /
    // for - and _ and leaves out the padding.
    const TCase cases[] = {
        {{}, "", ""},
        {B("abc"), "YWJj", "YWJj"},
        {{0xFB}, "+w==", "-w"},
        {{0xFB, 0xFF}, "+/8=", "-_8"},
        {{0xFB, 0xFF, 0xBF}, "+/+/", "-_-_"},
        {B("f"), "Zg==", "Zg"},
        {B("fo"), "Zm8=", "Zm8"},
        {B("foobar"), "Zm9vYmFy", "Zm9vYmFy"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Base64(c.Bytes, false), c.Standard) << c.Standard;
        EXPECT_EQ(Base64(c.Bytes, true), c.UrlSafe) << c.UrlSafe;
    }
}

TEST(Codec, Base64RoundTripsEveryTailLength) {
    TBytes bytes;
    // The vector grows by one byte per round, so lengths 0 to 39 are tried and each remainder
    // modulo 3, which decides the padding, comes up many times.
    for (int n = 0; n < 40; ++n) {
        EXPECT_EQ(Unbase64(Base64(bytes, false)), bytes) << n;
        EXPECT_EQ(Unbase64(Base64(bytes, true)), bytes) << n;
        // The cast wraps modulo 256, giving 200, 237, 18 and so on, which spreads the values over
        // the high and low halves of the byte range.
        bytes.push_back(static_cast<std::uint8_t>(n * 37 + 200));
    }
}

TEST(Codec, Unbase64IsLenient) {
    struct TCase {
        std::string Text;
        TBytes Bytes;
    };
    // Each usable character adds 6 bits and a byte comes out once 8 are there. "Zm9vY" carries 30
    // bits: three bytes, with 6 bits left over and dropped. "=" is skipped and does not end the
    // text, so "Zm=9v" still decodes to "foo". The explicit length 9 keeps the embedded NUL in its
    // string.
    const TCase cases[] = {
        // both alphabets
        {"-w", {0xFB}},
        {"+w==", {0xFB}},
        {"-_8", {0xFB, 0xFF}},
        {"+/8=", {0xFB, 0xFF}},
        // skipped: spaces, line breaks, "=", NUL, anything above U+007F
        {"YW Jj\r\n", B("abc")},
        {"Zm=9v", B("foo")},
        {std::string("Zm9v\0YmFy", 9), B("foobar")},
        {"\xC3\xAB"
         "Zm9v\xE2\x82\xAC",
         B("foo")},
        {"*Zm9v!", B("foo")},
        // leftover bits are dropped
        {"Z", {}},
        {"Zg", B("f")},
        {"Zm9", B("fo")},
        {"Zm9vY", B("foo")},
        // nothing usable
        {"", {}},
        {"====", {}},
    };
    for (const TCase& c : cases) EXPECT_EQ(Unbase64(c.Text), c.Bytes) << c.Text;
}

TEST(Codec, UrlEncodeKeepsOnlyUnreserved) {
    // Escaping works on bytes, not characters: the two bytes of U+00EB become %C3%AB. A space
    // becomes %20, not +, and the tilde is escaped too.
    const std::pair<std::string, std::string> cases[] = {
        {"Zo\xC3\xAB PC~", "Zo%C3%AB%20PC%7E"}, {"AZaz09-._", "AZaz09-._"},
        {"a+b/c=d&e?", "a%2Bb%2Fc%3Dd%26e%3F"}, {"", ""},
        {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
    };
    for (const auto& [text, encoded] : cases) EXPECT_EQ(UrlEncode(text), encoded) << text;
}

TEST(Codec, Utf8ReplacesMalformedSequences) {
    const std::string R = "\xEF\xBF\xBD"; // U+FFFD
    // A bad part ends where the next byte can no longer continue it. E2 82 is a valid start, so
    // "\xE2\x82x" gives one replacement and keeps the x. After E0 a second byte of 80 is not
    // allowed, so E0, 80 and AF are each replaced alone, giving three.
    const std::pair<std::string, std::string> cases[] = {
        // valid text passes unchanged
        {"", ""},
        {"Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80", "Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        // one replacement per maximal bad part; what follows survives
        {"a\xFF"
         "b",
         "a" + R + "b"},
        {"\xC3", R},
        {"\xE2\x82", R},
        {"\xE2\x82x", R + "x"},
        {"\x80\x80", R + R},
        // overlong, surrogate and beyond U+10FFFF forms
        {"\xC0\xAF", R + R},
        {"\xE0\x80\xAF", R + R + R},
        {"\xED\xA0\x80", R + R + R},
        {"\xF4\x90\x80\x80", R + R + R + R},
    };
    for (const auto& [in, out] : cases) {
        // Both directions repair: Utf8 turns a string into clean bytes and FromUtf8 turns bytes
        // into a clean string, with the same replacements.
        EXPECT_EQ(Utf8(in), B(out)) << in;
        EXPECT_EQ(FromUtf8(B(in)), out) << in;
    }
    // A null pointer gives an empty string even when the length beside it is not zero.
    EXPECT_EQ(FromUtf8(nullptr, 5), "");
    EXPECT_EQ(FromUtf8("abc", 0), "");
}

TEST(Codec, Utf16BothWays) {
    EXPECT_EQ(Utf16("a\xC3\xAB\xE2\x82\xAC\xF0\x9F\x98\x80"),
              std::u16string(u"a\u00EB\u20AC\xD83D\xDE00"));
    EXPECT_EQ(Utf16("a\xFF"), std::u16string(u"a\uFFFD"));
    EXPECT_EQ(FromUtf16(u"a\u00EB\xD83D\xDE00"), "a\xC3\xAB\xF0\x9F\x98\x80");

    // unpaired surrogates are replaced, the rest is kept
    const std::string R = "\xEF\xBF\xBD";
    const std::pair<std::u16string, std::string> lone[] = {
        {u"\xD83Dx", R + "x"},
        {u"x\xDE00", "x" + R},
        {u"\xDE00\xD83D", R + R},
        {u"\xD83D", R},
    };
    for (const auto& [in, out] : lone) EXPECT_EQ(FromUtf16(in), out);
}

TEST(Codec, LowerCaseCoversUnicode) {
    EXPECT_EQ(LowerCase("ABC xyz 09/"), "abc xyz 09/");
    EXPECT_EQ(LowerCase("\xC3\x84\xC3\x96\xC3\x9C"), "\xC3\xA4\xC3\xB6\xC3\xBC"); // ÄÖÜ
    EXPECT_EQ(LowerCase("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");                 // ΣΑ
    // Lower-casing also repairs: the stray byte FF comes back as U+FFFD, so the result cannot
    // stand in for the original bytes.
    EXPECT_EQ(LowerCase("D:\\Sync\xFF"), "d:\\sync\xEF\xBF\xBD");
}

TEST(Codec, LowerCaseOfAsciiAgreesWithTheUnicodeTables) {
    // An ASCII text lowers by itself; beside a non-ASCII character the same
    // bytes go through the Unicode tables: both must give the same.
    for (int byte = 0; byte < 0x80; ++byte) {
        const std::string ascii(1, static_cast<char>(byte));
        // The right side appends a capital É, which must come back as the é added on the left.
        EXPECT_EQ(LowerCase(ascii) + "\xC3\xA9", LowerCase(ascii + "\xC3\x89")) << byte;
    }
}

TEST(Switches, ValuedSwitchesStartWithSlashAndEquals) {
    struct TCase {
        std::vector<std::string> Arguments;
        std::string Name, Value;
    };
    // Names match in any case, and the value starts after the first "=", so "/data=a=b" gives
    // "a=b". An empty result can mean a missing switch or one given without a value; SwitchValue
    // does not tell them apart.
    const TCase cases[] = {
        {{"/DATA=D:\\Sync"}, "data", "D:\\Sync"},
        {{"/data=D:\\Sync"}, "DATA", "D:\\Sync"},
        {{"/Theme=Dark"}, "theme", "Dark"},
        {{"x", "/data=a=b"}, "data", "a=b"},
        // first one wins, even when it is empty
        {{"/data=D:\\A", "/data=D:\\B"}, "data", "D:\\A"},
        {{"/data=", "/data=D:\\B"}, "data", ""},
        // not a match
        {{"/data"}, "data", ""},
        {{"-data=D:\\A"}, "data", ""},
        {{"/datafolder=x"}, "data", ""},
        {{"data=x"}, "data", ""},
        {{}, "data", ""},
        // the value keeps its bytes even where lower-casing would change them
        {{"/data=\xC4\xB0X"}, "data", "\xC4\xB0X"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(SwitchValue(c.Arguments, c.Name), c.Value)
            << (c.Arguments.empty() ? "" : c.Arguments[0]);
    }
}

TEST(Switches, FlagsTakeSlashOrDashInAnyCase) {
    const std::pair<std::string, bool> cases[] = {
        {"/autostart", true},   {"-autostart", true},    {"/AUTOSTART", true},
        {"-AutoStart", true},   {"/autostart=1", false}, {"autostart", false},
        {"--autostart", false}, {"/auto", false},        {"/autostarts", false},
    };
    for (const auto& [argument, expected] : cases) {
        // The argument under test comes second, so HasFlag has to look past an unrelated switch.
        EXPECT_EQ(HasFlag({"/data=x", argument}, "autostart"), expected) << argument;
    }
}

TEST(Switches, ProgramPathIsNotAnArgument) {
    // The program path is spelled like a flag on purpose: if Arguments kept argv[0], HasFlag below
    // would find it.
    char program[] = "/autostart";
    char data[] = "/data=D:\\A";
    char* argv[] = {program, data, nullptr};
    const TArguments arguments = Arguments(2, argv);
    EXPECT_EQ(arguments, std::vector<std::string>{"/data=D:\\A"});
    EXPECT_FALSE(HasFlag(arguments, "autostart"));
    EXPECT_EQ(SwitchValue(arguments, "data"), "D:\\A");
}

TEST(Codec, FileTimeToMsTruncatesTowardZero) {
    constexpr std::uint64_t E = FileTimeEpoch1970;
    // A file time counts 100 ns ticks from 1601, so 10000 ticks make one millisecond. Times before
    // 1970 need a signed difference: E - 19999 is -1.9999 ms and gives -1, where rounding down
    // would give -2.
    const std::pair<std::uint64_t, std::int64_t> cases[] = {
        {E, 0},
        {E + 9999, 0},
        {E + 10000, 1},
        {E + 19999, 1},
        {E - 1, 0},
        {E - 9999, 0},
        {E - 10000, -1},
        {E - 19999, -1},
        {0, -11644473600000},
        {E + 17000000000000000ULL, 1700000000000},
        {UINT64_MAX, static_cast<std::int64_t>((UINT64_MAX - E) / 10000)},
    };
    for (const auto& [fileTime, ms] : cases) EXPECT_EQ(FileTimeToMs(fileTime), ms) << fileTime;
}

TEST(Codec, MsToFileTimeStaysInRange) {
    constexpr std::uint64_t E = FileTimeEpoch1970;
    // The upper end is the last whole millisecond that fits, not UINT64_MAX itself. Pinning has to
    // come before the multiplication by 10000, which would overflow for INT64_MIN and INT64_MAX.
    const std::pair<std::int64_t, std::uint64_t> cases[] = {
        {0, E},
        {1, E + 10000},
        {-1, E - 10000},
        {1700000000000, E + 17000000000000000ULL},
        {-11644473600000, 0},
        // beyond what a file time holds: pinned to its ends
        {-11644473600001, 0},
        {INT64_MIN, 0},
        {INT64_MAX, E + (UINT64_MAX - E) / 10000 * 10000},
    };
    for (const auto& [ms, fileTime] : cases) EXPECT_EQ(MsToFileTime(ms), fileTime) << ms;
    // Whole milliseconds survive the round trip exactly, down to file time 0, because ticks are
    // finer than milliseconds.
    for (const std::int64_t ms : {std::int64_t{-11644473600000}, std::int64_t{-5}, std::int64_t{0},
                                  std::int64_t{1700000000123}}) {
        EXPECT_EQ(FileTimeToMs(MsToFileTime(ms)), ms);
    }
}

} // namespace
} // namespace Ls::Test
