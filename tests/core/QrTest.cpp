/*
 * Checks the module grid made from a text by its geometry, without decoding it: a light border one
 * module wide, finder patterns in three corners, and an empty result when the text does not fit.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/LsQr.h"

namespace Ls::Test {
namespace {

// A finder pattern: a 7x7 dark ring, a light ring inside it, a 3x3 dark centre.
bool FinderAt(const Ls::TQrModules& qr, int left, int top) {
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 7; ++x) {
            const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
            const bool centre = x >= 2 && x <= 4 && y >= 2 && y <= 4;
            // Modules in neither the ring nor the centre must be light, so a solid dark square
            // does not pass.
            if (qr.Dark(left + x, top + y) != (ring || centre)) return false;
        }
    }
    return true;
}

TEST(QrModules, SymbolSitsInsideALightBorderOfOneModule) {
    const Ls::TQrModules qr = Ls::QrModules("larkspan://pc?k=abc&s=def&n=Desk");
    ASSERT_GE(qr.count, 21 + 2);
    EXPECT_EQ(qr.dark.size(), static_cast<std::size_t>(qr.count * qr.count));
    EXPECT_EQ((qr.count - 2 - 17) % 4, 0) << "a symbol's side is 17 + 4 x version";
    for (int i = 0; i < qr.count; ++i) {
        EXPECT_FALSE(qr.Dark(i, 0));
        EXPECT_FALSE(qr.Dark(i, qr.count - 1));
        EXPECT_FALSE(qr.Dark(0, i));
        EXPECT_FALSE(qr.Dark(qr.count - 1, i));
    }
    // The last module is border, so a 7-wide pattern starts 8 back: with a count of 31 it starts
    // at 23 and ends at 29.
    const int far = qr.count - 1 - 7;
    EXPECT_TRUE(FinderAt(qr, 1, 1));
    EXPECT_TRUE(FinderAt(qr, far, 1));
    EXPECT_TRUE(FinderAt(qr, 1, far));
    EXPECT_FALSE(qr.Dark(-1, 1)) << "outside the square reads light";
}

TEST(QrModules, TextLongerThanASymbolHoldsGivesNothing) {
    const Ls::TQrModules qr = Ls::QrModules(std::string(5000, 'x'));
    EXPECT_EQ(qr.count, 0);
    EXPECT_TRUE(qr.dark.empty());
}

} // namespace
} // namespace Ls::Test
