// What the window shows for a state: the welcome card without devices, the
// titles and cards of phones and computers, the state of a pair card for
// each kind of report, and the activity list with its cap.

#include "core/LsApp.h"
#include "window/WindowTestSupport.h"

namespace Ls::Test {
namespace {

// Checks the window's widgets against stored records and sync reports, comparing captions, cards
// and rows as finished text. Apart from the first test, each test fills a TStore in the rig's data
// folder inside a block of its own, so that the store is destroyed before rig.Make() builds the
// window. Tests that need reports then call Start and send them through the callbacks of
// Controller().Sync(). A report reaches the widgets later, on the window's thread, so checks after
// one first wait with Until. Selecting a device by its list callback is a plain call and can be
// checked at once.
const std::string PhoneId(64, 'a');
const std::string ComputerId(64, 'c');

// No record is stored and Start is not called, so everything checked here is what the window sets
// up while it is built.
TEST(Presentation, WithoutDevicesTheWelcomeFillsTheRightSide) {
    TRig rig;
    TMainForm& form = rig.Make();
    form.show();
    EXPECT_EQ(Utf8(form.PhonesTitle->Caption()), "iPhones");
    EXPECT_TRUE(form.DeviceList->Items.empty());
    EXPECT_EQ(Utf8(form.DeviceList->Empty), "No iPhones yet");
    EXPECT_TRUE(form.Welcome->isVisible());
    // The card starts one pixel in and is two pixels smaller each way, which leaves a one-pixel
    // edge of Main on all four sides.
    EXPECT_EQ(form.Welcome->geometry(),
              QRect(1, 1, form.Main->width() - 2, form.Main->height() - 2));
    EXPECT_FALSE(form.AddPhoneButton->isVisible());
    EXPECT_FALSE(form.AddComputerButton->isVisible());
    EXPECT_FALSE(form.PairList->isVisible());
    EXPECT_FALSE(form.AddPairButton->isEnabled());
    EXPECT_EQ(Utf8(form.AutostartText->Caption()), "Start at login");
    EXPECT_EQ(Utf8(form.VersionText->Caption()), "Larkspan " + AppVersion() + " Beta");
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Larkspan"));
}

// No report is sent in this test, so the texts come from the stored records alone.
TEST(Presentation, DevicesPairsAndSharedFolders) {
    TRig rig;
    {
        TStore store(rig.DataDir());
        ASSERT_TRUE(store.PutPhone(Device(PhoneId, "Anna's iPhone")));
        TPhone computer = Device(ComputerId, "Studio", true);
        computer.shared.push_back({"/home/anna/Shared/Band/", "/Users/bo/Band", 5});
        // The empty second path is the case without a known folder on the other computer; its card
        // falls back to the device's name, "Studio".
        computer.shared.push_back({"/srv/Archive", "", 6});
        ASSERT_TRUE(store.PutPhone(computer));
        TPair pair;
        pair.id = "{P1}";
        pair.phone = PhoneId;
        // The first two parts of this path are not shown: only "Sub" and "Dir" reach the card,
        // joined by an arrow.
        pair.phonePath = ".larkspan-tabs/Tab/Sub/Dir";
        pair.local = "/home/anna/Pictures/";
        ASSERT_TRUE(store.PutPair(pair));
    }
    TMainForm& form = rig.Make();
    form.show();
    EXPECT_EQ(Utf8(form.PhonesTitle->Caption()), "Devices");
    ASSERT_EQ(form.DeviceList->Items.size(), 2u);
    // The first device is selected without a click, so the header and the cards below already
    // belong to the phone.
    EXPECT_EQ(form.DeviceList->Selected, 0);
    EXPECT_EQ(Utf8(form.DeviceList->Items[0].Status), "Waiting...");
    // Shared folders do not count as pairs: the computer has two of them and is still asked for
    // its first pair.
    EXPECT_EQ(Utf8(form.DeviceList->Items[1].Status), "Linked. Add a folder pair.");
    EXPECT_TRUE(form.DeviceList->Items[1].Computer);
    EXPECT_EQ(Utf8(form.DeviceTitle->Caption()), "Anna's iPhone");
    EXPECT_FALSE(form.Welcome->isVisible());
    EXPECT_TRUE(form.AddPhoneButton->isVisible());
    ASSERT_EQ(form.PairList->Cards.size(), 1u);
    // This reference is for the phone's card only. Selecting the computer below fills Cards anew,
    // so it must not be used after that.
    const auto& card = form.PairList->Cards[0];
    EXPECT_EQ(Utf8(card.Title), "Pictures");
    EXPECT_EQ(Utf8(card.Local), "/home/anna/Pictures");
    EXPECT_EQ(Utf8(card.Remote), "Sub \u203A Dir");
    EXPECT_EQ(Utf8(card.StateText), "Not synced yet");

    // The computer: its shared folders as cards of their own.
    form.DeviceList->OnSelect(1);
    EXPECT_EQ(form.SelectedPhone, ComputerId);
    EXPECT_EQ(Utf8(form.DeviceTitle->Caption()), "Studio");
    ASSERT_EQ(form.PairList->Cards.size(), 2u);
    // The id keeps the stored path exactly, trailing slash included, while the title made from the
    // same path drops the slash and shows "Band".
    EXPECT_EQ(form.PairIds,
              (std::vector<std::string>{"shared:/home/anna/Shared/Band/", "shared:/srv/Archive"}));
    EXPECT_EQ(Utf8(form.PairList->Cards[0].Title), "Band");
    EXPECT_EQ(Utf8(form.PairList->Cards[0].Remote), "/Users/bo/Band");
    EXPECT_EQ(Utf8(form.PairList->Cards[1].Remote), "Studio");
    EXPECT_EQ(Utf8(form.PairList->Cards[1].StateText), "Kept in sync by Studio");
    EXPECT_TRUE(form.PairList->Cards[1].RemoteIsComputer);
    // The text for an empty list is set for the selected device even while cards are shown.
    EXPECT_EQ(Utf8(form.PairList->Empty),
              "No folder pairs yet. Add a folder on Studio and a folder on this computer.");
}

// Reports of the sync thread, as it sends them, reach the cards.
TEST(Presentation, PairCardFollowsTheReports) {
    TRig rig;
    {
        TStore store(rig.DataDir());
        ASSERT_TRUE(store.PutPhone(Device(PhoneId, "Anna's iPhone")));
        TPair pair;
        pair.id = "{P1}";
        pair.phone = PhoneId;
        pair.phonePath = "Photos";
        pair.local = rig.Dir / "Photos";
        ASSERT_TRUE(store.PutPair(pair));
    }
    TMainForm& form = rig.Make();
    form.show();
    form.Start();
    TSyncThread& sync = *form.Controller().Sync();
    // Returns a copy of the card as it is at the moment of the call, so each check sees the latest
    // report; a reference kept across reports could go stale.
    const auto card = [&] { return form.PairList->Cards.at(0); };

    struct TCase {
        const char* name;
        TPairState state;
        int shown;
        std::string text, message, action;
    };
    TPairState bad;
    bad.status = "Synced at 10:00";
    // Three names, so that the message has to shorten: it quotes the last path part of the first
    // two and counts the remaining one as "1 more".
    bad.badNames = {{"Photos/a:b", "Photos/a_b", ""},
                    {"Photos/c?", "Photos/c_", ""},
                    {"Photos/x/d*", "Photos/x/d_", ""}};
    TPairState held;
    // The status alone would read as synced; the pending deletions must outrank it and turn the
    // card to "Needs attention".
    held.status = "Synced at 10:00";
    held.pendingDeletes = 12;
    TPairState gone;
    gone.status = "Folder on the iPhone not found";
    TPairState warned;
    warned.status = "Synced with warnings at 14:07";
    const TCase cases[] = {
        {"unusable names", bad, 2, "Needs attention",
         "3 names would not work on a Windows computer or a phone: \u201Ca:b\u201D, \u201Cc?\u201D "
         "and 1 more. Rename "
         "them on the iPhone and they will sync.",
         "Rename on iPhone"},
        {"held deletions", held, 2, "Needs attention",
         "12 files and folders were deleted on one side. Nothing is deleted on the other side "
         "until you allow it.",
         "Allow deletions"},
        {"not found", gone, 2, "Needs attention",
         "Folder on the iPhone not found. Nothing is deleted on the other side.", ""},
        {"warnings", warned, 0, "Synced with warnings at 14:07", "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        sync.OnPairState("{P1}", c.state);
        // Waits for the message as well as the text. The first three cases share "Needs
        // attention", so the text alone would already match the card left by the case before.
        ASSERT_TRUE(Until(
            [&] { return Utf8(card().StateText) == c.text && Utf8(card().Message) == c.message; },
            5000));
        EXPECT_EQ(card().State, c.shown);
        EXPECT_EQ(Utf8(card().Message), c.message);
        EXPECT_EQ(Utf8(card().Action), c.action);
    }

    // A running copy shows on the card, in the list and in the header.
    TPairProgress progress;
    progress.phoneId = PhoneId;
    progress.pairId = "{P1}";
    progress.active = true;
    progress.done = 2;
    progress.files = 5;
    progress.doneBytes = 1000;
    // The 1000 bytes already done are added on top, so 3146728 bytes remain, which the header
    // shows as 3 MB.
    progress.totalBytes = 3146728 + 1000;
    progress.name = "IMG_0003.jpg";
    sync.OnProgress(progress);
    ASSERT_TRUE(Until([&] { return card().State == 1; }, 5000));
    // Two files are done, so the one being copied is the third.
    EXPECT_EQ(Utf8(card().StateText), "Syncing 3 of 5");
    EXPECT_EQ(Utf8(card().ProgressText), "IMG_0003.jpg");
    EXPECT_EQ(Utf8(form.DeviceList->Items[0].Status), "Syncing 3 of 5");
    // Zero is allowed because 1000 of 3147728 bytes is far below one percent. A negative value
    // means that no copy runs, as checked after the end.
    EXPECT_GE(form.DeviceList->Items[0].Progress, 0);
    EXPECT_EQ(Utf8(form.DeviceInfo->Caption()), "Connected \u00B7 copying 3 of 5 files, 3 MB left");
    progress.active = false;
    sync.OnProgress(progress);
    ASSERT_TRUE(Until([&] { return card().State != 1; }, 5000));
    EXPECT_LT(form.DeviceList->Items[0].Progress, 0);
}

TEST(Presentation, ActivityRowsForTheSelectedDeviceNewestFirstCapped) {
    TRig rig;
    {
        TStore store(rig.DataDir());
        ASSERT_TRUE(store.PutPhone(Device(PhoneId, "Anna's iPhone")));
        ASSERT_TRUE(store.PutPhone(Device(ComputerId, "Studio", true)));
        TPair pair;
        pair.id = "{P1}";
        pair.phone = PhoneId;
        pair.phonePath = "Photos";
        pair.local = rig.Dir / "Camera Roll";
        ASSERT_TRUE(store.PutPair(pair));
    }
    TMainForm& form = rig.Make();
    form.Start();
    TSyncThread& sync = *form.Controller().Sync();
    TEvent event;
    // Time counts in days: the fraction is 847 of 1440 minutes, which is 14:07.
    event.time = 46000.0 + 14.0 / 24 + 7.0 / 1440; // 14:07
    event.phoneId = PhoneId;
    event.pairId = "{P1}";
    event.text = "Copied from the iPhone: a.jpg";
    event.icon = IconReceived;
    sync.OnEvent(event);
    TEvent other = event;
    // The pair id stays that of the phone's pair; the row is still kept from the phone's list, so
    // the device id decides.
    other.phoneId = ComputerId;
    other.text = "for the other device";
    sync.OnEvent(other);
    // Without a device id the event belongs to no single device and shows under both. It sets no
    // icon either; its row gets the warning icon from the error kind.
    TEvent general;
    general.time = event.time;
    general.text = "Larkspan could not listen";
    general.kind = EventError;
    sync.OnEvent(general);
    auto& rows = form.ActivityList->Rows;
    // Waits for all three events in the model, not for two rows, so that the count below proves
    // one was filtered out and not merely late.
    ASSERT_TRUE(Until([&] { return form.Controller().Model().Events.size() == 3; }, 5000));
    ASSERT_EQ(rows.size(), 2u) << "the other device's event is not shown";
    EXPECT_EQ(Utf8(rows[0].Line), "Larkspan could not listen");
    EXPECT_EQ(rows[0].Kind, int(IconWarning));
    EXPECT_EQ(Utf8(rows[1].Line), "Copied from the iPhone: a.jpg");
    EXPECT_EQ(Utf8(rows[1].Detail), "Camera Roll");
    EXPECT_EQ(Utf8(rows[1].Time), "14:07");
    EXPECT_EQ(rows[1].Kind, int(IconReceived));

    // Selecting the other device shows its events.
    form.DeviceList->OnSelect(1);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(Utf8(rows[1].Line), "for the other device");

    // The 501st row drops the oldest.
    for (int i = 0; i < 520; ++i) {
        // These copies share one time, so the order checked below is the order of arrival. With
        // 520 sent and 500 rows kept, "event 20" is the last one left.
        TEvent e = general;
        e.text = "event " + std::to_string(i);
        sync.OnEvent(e);
    }
    ASSERT_TRUE(Until([&] { return Utf8(rows.front().Line) == "event 519"; }, 5000));
    EXPECT_EQ(rows.size(), 500u);
}

// Peer and disk text never acts as layout: a right-to-left override in a
// device's name, a line break in a folder's name and in an event's file
// name show escaped, as the terminal shows them, wherever they appear.
TEST(Presentation, BidiControlsAndLineBreaksFromPeersShowEscaped) {
    TRig rig;
    // The UTF-8 bytes of U+202E, the right-to-left override.
    const std::string rlo = "\xE2\x80\xAE";
    {
        TStore store(rig.DataDir());
        ASSERT_TRUE(store.PutPhone(Device(PhoneId, "Anna" + rlo + "gnp.exe")));
        TPair pair;
        pair.id = "{P1}";
        pair.phone = PhoneId;
        pair.phonePath = "Two\nLines";
        pair.local = rig.Dir / "Camera\nRoll";
        ASSERT_TRUE(store.PutPair(pair));
    }
    TMainForm& form = rig.Make();
    form.Start();
    const QString name = QStringLiteral("Anna\\u202egnp.exe");
    EXPECT_EQ(form.DeviceList->Items.at(0).Title, name);
    EXPECT_EQ(form.DeviceTitle->Caption(), name);
    const Ui::TUiPairList::TCard& card = form.PairList->Cards.at(0);
    EXPECT_EQ(Utf8(card.Title), "Camera\\x0aRoll");
    EXPECT_EQ(Utf8(card.Remote), "Two\\x0aLines");
    TEvent event;
    event.phoneId = PhoneId;
    event.pairId = "{P1}";
    event.text = "Copied from the iPhone: " + rlo + "gnp.exe\nforged line";
    form.Controller().Sync()->OnEvent(event);
    ASSERT_TRUE(Until([&] { return !form.ActivityList->Rows.empty(); }, 5000));
    EXPECT_EQ(Utf8(form.ActivityList->Rows[0].Line),
              "Copied from the iPhone: \\u202egnp.exe\\x0aforged line");
    EXPECT_EQ(Utf8(form.ActivityList->Rows[0].Detail), "Camera\\x0aRoll");
}

// A copy shows its speed and time left in the header and on the card; a
// link that stalls reads "waiting for <device>" after a few seconds without
// a byte, though no report comes (the clock is the test's).
TEST(Presentation, SpeedTimeLeftAndAStalledCopy) {
    TRig rig;
    std::int64_t now = 0;
    rig.Options().Seams.Clock = [&] { return now; };
    // The stalled text has to appear without a new report, so the window must look at the clock by
    // itself; a short interval keeps the waits short.
    rig.Options().Timing.RateRefreshMs = 20;
    {
        TStore store(rig.DataDir());
        ASSERT_TRUE(store.PutPhone(Device(PhoneId, "Anna's iPhone")));
        TPair pair;
        pair.id = "{P1}";
        pair.phone = PhoneId;
        pair.phonePath = "Photos";
        pair.local = rig.Dir / "Photos";
        ASSERT_TRUE(store.PutPair(pair));
    }
    TMainForm& form = rig.Make();
    form.Start();
    TSyncThread& sync = *form.Controller().Sync();
    TPairProgress progress;
    progress.phoneId = PhoneId;
    progress.pairId = "{P1}";
    progress.active = true;
    progress.files = 6;
    progress.totalBytes = 205LL * 1048576 + 2097152;
    progress.name = "IMG_0001.mov";
    // Each report is seen (on the window's thread) at the time it was sent.
    const auto report = [&](std::int64_t ms, std::int64_t done) {
        // The clock is set before the report goes out, and the wait below holds until the model
        // has it. Returning earlier would let the next call move the clock first, and both reports
        // could be seen at the same time.
        now = ms;
        progress.doneBytes = done;
        sync.OnProgress(progress);
        const auto& model = form.Controller().Model().Progress;
        ASSERT_TRUE(
            Until([&] { return model.count("{P1}") && model.at("{P1}").doneBytes == done; }, 5000));
    };
    // A speed needs two points; this one with no bytes is the start of the measurement.
    report(0, 0);
    report(2000, 4194304); // 2 MB/s
    // The total is 207 MB and 4 MB are done, which leaves 203 MB.
    const std::string header = "Connected \u00B7 copying 1 of 6 files, 203 MB left \u00B7 ";
    // 4194304 bytes in 2000 ms are 2.0 MB/s; 203 MB at that speed take about 101 s, shown as 2
    // minutes.
    ASSERT_TRUE(Until(
        [&] { return Utf8(form.DeviceInfo->Caption()) == header + "2.0 MB/s, about 2 min left"; },
        5000))
        << Utf8(form.DeviceInfo->Caption());
    EXPECT_EQ(Utf8(form.PairList->Cards.at(0).ProgressText),
              "2.0 MB/s, about 2 min left \u00B7 IMG_0001.mov");
    // The link stalls: no more reports, and 5 s later it says so.
    now = 7500;
    // The last bytes came at 2000, so the clock now stands 5500 ms later, past the 5 s limit. The
    // amount left stays the same, as nothing was copied.
    ASSERT_TRUE(Until(
        [&] { return Utf8(form.DeviceInfo->Caption()) == header + "waiting for Anna's iPhone"; },
        5000))
        << Utf8(form.DeviceInfo->Caption());
    EXPECT_EQ(Utf8(form.PairList->Cards.at(0).ProgressText),
              "waiting for Anna's iPhone \u00B7 IMG_0001.mov");
    // Bytes again: the speed is back.
    report(8000, 5242880);
    // Only the end of the waiting text is checked, so the test does not depend on how the speed is
    // averaged over the stall.
    EXPECT_EQ(Utf8(form.DeviceInfo->Caption()).find("waiting"), std::string::npos);
    progress.active = false;
    sync.OnProgress(progress);
    ASSERT_TRUE(Until([&] { return form.PairList->Cards.at(0).State != 1; }, 5000));
}

} // namespace
} // namespace Ls::Test
