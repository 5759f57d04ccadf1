// Desktop notifications from the real window, to a fake notification server
// on a private session bus (a dbus-daemon of the test's own): a held
// deletion, a conflict and a link request each raise exactly one
// notification with its action; invoking "Allow" releases the held
// deletions, "Open folder" opens the conflict's folder; routine copies
// raise none. The tray's tooltip follows the program's state.

#include <QProcess>
#include <QSystemTrayIcon>

#include <future>

#include "app/control/LsPairNeeds.h"
#include "app/window/LsNotify.h"
#include "files/LsPaths.h"
#include "sync/LsSyncTexts.h"
#include "window/WindowTestSupport.h"

namespace Ls::Test {
namespace {

// One notification as the fake server printed it.
struct TShown {
    std::string Id, Summary, Body, Actions;
};

class Notify : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Bus.Address.empty()) << "no private bus";
        ASSERT_TRUE(
            StartFake(Server, LS_FAKE_NOTIFICATIONS, {QString::fromStdString(Bus.Address)}));
        Rig.Options().NotifyBus = Bus.Address;
    }
    void TearDown() override {
        Rig.Form.reset();
        TPrivateBus::Stop(Server);
    }

    // Everything the server printed so far, notifications kept in order.
    void Read() {
        while (Server.canReadLine()) {
            const std::string line = Server.readLine().toStdString();
            if (!line.starts_with("notify ")) continue;
            std::vector<std::string> parts;
            std::size_t start = 7;
            for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos;
                 start = tab + 1) {
                parts.push_back(line.substr(start, tab - start));
            }
            parts.push_back(line.substr(start, line.size() - start - 1));
            if (parts.size() == 4) Shown.push_back({parts[0], parts[1], parts[2], parts[3]});
        }
    }
    bool WaitShown(std::size_t count) {
        return Until(
            [&] {
                Read();
                return Shown.size() >= count;
            },
            10000);
    }
    void Invoke(const std::string& id, const std::string& key) {
        Server.write(("invoke " + id + " " + key + "\n").c_str());
    }
    // Nothing more arrives for a while.
    std::size_t Settled() {
        QTest::qWait(300);
        Read();
        return Shown.size();
    }

    TPrivateBus Bus;
    QProcess Server;
    TRig Rig;
    std::vector<TShown> Shown;
};

const std::string PhoneId(64, 'a');
constexpr const char* PairId = "{P1}";

void SeedPair(TRig& rig) {
    TStore store(rig.DataDir());
    ASSERT_TRUE(store.PutPhone(Device(PhoneId, "Anna's iPhone")));
    TPair pair;
    pair.id = PairId;
    pair.phone = PhoneId;
    pair.phonePath = "Photos";
    pair.local = rig.Dir / "Photos";
    ASSERT_TRUE(store.PutPair(pair));
}

TEST_F(Notify, HeldDeletionsOnceWithAllowWhichReleasesThem) {
    SeedPair(Rig);
    TMainForm& form = Rig.Make();
    form.Start();
    TSyncThread& sync = *form.Controller().Sync();
    TPairState held;
    held.status = HeldStatus(20);
    held.pendingDeletes = 20;
    held.heldDeletes = {"a.jpg", "b.jpg"};
    sync.OnPairState(PairId, held);
    ASSERT_TRUE(WaitShown(1));
    EXPECT_EQ(Shown[0].Summary, "Deletions wait in Photos");
    EXPECT_EQ(Shown[0].Body, "20 files and folders were deleted on one side. Nothing is deleted "
                             "on the other side until you allow it.");
    EXPECT_EQ(Shown[0].Actions, "allow=Allow,default=Open Larkspan");
    // The same hold reported again by the next run is not news.
    sync.OnPairState(PairId, held);
    EXPECT_EQ(Settled(), 1u);
    EXPECT_EQ(Utf8(form.TrayIcon->toolTip()), "Larkspan: a folder pair needs you");

    Invoke(Shown[0].Id, "allow");
    ASSERT_TRUE(Until(
        [&] {
            for (const TPair& p : form.Controller().Store().Pairs()) {
                if (p.id == PairId) return p.allowDeletes == 20;
            }
            return false;
        },
        10000))
        << "the next run carries the 20 deletions over";
    EXPECT_TRUE(Rig.Asked.empty()) << "the notification was the question";

    // Once the hold is over, a new one is news again.
    TPairState synced;
    synced.status = "Synced at 10:00";
    sync.OnPairState(PairId, synced);
    sync.OnPairState(PairId, held);
    ASSERT_TRUE(WaitShown(2));
    EXPECT_EQ(Settled(), 2u);
}

