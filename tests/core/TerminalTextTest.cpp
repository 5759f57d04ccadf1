/*
 * Checks how Ls::TerminalText rewrites text before a terminal shows it, comparing each result with
 * the exact bytes expected. One test walks a table of inputs and covers escaping; the other covers
 * the length limit, 200 characters unless a second argument sets it. The tests share no state.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/LsText.h"

namespace Ls::Test {
namespace {

struct TCase {
    const char* name;
    std::string in;
    std::string out;
};

// What a hostile peer might put in a device name or a file name, and what the
// terminal is given instead.
TEST(TerminalText, ControlsAndOverridesBecomeVisible) {
    const TCase cases[] = {
        {"plain text stays", "Holiday photos", "Holiday photos"},
        {"other scripts stay", "Фото \xE2\x9C\x93 写真", "Фото \xE2\x9C\x93 写真"},
        {"escape sequence", "\x1b]0;pwned\x07name", "\\x1b]0;pwned\\x07name"},
        {"clear screen and home", "\x1b[2J\x1b[H$ ", "\\x1b[2J\\x1b[H$ "},
        {"newline makes a fake line", "a\nLink with X? yes", "a\\x0aLink with X? yes"},
        {"carriage return overwrites", "ok\rbad", "ok\\x0dbad"},
        {"tab and NUL", std::string("a\tb\0c", 5), "a\\x09b\\x00c"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"C1 CSI as UTF-8",
         "a\xC2\x9B"
         "2J",
         "a\\u009b2J"},
        {"right-to-left override",
         "txt.\xE2\x80\xAE"
         "exe",
         "txt.\\u202eexe"},
        {"isolates and marks", "\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8F", "\\u2066x\\u2069\\u200f"},
        {"raw C1 byte is not UTF-8",
         "a\x9b"
         "2J",
         "a\\x9b2J"},
        {"truncated sequence", "ab\xE2\x80", "ab\\xe2\\x80"},
        {"overlong slash", "\xC0\xAF", "\\xc0\\xaf"},
        {"encoded surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
    };
    for (const TCase& c : cases) EXPECT_EQ(Ls::TerminalText(c.in), c.out) << c.name;
}

TEST(TerminalText, LongTextIsCutByCharactersNotBytes) {
    // The dots come on top of the limit: 300 letters give 200 plus "...", while exactly 200 stay
    // uncut.
    EXPECT_EQ(Ls::TerminalText(std::string(300, 'a')), std::string(200, 'a') + "...");
    EXPECT_EQ(Ls::TerminalText(std::string(200, 'a')), std::string(200, 'a'));
    // Five two-byte letters cut at four: never half a character.
    EXPECT_EQ(Ls::TerminalText("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 4),
              "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9...");
    EXPECT_EQ(Ls::TerminalText(""), "");
}

} // namespace
} // namespace Ls::Test
