// The sync thread's decisions as tables: when a computer is due, when a
// pair's folder is listed again, which warnings reach the Activity list, and
// the passcode reset's outcome texts.

#include <gtest/gtest.h>

#include "support/LsScopedEnv.h"
#include "sync/LsSyncRules.h"
#include "sync/LsThreadConst.h"

namespace Ls::Test {
namespace {

// The interval limit is inclusive: 61000 - 1000 = 60000 ms is due, 60999 - 1000 = 59999 ms is not.
// A remote change, a dirty pair or a missing last sync makes the computer due whatever the clock
// says.
TEST(SyncThreadRules, ComputerDue) {
    struct TRow {
        const char* what;
        bool remote;
        std::optional<std::int64_t> last;
        std::int64_t now;
        bool dirty;
        bool due;
    };
    const TRow rows[] = {
        {"never synced", false, std::nullopt, 1000, false, true},
        {"synced just now", false, 1000, 1000, false, false},
        {"59,999 ms ago", false, 1000, 60999, false, false},
        {"60,000 ms ago", false, 1000, 61000, false, true},
        {"long ago", false, 1000, 900000, false, true},
        {"remote change right after a sync", true, 1000, 1001, false, true},
        {"dirty pair right after a sync", false, 1000, 1001, true, true},
    };
    for (const TRow& row : rows) {
        EXPECT_EQ(ComputerDue(row.remote, row.last, row.now, row.dirty, SyncComputerIntervalMs),
                  row.due)
            << row.what;
    }
}

// Unlike ComputerDue, the limit here is exclusive: a scan exactly 600000 ms old still counts as
// fresh and 600001 ms does not. Network folders use the shorter limit of 180000 ms.
TEST(SyncThreadRules, Rescan) {
    // Four of the five arguments are plain bools, so their order matters when adding rows: dirty,
    // watched, watcher running, last scan, network.
    auto facts = [](bool dirty, bool watched, bool running, std::optional<std::int64_t> last,
                    bool network) {
        TRescanFacts f;
        f.dirty = dirty;
        f.watched = watched;
        f.watcherRunning = running;
        f.lastScan = last;
        f.network = network;
        return f;
    };
    struct TRow {
        const char* what;
        TRescanFacts facts;
        std::int64_t now;
        bool rescan;
    };
    // An arbitrary starting time; the results depend on the distance from it.
    const std::int64_t t0 = 5000000;
    const TRow rows[] = {
        // a quiet, watched folder is not listed again
        {"watched, scanned a minute ago", facts(false, true, true, t0, false), t0 + 60000, false},
        {"exactly 10 minutes", facts(false, true, true, t0, false), t0 + 600000, false},
        {"10 minutes and 1 ms", facts(false, true, true, t0, false), t0 + 600001, true},
        {"network, exactly 3 minutes", facts(false, true, true, t0, true), t0 + 180000, false},
        {"network, 3 minutes and 1 ms", facts(false, true, true, t0, true), t0 + 180001, true},
        // anything that makes the cache doubtful lists again at once
        {"dirty", facts(true, true, true, t0, false), t0 + 1, true},
        {"no watcher", facts(false, false, false, t0, false), t0 + 1, true},
        {"watcher stopped", facts(false, true, false, t0, false), t0 + 1, true},
        {"never scanned", facts(false, true, true, std::nullopt, false), t0, true},
    };
    for (const TRow& row : rows) {
        EXPECT_EQ(NeedsRescan(row.facts, row.now, SyncRescanMs, SyncNetworkRescanMs), row.rescan)
            << row.what;
    }
}

std::vector<TEvent> Warnings(std::initializer_list<const char*> texts) {
    std::vector<TEvent> events;
    for (const char* text : texts) {
        TEvent event;
        event.kind = EventWarning;
        event.text = text;
        events.push_back(event);
    }
    return events;
}

// Reduces events to their texts, in order, so that a run can be compared with a plain list.
std::vector<std::string> Texts(const std::vector<TEvent>& events) {
    std::vector<std::string> texts;
    for (const TEvent& event : events) texts.push_back(event.text);
    return texts;
}

// The runs build on each other and cannot be reordered. A warning is held back when the run just
// before also had it: in the last run "b" is known from the fifth, while "a" was forgotten by the
// empty fourth and is shown again.
TEST(SyncThreadRules, WarningShownOnceWhileItRecurs) {
    using V = std::vector<std::string>;
    struct TRun {
        std::vector<TEvent> collected;
        V shown;
    };
    const TRun runs[] = {
        {Warnings({"a", "b"}), V{"a", "b"}}, // first time: both
        {Warnings({"a", "b"}), V{}},         // recurring: none
        {Warnings({"b", "c"}), V{"c"}},      // a new one only
        {Warnings({}), V{}},                 // a clean run forgets them
        {Warnings({"b"}), V{"b"}},           // so b is shown again
        {Warnings({"b", "a"}), V{"a"}},      // order of the run is kept
    };
    // One memory serves all runs, since the test is about what it carries from one Pass to the
    // next.
    TWarningMemory memory;
    int i = 0;
    for (const TRun& run : runs) {
        EXPECT_EQ(Texts(memory.Pass(run.collected)), run.shown) << "run " << i++;
    }
}

// Three inputs decide the outcome. A declined request stays an Info event even when an error is
// given, as the last row shows. For a confirmed one, an error turns the event into a warning and
// leaves the state at "Waiting..."; "noInternet" has a sentence of its own, while other errors are
// quoted as they come. The folder flag changes the opening words, though the "noInternet" row has
// none to change.
TEST(SyncThreadRules, RecoverOutcomeTexts) {
    struct TRow {
        bool confirmed;
        bool folder;
        const char* error;
        TEventKind kind;
        TEventIcon icon;
        std::string text;
        const char* state;
    };
    // Seconds since 1970. The expected texts format it with ReadyText too, so the table holds in
    // whatever time zone the tests run.
    const std::int64_t ready = 1700000000;
    const TRow rows[] = {
        {true, false, "", EventInfo, IconInfo,
         "Passcode reset on Anna confirmed. A new passcode can be set there after " +
             ReadyText(ready) + ".",
         "Passcode reset confirmed"},
        {true, true, "", EventInfo, IconInfo,
         "Folder passcode reset on Anna confirmed. A new passcode can be set there after " +
             ReadyText(ready) + ".",
         "Passcode reset confirmed"},
        {true, false, "noInternet", EventWarning, IconWarning,
         "Anna needs the internet to check the time. Connect it and try again.", "Waiting..."},
        {true, true, "tooSoon", EventWarning, IconWarning,
         "Folder passcode reset on Anna did not go through: tooSoon.", "Waiting..."},
        {true, false, "connection lost", EventWarning, IconWarning,
         "Passcode reset on Anna did not go through: connection lost.", "Waiting..."},
        {false, false, "", EventInfo, IconInfo, "Passcode reset on Anna declined.", "Waiting..."},
        {false, true, "connection lost", EventInfo, IconInfo,
         "Folder passcode reset on Anna declined.", "Waiting..."},
    };
    for (const TRow& row : rows) {
        const TRecoverOutcome out =
            RecoverOutcome(row.confirmed, row.folder, "Anna", row.error, ready);
        EXPECT_EQ(out.event.text, row.text);
        EXPECT_EQ(out.event.kind, row.kind) << row.text;
        EXPECT_EQ(out.event.icon, row.icon) << row.text;
        EXPECT_EQ(out.state, row.state) << row.text;
    }
}

// ReadyText takes seconds since 1970 and drops the odd seconds: 1700000000 is 22:13:20 in UTC and
// gives 22:13. The zero row checks the padding of day, month and hour.
TEST(SyncThreadRules, ReadyTextIsLocalDayMonthYearHourMinute) {
    {
        // Lives only inside the inner block, so the override is over when the last tzset reads the
        // zone again.
        const Ls::Test::TScopedEnv zone("TZ", "UTC");
        tzset();
        EXPECT_EQ(ReadyText(1700000000), "14.11.2023 22:13");
        EXPECT_EQ(ReadyText(0), "01.01.1970 00:00");
    }
    tzset();
}

} // namespace
} // namespace Ls::Test