TEST_F(Notify, AConflictOnceWithOpenFolderAndRoutineCopiesNever) {
    SeedPair(Rig);
    TMainForm& form = Rig.Make();
    form.Start();
    TSyncThread& sync = *form.Controller().Sync();
    TEvent copied;
    copied.phoneId = PhoneId;
    copied.pairId = PairId;
    copied.text = CopiedFromText("the iPhone", "2024/a.jpg");
    copied.icon = IconReceived;
    sync.OnEvent(copied);
    TEvent conflict = copied;
    conflict.kind = EventWarning;
    conflict.icon = IconInfo;
    conflict.text =
        ConflictText("2024/notes.txt", "the iPhone", "notes (conflict iPhone 2024-05-01 1014).txt");
    sync.OnEvent(conflict);
    ASSERT_TRUE(WaitShown(1));
    EXPECT_EQ(Settled(), 1u) << "the copy raised none";
    EXPECT_EQ(Shown[0].Summary, "Both versions kept in Photos");
    EXPECT_EQ(Shown[0].Body,
              "\u201C2024/notes.txt\u201D was changed on both sides. Both are kept: the version "
              "from the iPhone is now \u201Cnotes (conflict iPhone 2024-05-01 1014).txt\u201D.");
    EXPECT_EQ(Shown[0].Actions, "open=Open folder");
    Invoke(Shown[0].Id, "open");
    ASSERT_TRUE(Until([&] { return !Rig.Opened.empty(); }, 10000));
    EXPECT_EQ(Rig.Opened[0], Rig.Dir / "Photos/2024");
}

TEST_F(Notify, ALinkRequestOnceWithItsCodeAndPeerTextEscaped) {
    TMainForm& form = Rig.Make();
    form.Start();
    TLinkRequest request;
    request.Name = "<b>Studio</b>\nPC";
    request.Code = "482913";
    TStopEvent cancel;
    auto asked = std::async(std::launch::async, [&] {
        return form.Controller().Server().OnLinkRequest(request, cancel);
    });
    ASSERT_TRUE(WaitShown(1));
    // Markup is escaped for a server that reads it; the line break shows.
    EXPECT_EQ(Shown[0].Summary, "Link with <b>Studio</b>\\x0aPC?");
    EXPECT_EQ(Shown[0].Body, "&lt;b&gt;Studio&lt;/b&gt;\\x0aPC wants to sync folders with this "
                             "computer. Code: 482913");
    EXPECT_EQ(Shown[0].Actions, "default=Show");
    ASSERT_TRUE(Until([&] { return !form.LinkPrompt.isNull(); }));
    cancel.Set();
    EXPECT_FALSE(asked.get());
    EXPECT_EQ(Settled(), 1u);
}

// While the window is in front, the card tells it: no notification, and
// the occurrence counts as told (it is not raised later either).
TEST_F(Notify, NoneWhileTheWindowIsInFront) {
    SeedPair(Rig);
    TMainForm& form = Rig.Make();
    form.Start();
    form.ShowWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 5000));
    TPairState held;
    held.pendingDeletes = 12;
    form.Controller().Sync()->OnPairState(PairId, held);
    ASSERT_TRUE(Until([&] { return form.PairList->Cards.at(0).State == 2; }, 5000));
    form.hide();
    form.Controller().Sync()->OnPairState(PairId, held);
    ASSERT_TRUE(
        Until([&] { return form.Controller().Model().PairStates.count(PairId) == 1; }, 5000));
    EXPECT_EQ(Settled(), 0u);
}

// Without a notification server (no name on the bus) nothing fails.
TEST(NotifyWithoutServer, NothingShowsAndNothingFails) {
    TRig rig;
    rig.Options().NotifyBus = "unix:path=/nonexistent";
    SeedPair(rig);
    TMainForm& form = rig.Make();
    form.Start();
    TPairState held;
    held.pendingDeletes = 12;
    form.Controller().Sync()->OnPairState(PairId, held);
    ASSERT_TRUE(Until([&] { return form.PairList->Cards.at(0).State == 2; }, 5000));
}

TEST(Tray, TheTooltipSaysTheState) {
    struct TCase {
        TTrayState state;
        const char* tip;
    };
    const TCase cases[] = {
        {{}, "Larkspan: synced"},
        {{true, 45, false, false}, "Larkspan: syncing, 45%"},
        {{true, -1, true, true}, "Larkspan: syncing"},
        {{false, -1, true, true}, "Larkspan: a folder pair needs you"},
        {{false, -1, false, true}, "Larkspan: no device in the network"},
        // Paused says so before anything else.
        {{true, 45, true, true, true}, "Larkspan: syncing is paused"},
    };
    for (const TCase& c : cases) EXPECT_EQ(Utf8(TrayToolTip(c.state)), c.tip);
}

TEST(Tray, StateFromProgressNeedsAndOfflineDevices) {
    TRig rig;
    SeedPair(rig);
    TMainForm& form = rig.Make();
    form.Start();
    TSyncThread& sync = *form.Controller().Sync();
    sync.OnPhoneState(PhoneId, PhoneStateText(-3));
    ASSERT_TRUE(Until([&] { return form.TrayState().Offline; }, 5000));
    TPairProgress progress;
    progress.phoneId = PhoneId;
    progress.pairId = PairId;
    progress.active = true;
    progress.files = 4;
    progress.doneBytes = 300;
    progress.totalBytes = 1000;
    sync.OnProgress(progress);
    ASSERT_TRUE(Until([&] { return form.TrayState().Syncing; }, 5000));
    EXPECT_EQ(form.TrayState().Percent, 30);
    EXPECT_EQ(Utf8(form.TrayIcon->toolTip()), "Larkspan: syncing, 30%");
}

} // namespace
} // namespace Ls::Test
