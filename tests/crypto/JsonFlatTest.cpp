// The strict reader's whole numbers: exactly the written form, and where
// one ends the reader stands.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "crypto/LsJsonFlat.h"

namespace Ls::Test {
namespace {

TEST(JsonFlat, WholeNumbersOfTheWrittenFormOnly) {
    struct TCase {
        const char* text;
        bool read;
        std::int64_t value; // when read
        const char* left;   // when read
    };
    const TCase cases[] = {
        {"0", true, 0, ""},
        {"7,", true, 7, ","},
        {"-12}", true, -12, "}"},
        {"123456789012345678", true, 123456789012345678, ""},   // 18 digits
        {"-123456789012345678", true, -123456789012345678, ""}, // and its negative
        {"9a", true, 9, "a"},
        {"1234567890123456789", false, 0, ""}, // 19 digits: left to the parser
        {"", false, 0, ""},
        {"-", false, 0, ""},
        {"-0", false, 0, ""},
        {"007", false, 0, ""},
        {"+1", false, 0, ""},
        {"1.5", true, 1, ".5"}, // the caller's next literal fails on the rest
        {"\xC2\xB9", false, 0, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        TJsonFlatReader reader(c.text);
        std::int64_t value = -99;
        ASSERT_EQ(reader.Int(value), c.read);
        if (!c.read) continue;
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(reader.Left(), c.left);
    }
}

} // namespace
} // namespace Ls::Test
