/*
 * Runs three text functions over tables of inputs and expected results: the lookup from model
 * identifier to product name, the choice of title for a device, and the composing of keys to
 * Unicode form C. The title rules build on the same names as the lookup, since a generic device
 * name gives way to the model's name where there is one.
 */
#include <gtest/gtest.h>

#include "core/LsStore.h"

namespace Ls::Test {
namespace {

TEST(ModelName, RowsOfTheTable) {
    const std::pair<const char*, const char*> rows[] = {
        {"iPhone8,1", "iPhone 6s"}, // first row
        {"iPhone9,3", "iPhone 7"},  // second identifier of a row
        {"iPhone10,6", "iPhone X"},
        {"iPhone14,2", "iPhone 13 Pro"},
        {"iPhone17,5", "iPhone 16e"},
        {"iPhone19,4", "iPhone Duo"}, // last iPhone
        {"iPad5,1", "iPad mini 4"},
        {"iPad13,18", "iPad (10th generation)"},
        {"iPad14,4", "iPad Pro (11-inch) (4th generation)"},
        {"iPad19,2", "iPad mini (A20 Pro)"}, // last row
        // not in the table: exact equality only
        {"iPhone99,1", ""},
        {"iphone14,2", ""},
        {"iPhone14,2 ", ""},
        {"", ""},
        {"Windows", ""},
    };
    // A miss is an empty name, whether the cause is letter case, a trailing space or an unknown
    // number.
    for (const auto& [model, name] : rows) EXPECT_EQ(Ls::ModelName(model), name) << model;
}

TEST(PhoneTitle, Rules) {
    struct TCase {
        const char* name;
        const char* custom;
        const char* model;
        const char* title;
    };
    // Precedence runs from custom name to device name to model name; an empty name, or iPhone or
    // iPad in whatever letter case, counts as generic. For the unknown iPhone99,1 the raw
    // identifier goes in brackets, and with no model the generic name stands alone, iPhone if that
    // too is empty.
    const TCase cases[] = {
        {"Anna's iPhone", "Work", "iPhone14,2", "Work"},      // the user's name wins
        {"Anna's iPhone", "", "iPhone14,2", "Anna's iPhone"}, // then the device's own
        {"iPhone", "", "iPhone14,2", "iPhone 13 Pro"},        // generic: the model
        {"IPHONE", "", "iPad13,18", "iPad (10th generation)"},
        {"ipad", "", "iPad5,1", "iPad mini 4"},
        {"iPhone", "", "iPhone99,1", "iPhone (iPhone99,1)"}, // unknown model
        {"", "", "iPhone99,1", "iPhone (iPhone99,1)"},
        {"iPad", "", "", "iPad"},
        {"", "", "", "iPhone"},
        {"Desk", "", "Linux", "Desk"}, // a computer
    };
    for (const TCase& row : cases) {
        Ls::TPhone phone;
        phone.name = row.name;
        phone.custom = row.custom;
        phone.model = row.model;
        EXPECT_EQ(Ls::PhoneTitle(phone), row.title) << row.name << "|" << row.model;
    }
}

TEST(NormalKey, ComposesToFormC) {
    // The pairs hold std::string and not const char* so that the last row can carry a NUL: its
    // length 5 is given, since a plain literal would end after "nul".
    const std::pair<std::string, std::string> rows[] = {
        {"e\xCC\x81", "\xC3\xA9"}, // e + U+0301 -> U+00E9
        {"Cafe\xCC\x81/x", "Caf\xC3\xA9/x"},
        {"\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80"}, // Hangul jamo -> U+AC00
        {"\xC3\xA9", "\xC3\xA9"},                     // already composed
        {"plain/ascii.txt", "plain/ascii.txt"},
        {"", ""},
        {"bad\xFF", "bad\xFF"}, // not UTF-8: unchanged
        {std::string("nul\0x", 5), std::string("nul\0x", 5)},
    };
    for (const auto& [text, normal] : rows) EXPECT_EQ(Ls::NormalKey(text), normal) << text;
}

} // namespace
} // namespace Ls::Test
