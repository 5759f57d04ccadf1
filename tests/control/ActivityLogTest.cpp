// The Activity list across runs: what the file holds and how a burst of
// events is written.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/control/LsActivityLog.h"
#include "app/control/LsControlConst.h"
#include "app/control/LsAutostart.h"
#include "app/control/LsAppModel.h"
#include "control/ControlTestSupport.h"
#include "core/LsFileIo.h"

namespace Ls::Test {
namespace {

// Checks the Activity list as text and as a file on disk, and beside it the state text without its
// time and the test for an enabled user service. Event makes the sample that the round trip
// compares field by field and that the burst test sends through a TActivityLog. The burst test
// needs two logs in turn: the first must be destroyed before the file is read, and the second
// loads what it left.
TEvent Event(const std::string& text, TEventKind kind = EventInfo, TEventIcon icon = IconInfo) {
    TEvent event;
    event.time = 45000.5 + 1.0 / 86400000.0 * 7; // 12:00 and 7 ms
    event.phoneId = "ab12";
    event.pairId = "{P}";
    event.text = text;
    event.kind = kind;
    event.icon = icon;
    event.title = "Shared \u00FC";
    return event;
}

TEST(ActivityLog, TheFileKeepsTheNewest500EventsWhole) {
    std::deque<TEvent> events;
    // The front counts as the newest, so of these 600 events numbers 0 to 499 are kept and the
    // last 100 are cut from the back.
    for (int i = 0; i < 600; ++i) {
        events.push_back(Event("copied " + std::to_string(i), EventWarning, IconReceived));
    }
    const std::deque<TEvent> back = ParseActivity(ActivityText(events));
    ASSERT_EQ(back.size(), ActivityRows);
    EXPECT_EQ(back.front().text, "copied 0");
    EXPECT_EQ(back.back().text, "copied 499");
    EXPECT_EQ(back.front().phoneId, "ab12");
    EXPECT_EQ(back.front().pairId, "{P}");
    EXPECT_EQ(back.front().title, "Shared \u00FC");
    EXPECT_EQ(back.front().kind, EventWarning);
    EXPECT_EQ(back.front().icon, IconReceived);
    // Times are in days, so the allowed difference is one millisecond; the 7 ms in the sample
    // would show a time cut to whole seconds.
    EXPECT_NEAR(back.front().time, events.front().time, 1.0 / 86400000.0);
    // What is not such a file reads as no events.
    for (const std::string& bad : {std::string(), std::string("[]"), std::string("{\"events\":7}"),
                                   std::string("{\"events\":[1,\"x\"]}")}) {
        // Empty text, a list at the top, a number in place of the events and entries that are no
        // objects all give an empty list, not an error.
        EXPECT_TRUE(ParseActivity(bad).empty()) << bad;
    }
}

TEST(ActivityLog, ABurstIsWrittenOnceAndTheRestWhenItGoes) {
    TTempDir dir;
    const std::string file = dir / "activity.json";
    {
        TActivityLog log(dir.Path, 200);
        EXPECT_TRUE(log.Load().empty()) << "no file: no events";
        for (int i = 0; i < 1000; ++i) log.Add(Event("e" + std::to_string(i)));
        // Gathered, then written within the gathering time.
        ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(file); }, Long));
        // Comes after the first write, so what is still gathered when the scope ends has to be
        // written by the destructor.
        log.Add(Event("last"));
    }
    std::string text;
    ASSERT_TRUE(ReadFileBytes(file, text, 1 << 24));
    const std::deque<TEvent> kept = ParseActivity(text);
    // 1001 events were added, yet the file holds no more than ActivityRows of them.
    ASSERT_EQ(kept.size(), ActivityRows);
    EXPECT_EQ(kept.front().text, "last") << "written when the log went";
    TActivityLog again(dir.Path);
    EXPECT_EQ(again.Load().front().text, "last");
    // The mask keeps the permission bits, and they must be exactly read and write for the owner: a
    // file that the group or others can read fails.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(StateLines, AStateThatChangesOnlyItsTimeIsTheSameState) {
    // Only a closing time of two digits, a colon and two digits is cut, together with its " at ".
    // "Met at 1:2" has single digits and "at 12:44" has no state before it, so both stay whole.
    const struct {
        std::string text, state;
    } rows[] = {
        {"Synced at 12:44", "Synced"},
        {"Synced with warnings at 09:05", "Synced with warnings"},
        {"Syncing...", "Syncing..."},
        {"Folder on this computer not found", "Folder on this computer not found"},
        {"Met at 1:2", "Met at 1:2"},
        {"at 12:44", "at 12:44"},
    };
    for (const auto& row : rows) EXPECT_EQ(StateWithoutTime(row.text), row.state) << row.text;
}

TEST(Service, AnEnabledUserServiceIsItsLinkInAUnitFolder) {
    TTempDir dir;
    const std::vector<std::string> folders = ServiceFolders(dir.Path, dir / "config");
    ASSERT_EQ(folders.front(), dir / "config/systemd/user");
    // A relative config folder is not used; the path falls back to .config under the home folder.
    EXPECT_EQ(ServiceFolders(dir.Path, "relative").front(), dir / ".config/systemd/user");
    EXPECT_FALSE(ServiceEnabled({folders.front()}));
    std::filesystem::create_directories(folders.front() + "/default.target.wants");
    // As systemctl enable makes it: a link to the unit, wherever that is.
    std::filesystem::create_symlink("/nowhere/larkspan.service",
                                    folders.front() + "/default.target.wants/larkspan.service");
    // The link's target does not exist, so the link itself must be looked at: a check that follows
    // it would say no.
    EXPECT_TRUE(ServiceEnabled({folders.front()}));
}

} // namespace
} // namespace Ls::Test
