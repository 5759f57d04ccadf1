// The rules that turn the controller's model into what views show: device
// states (with the server-status rule), pair cards, the Activity cap, the
// checks of a new pair, the update offer's texts and the custom name rule.

#include <gtest/gtest.h>

#include <clocale>

#include "app/control/LsAppModel.h"
#include "app/control/LsControlConst.h"

namespace Ls::Test {
namespace {

// Hands small hand-made models to the functions that decide what views show, and compares the
// texts and flags that come back. Pair and Progress build the inputs. A TAppModel holds progress
// and pair states by pair id and device states by device id, and running progress wins over a
// stored state both in DeviceState and in PairCard. Each test builds its own data, so they can run
// in any order.
TPair Pair(const std::string& id, const std::string& phone, const std::string& local,
           const std::string& phonePath = "Photos") {
    TPair pair;
    pair.id = id;
    pair.phone = phone;
    pair.local = local;
    pair.phonePath = phonePath;
    return pair;
}

// Here done counts finished files, while the texts show the file being worked on, which is done +
// 1. An active of false is the report that ends a pair's run.
TPairProgress Progress(const std::string& phone, const std::string& pair, int done, int files,
                       std::int64_t doneBytes, std::int64_t totalBytes, bool active = true) {
    TPairProgress p;
    p.phoneId = phone;
    p.pairId = pair;
    p.active = active;
    p.done = done;
    p.files = files;
    p.doneBytes = doneBytes;
    p.totalBytes = totalBytes;
    p.name = "IMG_0001.HEIC";
    return p;
}

TEST(AppModel, ServerStatusCountsOnlyForADeviceWithoutPairs) {
    const std::vector<TPair> pairs = {Pair("{1}", "phone", "/home/a/Photos")};
    // "phone" has pair {1}, so a server status does not count for it; "computer" is in no pair, so
    // there it does.
    EXPECT_FALSE(ServerStatusCounts(pairs, "phone"));
    EXPECT_TRUE(ServerStatusCounts(pairs, "computer"));
    EXPECT_TRUE(ServerStatusCounts({}, "phone"));
}

TEST(AppModel, DeviceStates) {
    // Device a has two pairs to sum up, and {3} belongs to b so that a row can prove b's progress
    // stays out of a's state.
    const std::vector<TPair> pairs = {Pair("{1}", "a", "/x"), Pair("{2}", "a", "/y"),
                                      Pair("{3}", "b", "/z")};
    struct TCase {
        const char* why;
        std::vector<TPairProgress> progress;
        std::map<std::string, std::string> states;
        std::string device, shortText, longText;
        double fraction; // -1: no progress
    };
    // In the first row 1 + 0 files are done of 4 + 8, so file 2 of 12 is shown; 4194304 - 1000
    // bytes are left, just under 4 MB, and are cut to 3 MB. When done equals files the number
    // stays there, so 2 of 2 does not become 3 of 2. With no bytes planned the fraction comes from
    // the files: 1 of 4 is 0.25.
    const TCase cases[] = {
        // progress of every active pair of the device is summed
        {"two pairs copying",
         {Progress("a", "{1}", 1, 4, 1000, 4 * 1048576), Progress("a", "{2}", 0, 8, 0, 0)},
         {},
         "a",
         "Syncing 2 of 12",
         "Connected \u00B7 copying 2 of 12 files, 3 MB left",
         1000.0 / (4 * 1048576)},
        {"1500 bytes left read 1 KB",
         {Progress("a", "{1}", 0, 1, 0, 1500)},
         {},
         "a",
         "Syncing 1 of 1",
         "Connected \u00B7 copying 1 of 1 files, 1 KB left",
         0},
        {"nothing left in bytes: no size",
         {Progress("a", "{1}", 2, 2, 10, 10)},
         {},
         "a",
         "Syncing 2 of 2",
         "Connected \u00B7 copying 2 of 2 files",
         1},
        {"no bytes planned: files count",
         {Progress("a", "{1}", 1, 4, 0, 0)},
         {},
         "a",
         "Syncing 2 of 4",
         "Connected \u00B7 copying 2 of 4 files",
         0.25},
        // without progress: the last status, else by whether it has pairs
        {"inactive progress is no progress",
         {Progress("a", "{1}", 1, 4, 0, 0, false)},
         {{"a", "Synced at 14:07"}},
         "a",
         "Synced at 14:07",
         "Synced at 14:07",
         -1},
        {"another device's progress",
         {Progress("b", "{3}", 1, 4, 0, 0)},
         {},
         "a",
         "Waiting...",
         "Waiting...",
         -1},
        {"no pairs, no report",
         {},
         {},
         "c",
         "Linked. Add a folder pair.",
         "Linked. Add a folder pair.",
         -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.why);
        TAppModel model;
        // The key is the pair, not the device, so the progress of two pairs of one device stands
        // side by side.
        for (const TPairProgress& p : c.progress) model.Progress[p.pairId] = p;
        model.PhoneStates = c.states;
        const TDeviceState state = DeviceState(model, pairs, c.device);
        EXPECT_EQ(state.ShortText, c.shortText);
        EXPECT_EQ(state.LongText, c.longText);
        // A fraction of 0 is still progress, as in the 1500 byte row; only -1 expects none.
        EXPECT_EQ(state.HasProgress, c.fraction >= 0);
        if (c.fraction >= 0) {
            EXPECT_DOUBLE_EQ(state.Progress, c.fraction);
        }
    }
}

TEST(AppModel, SizesLeft) {
    // The GB texts carry a decimal sign, which a locale with a decimal comma could turn into "1,5
    // GB".
    std::setlocale(LC_NUMERIC, "C");
    // Anything below one KB still reads 1 KB, so a rest is never shown as nothing.
    EXPECT_EQ(SizeLeftText(1), "1 KB");
    // Sizes are cut, not rounded: 1048575 bytes are 1023.99 KB and read 1023 KB, and one byte more
    // moves to the next unit.
    EXPECT_EQ(SizeLeftText(1048575), "1023 KB");
    EXPECT_EQ(SizeLeftText(1048576), "1 MB");
    EXPECT_EQ(SizeLeftText(3 * 1048576 + 5), "3 MB");
    EXPECT_EQ(SizeLeftText(1073741824), "1.0 GB");
    EXPECT_EQ(SizeLeftText(1610612736), "1.5 GB");
}

TEST(AppModel, ProgressThatEndsRemovesItsEntry) {
    TAppModel model;
    ApplyProgress(model, Progress("a", "{1}", 0, 2, 0, 10));
    EXPECT_EQ(model.Progress.count("{1}"), 1u);
    // The closing report erases the entry even though its counts are full; if it stayed, the
    // device would go on showing "Syncing 2 of 2".
    ApplyProgress(model, Progress("a", "{1}", 2, 2, 10, 10, false));
    EXPECT_EQ(model.Progress.count("{1}"), 0u);
}

TEST(AppModel, ActivityKeepsTheNewestTwoThousand) {
    std::deque<TEvent> events;
    // One event more than the cap: AddEvent puts each at the front, so after 2001 calls number
    // 2001 leads and number 1 has dropped off the back.
    for (int i = 1; i <= int(ActivityEvents) + 1; ++i) {
        TEvent event;
        event.text = std::to_string(i);
        AddEvent(events, event);
    }
    ASSERT_EQ(events.size(), ActivityEvents);
    EXPECT_EQ(events.front().text, "2001");
    EXPECT_EQ(events.back().text, "2") << "the oldest went";
}

TEST(AppModel, PhoneFolderTitles) {
    // A path becomes its parts joined by the arrow. Under .larkspan-tabs the first two parts are
    // left out, so .larkspan-tabs/Tab/Sub/Dir shows only Sub and Dir, and when no part is left the
    // title is Larkspan.
    const std::pair<std::string, std::string> cases[] = {
        {"Photos/2024", "Photos \u203A 2024"},
        {".larkspan-tabs/Tab", "Larkspan"},
        {".larkspan-tabs/Tab/Sub/Dir", "Sub \u203A Dir"},
        {"", "Larkspan"},
    };
    for (const auto& [path, title] : cases) {
        TPair pair = Pair("{1}", "a", "/x", path);
        EXPECT_EQ(PhoneFolderTitle(pair, false), title) << path;
    }
    TPair titled = Pair("{1}", "a", "/x", "Photos/2024");
    // A stored title wins over one made from the path, for phones and computers alike.
    titled.phoneTitle = "Documents \u203A Work";
    EXPECT_EQ(PhoneFolderTitle(titled, false), "Documents \u203A Work");
    EXPECT_EQ(PhoneFolderTitle(titled, true), "Documents \u203A Work");
    // A computer's folder without a stored title is its path, never a
    // breadcrumb with a blank before it.
    EXPECT_EQ(PhoneFolderTitle(Pair("{1}", "a", "/x", "/tmp/x/Shared"), true), "/tmp/x/Shared");
}

TEST(AppModel, PairCards) {
    TPhone phone;
    phone.id = "a";
    phone.name = "Anna's iPhone";
    // The copy keeps the id "a", so the same pair belongs to either device and a row can switch
    // between them.
    TPhone computer = phone;
    computer.name = "Studio";
    computer.isComputer = true;
    // The slash at the end is there on purpose: the card must show the folder without it and still
    // find "Photos" as its title.
    const TPair pair = Pair("{1}", "a", "/home/anna/Photos/");
    // The folder before the name is there to be dropped, as the messages quote only the last part
    // of the path.
    const auto bad = [](const std::string& path) { return TBadName{path, path + "_", ""}; };
    struct TCase {
        const char* why;
        std::optional<TPairProgress> progress;
        std::optional<TPairState> state;
        bool onComputer;
        TCardState card;
        std::string text, message, action;
    };
    // The rows also fix which state wins. Progress beats the stored "Synced at 10:00". The row
    // with three bad names has 3 held deletions as well, and the names are what it reports. Two
    // names are quoted and the rest counted, so three give "and 1 more". A text that ends in "not
    // found" needs attention but offers no action, while one that starts with "Synced" counts as
    // synced even with warnings.
    const TCase cases[] = {
        {"copying", Progress("a", "{1}", 2, 5, 0, 0), TPairState{"Synced at 10:00"}, false,
         TCardState::Syncing, "Syncing 3 of 5", "", ""},
        {"never synced", std::nullopt, std::nullopt, false, TCardState::Plain, "Not synced yet", "",
         ""},
        {"three bad names", std::nullopt,
         TPairState{"Synced at 10:00", 0, 3, {bad("P/a:b"), bad("P/c|d"), bad("P/e?")}}, false,
         TCardState::Attention, "Needs attention",
         "3 names would not work on a Windows computer or a phone: \u201Ca:b\u201D, "
         "\u201Cc|d\u201D and 1 more. Rename "
         "them on the iPhone and they will sync.",
         "Rename on iPhone"},
        {"one bad name on a computer", std::nullopt,
         TPairState{"Synced at 10:00", 0, 0, {bad("P/a:b")}}, true, TCardState::Attention,
         "Needs attention",
         "1 name would not work on a Windows computer or a phone: \u201Ca:b\u201D. Rename them on "
         "Studio and they will "
         "sync.",
         "Rename on Studio"},
        {"held deletions", std::nullopt, TPairState{"Synced at 10:00", 0, 12}, false,
         TCardState::Attention, "Needs attention",
         "12 files and folders were deleted on one side. Nothing is deleted on the other side "
         "until you allow it.",
         "Allow deletions"},
        {"synced with warnings", std::nullopt, TPairState{"Synced with warnings at 14:07"}, false,
         TCardState::Synced, "Synced with warnings at 14:07", "", ""},
        {"a folder not found", std::nullopt, TPairState{"Folder on the iPhone not found"}, false,
         TCardState::Attention, "Needs attention",
         "Folder on the iPhone not found. Nothing is deleted on the other side.", ""},
        {"anything else", std::nullopt, TPairState{"Connection lost"}, false, TCardState::Plain,
         "Connection lost", "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.why);
        TAppModel model;
        if (c.progress) model.Progress["{1}"] = *c.progress;
        if (c.state) model.PairStates["{1}"] = *c.state;
        const TPairCard card = PairCard(model, c.onComputer ? computer : phone, pair);
        EXPECT_EQ(card.Local, "/home/anna/Photos");
        EXPECT_EQ(card.Title, "Photos");
        EXPECT_EQ(card.State, c.card);
        EXPECT_EQ(card.StateText, c.text);
        EXPECT_EQ(card.Message, c.message);
        EXPECT_EQ(card.Action, c.action);
    }
}

TEST(AppModel, NewPairChecks) {
    TPhone phone;
    phone.id = "phone";
    TPhone other;
    other.id = "other";
    TPhone computer;
    computer.id = "pc";
    computer.name = "Studio";
    computer.isComputer = true;
    // One pair with the phone and one with the computer, so that rows can tell the checks within
    // one device from those across all devices.
    const std::vector<TPair> pairs = {Pair("{1}", "phone", "/home/anna/Photos", "Camera"),
                                      Pair("{2}", "pc", "/srv/Share", "/home/b/Share")};
    struct TCase {
        const char* why;
        // A reference to one of the devices above, which outlive the table.
        const TPhone& device;
        std::string local, remote;
        bool exists;
        std::string problem;
    };
    // The local folder is cleaned first and compared without regard to case, so /home/anna/PHOTOS/
    // meets /home/anna/Photos. The very same folder may be paired again with another device, but
    // one inside or around a paired folder is refused for any device. Remote folders are compared
    // only within one device: "Camera" is free on other although phone uses it. Nesting counts
    // whole path parts, so Photos2 is not inside Photos.
    const TCase cases[] = {
        {"a free folder", phone, " /home/anna/Music/ ", "Music", true, ""},
        {"the same folder with another device", other, "/home/anna/Photos", "Camera", true, ""},
        // refused
        {"missing folder", phone, "/home/anna/Music", "Music", false,
         "Choose an existing folder on this computer."},
        {"empty folder", phone, "  ", "Music", true, "Choose an existing folder on this computer."},
        {"already paired with this phone", phone, "/home/anna/PHOTOS/", "Music", true,
         "This folder is already in a pair with this iPhone."},
        {"already paired with this computer", computer, "/srv/Share", "/x", true,
         "This folder is already in a pair with Studio."},
        {"inside a pair", other, "/home/anna/Photos/2024", "Music", true,
         "This folder is inside a pair or contains one: /home/anna/Photos"},
        {"contains a pair", other, "/home/anna", "Music", true,
         "This folder is inside a pair or contains one: /home/anna/Photos"},
        {"a device folder inside a paired one", phone, "/home/anna/Other", "Camera/Roll", true,
         "This iPhone folder is already in a pair with /home/anna/Photos"},
        {"a computer's folder above a paired one", computer, "/srv/Other", "/home/b", true,
         "This folder of Studio is already in a pair with /srv/Share"},
        // a sibling whose name starts alike is not inside
        {"a sibling with a longer name", other, "/home/anna/Photos2", "Music", true, ""},
    };
    for (const TCase& c : cases) {
        // Whether the folder exists is passed in, so the made-up paths need not be on the disk.
        EXPECT_EQ(NewPairProblem(pairs, c.device, c.local, c.remote, c.exists), c.problem) << c.why;
    }
    EXPECT_EQ(CleanLocalFolder(" /home/anna/Music/ "), "/home/anna/Music");
    // The root is the one folder whose closing slash must stay, since cutting it would leave an
    // empty path.
    EXPECT_EQ(CleanLocalFolder("/"), "/");
}

TEST(AppModel, UpdateOffer) {
    TUpdateModel update;
    EXPECT_FALSE(UpdateCardVisible(update, 0)) << "nothing offered";
    update.Release.version = "2.0.0";
    EXPECT_TRUE(UpdateCardVisible(update, 0));
    EXPECT_TRUE(UpdateTrayVisible(update));
    // A snooze holds for one version and up to one moment: at 999 the card is hidden, and at 1000
    // it is back, as the end itself no longer counts.
    update.SnoozedVersion = "2.0.0";
    update.SnoozedUntilMs = 1000;
    EXPECT_FALSE(UpdateCardVisible(update, 999)) << "snoozed";
    EXPECT_TRUE(UpdateTrayVisible(update)) << "the tray item stays";
    EXPECT_TRUE(UpdateCardVisible(update, 1000)) << "a day later";
    update.Release.version = "2.0.1";
    // The time 0 is still within the snooze, so only the changed version brings the card back.
    EXPECT_TRUE(UpdateCardVisible(update, 0)) << "a newer release is shown again";
    update.State = TUpdateState::Downloading;
    // The tray item goes while the download runs and comes back once it has failed, so the offer
    // can be taken up again.
    EXPECT_FALSE(UpdateTrayVisible(update));
    update.State = TUpdateState::Failed;
    EXPECT_TRUE(UpdateTrayVisible(update));

    EXPECT_EQ(ReleaseNotesText("- Faster sync\n- Fixes"), "Faster sync Fixes");
    // Bullets, line ends of both kinds, empty lines and extra blanks all shrink to one blank
    // between the notes, with none at either end.
    EXPECT_EQ(ReleaseNotesText("  One\r\n\n-  Two  \n"), "One Two");
    // A lost connection and an error answer from the server both turn into the same advice; the
    // text about a damaged file passes unchanged.
    EXPECT_EQ(UpdateFailedText("No connection to updates.larkspan.app."),
              "Check your internet connection.");
    EXPECT_EQ(UpdateFailedText("The update server answered 500."),
              "Check your internet connection.");
    EXPECT_EQ(UpdateFailedText("The downloaded file was damaged."),
              "The downloaded file was damaged.");
}

TEST(AppModel, RenamingToTheOwnTitleRemovesTheCustomName) {
    TPhone device;
    device.name = "iPhone";
    device.model = "iPhone14,2";
    device.custom = "Work phone";
    // Without its custom name the device shows its own title, which is what the typed name is
    // compared with.
    TPhone plain = device;
    plain.custom.clear();
    // The blanks around the typed name are cut before the comparison. An empty result means no
    // custom name, so the old "Work phone" goes too.
    EXPECT_EQ(CustomNameFor(device, "  " + PhoneTitle(plain) + " "), "");
    EXPECT_EQ(CustomNameFor(device, " Anna "), "Anna");
}

} // namespace
} // namespace Ls::Test
