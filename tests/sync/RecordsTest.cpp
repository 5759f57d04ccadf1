/*
 * Checks three pieces of the event records: which icon an event shows, the wording of the two
 * bad-name reasons, and the local clock as a day count. The icon test runs a table of kind and
 * icon pairs through ShownIcon. The clock test brackets one LocalNow call between two readings of
 * the system time under a fixed time zone.
 */
#include <ctime>

#include <gtest/gtest.h>

#include "support/LsScopedEnv.h"
#include "sync/LsRecords.h"

namespace Ls::Test {
namespace {

TEST(Records, ShownIcon) {
    struct TCase {
        int kind;
        int icon;
        Ls::TEventIcon shown;
    };
    // A stored icon within 1..4 is shown as it is, even when it disagrees with the kind.
    const TCase cases[] = {
        {Ls::EventWarning, -1, Ls::IconWarning}, // outside 1..4 with a non-zero kind
        {Ls::EventError, 0, Ls::IconWarning},
        {Ls::EventError, 5, Ls::IconWarning},
        {Ls::EventInfo, 7, Ls::IconInfo}, // outside 1..4 with kind 0
        {Ls::EventInfo, 0, Ls::IconInfo},
        {Ls::EventInfo, Ls::IconReceived, Ls::IconReceived},
        {Ls::EventError, Ls::IconSent, Ls::IconSent},
        {Ls::EventInfo, Ls::IconWarning, Ls::IconWarning},
        {Ls::EventWarning, Ls::IconDeleted, Ls::IconDeleted},
    };
    for (const TCase& row : cases) {
        Ls::TEvent event;
        event.kind = static_cast<Ls::TEventKind>(row.kind);
        event.icon = static_cast<Ls::TEventIcon>(row.icon);
        EXPECT_EQ(Ls::ShownIcon(event), row.shown) << row.kind << " " << row.icon;
    }
}

TEST(Records, BadNameReasons) {
    EXPECT_EQ(Ls::BadNameWindows, "Windows does not accept this name");
    EXPECT_EQ(Ls::BadNameCase("Photo.JPG"), "Differs from \"Photo.JPG\" only in letter case");
}

TEST(Records, LocalNowCountsDaysFrom1899InLocalTime) {
    std::optional<Ls::Test::TScopedEnv> zone(std::in_place, "TZ", "UTC-2"); // two hours east of UTC
    tzset();
    const std::time_t before = std::time(nullptr);
    const Ls::TDateTime now = Ls::LocalNow();
    const std::time_t after = std::time(nullptr);
    // The override must end before the second tzset, or the C library would keep the test's zone
    // for later tests.
    zone.reset();
    tzset();
    const double low = 25569.0 + (static_cast<double>(before) + 7200.0) / 86400.0;
    // The upper bound has one second more (7201), because std::time drops the fraction of a second
    // that LocalNow may include.
    const double high = 25569.0 + (static_cast<double>(after) + 7201.0) / 86400.0;
    EXPECT_GE(now, low);
    EXPECT_LE(now, high);
}

} // namespace
} // namespace Ls::Test
