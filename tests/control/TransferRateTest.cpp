// The speed of a copy, its time left, and a stall told apart from a slow
// link, on a clock the test sets.

#include <gtest/gtest.h>

#include "app/control/LsTransferRate.h"

namespace Ls::Test {
namespace {

TEST(TransferRate, SpeedOverTheLastSecondsAndAStallAfterFive) {
    TTransferRate rate;
    EXPECT_EQ(rate.BytesPerSecond(0), 0);
    EXPECT_FALSE(rate.Stalled(0)) << "nothing reported yet";
    rate.Add(0, 0);
    rate.Add(500, 1000000);
    EXPECT_EQ(rate.BytesPerSecond(500), 0) << "not a second of samples yet";
    rate.Add(2000, 4000000);
    EXPECT_DOUBLE_EQ(rate.BytesPerSecond(2000), 2000000);
    EXPECT_FALSE(rate.Stalled(6000));
    // No byte since 2 s: the speed falls as the stall lasts, and after 5 s
    // it is a stall.
    EXPECT_LT(rate.BytesPerSecond(4000), 2000000);
    EXPECT_TRUE(rate.Stalled(7000));
    rate.Add(7000, 4000000); // a report without progress is no progress
    EXPECT_TRUE(rate.Stalled(7000));
    rate.Add(7500, 4100000);
    EXPECT_FALSE(rate.Stalled(7500));
    // Only the last ten seconds count (and the one sample before them, so
    // that the window is spanned).
    rate.Add(30000, 4100000 + 23 * 100000);
    rate.Add(31000, 4100000 + 24 * 100000);
    rate.Add(42000, 4100000 + 25 * 100000);
    EXPECT_NEAR(rate.BytesPerSecond(42000), 100000 * 1000.0 / 11000, 1);
    // A new run starts over.
    rate.Add(32000, 10);
    EXPECT_EQ(rate.BytesPerSecond(32000), 0);
}

TEST(TransferRate, Texts) {
    struct TCase {
        double speed;
        std::int64_t left;
        const char* speedText;
        const char* leftText;
    };
    const TCase cases[] = {
        {500, 100, "1 KB/s", "less than a minute left"},
        {870400, 870400 * 59, "850 KB/s", "less than a minute left"},
        {2202009, 2202009 * 61, "2.1 MB/s", "about 1 min left"},
        {2202009, 2202009 * 240, "2.1 MB/s", "about 4 min left"},
        {1048576, 1048576LL * 3600 * 2, "1.0 MB/s", "about 2 h left"},
        {1288490189, 1, "1.2 GB/s", "less than a minute left"},
        {1000, 0, "1 KB/s", ""},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(SpeedText(c.speed), c.speedText);
        EXPECT_EQ(TimeLeftText(c.left, c.speed), c.leftText) << c.speed << " " << c.left;
    }
    EXPECT_EQ(TimeLeftText(100, 0), "");

    TTransferRate rate;
    EXPECT_EQ(RateText(rate, 0, 100, "Anna's iPhone"), "") << "nothing known yet";
    rate.Add(0, 0);
    rate.Add(2000, 4194304);
    EXPECT_EQ(RateText(rate, 2000, 2097152 * 120, "Anna's iPhone"), "2.0 MB/s, about 2 min left");
    EXPECT_EQ(RateText(rate, 7000, 1, "Anna's iPhone"), "waiting for Anna's iPhone");
}

} // namespace
} // namespace Ls::Test
