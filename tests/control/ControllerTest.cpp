// The controller in process, without Qt and without a terminal: what it does
// with the persisted state at construction, the server-status rule, the
// commands on devices and pairs, "Start at login", the update offer through
// a fake update service, and the end of the run with its order and limits.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include "app/control/LsAutostart.h"
#include "app/control/LsController.h"
#include "control/ControlTestSupport.h"

namespace Ls::Test {
namespace {

namespace fs = std::filesystem;

TPhone Device(const std::string& id, bool computer = false) {
    TPhone device;
    device.id = id;
    device.name = computer ? "Studio" : "Anna's iPhone";
    device.key = TBytes(32, 7);
    device.isComputer = computer;
    return device;
}

class Controller : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(Dir.Path.empty()); }

    // A store holding a phone with one pair and a pairless computer.
    void Seed() {
        TStore store(Dir / "data");
        ASSERT_TRUE(store.PutPhone(Device("phone")));
        ASSERT_TRUE(store.PutPhone(Device("pc", true)));
        TPair pair;
        pair.id = "{P1}";
        pair.phone = "phone";
        pair.phonePath = "Photos";
        pair.local = Dir / "photos";
        ASSERT_TRUE(store.PutPair(pair));
        fs::create_directories(Dir / "photos");
    }

    TTempDir Dir;
    TViewLoop View;
};

TEST_F(Controller, FirstRunWritesTheAutostartEntryOnlyWithoutADataSwitch) {
    for (const bool dataSwitch : {false, true}) {
        SCOPED_TRACE(dataSwitch ? "with /data=" : "default data folder");
        TControlOptions options = Options(Dir, dataSwitch ? "own" : "default");
        options.DataSwitch = dataSwitch;
        options.FirstRunAutostart = true;
        {
            TAppController controller(options, View.Queue());
            EXPECT_TRUE(controller.FirstRun());
            EXPECT_EQ(controller.Autostart(), !dataSwitch);
        }
        if (dataSwitch) continue;
        const std::string entry = ReadAll(options.AutostartFile);
        EXPECT_NE(entry.find("\nExec=\"/opt/Larkspan/bin/larkspan\" /autostart\n"),
                  std::string::npos)
            << entry;
        // Not the first run any more: a user who turned it off keeps it off.
        std::string error;
        {
            TAppController again(options, View.Queue());
            EXPECT_FALSE(again.FirstRun());
            ASSERT_TRUE(again.SetAutostart(false, error)) << error;
        }
        TAppController third(options, View.Queue());
        EXPECT_FALSE(third.Autostart());
    }
}

TEST(Autostart, ExecQuotesThePathAsTheDesktopEntryRulesWant) {
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/larkspan", "Exec=\"/usr/bin/larkspan\" /autostart"},
        {"/home/a/My Apps/larkspan", "Exec=\"/home/a/My Apps/larkspan\" /autostart"},
        // reserved inside quotes: escaped, and the backslash escaped again
        {"/x/\"q\"/$HOME/`id`/50%",
         "Exec=\"/x/\\\\\"q\\\\\"/\\\\$HOME/\\\\`id\\\\`/50%%\" /autostart"},
    };
    for (const auto& [path, line] : cases) {
        EXPECT_NE(AutostartEntry(path).find("\n" + line + "\n"), std::string::npos)
            << AutostartEntry(path);
    }
    EXPECT_EQ(AutostartFile("/home/a", ""), "/home/a/.config/autostart/larkspan.desktop");
    EXPECT_EQ(AutostartFile("/home/a", "/cfg"), "/cfg/autostart/larkspan.desktop");
    EXPECT_EQ(AutostartFile("/home/a", "relative"), "/home/a/.config/autostart/larkspan.desktop");
}

TEST_F(Controller, TestPairIsAddedForEveryLinkedDeviceOnce) {
    ASSERT_NO_FATAL_FAILURE(Seed());
    TControlOptions options = Options(Dir);
    options.TestPair = "Camera|" + (Dir / "test");
    {
        TAppController controller(options, View.Queue());
        EXPECT_FALSE(controller.FirstRun());
        EXPECT_EQ(controller.Store().Pairs().size(), 3u);
        EXPECT_TRUE(fs::is_directory(Dir / "test"));
    }
    TAppController again(options, View.Queue());
    EXPECT_EQ(again.Store().Pairs().size(), 3u) << "no second pair with the same folder";
}

// A server's status for a device with pairs is ignored; for one without
// pairs it is taken, and the view hears of it.
TEST_F(Controller, ServerStatusIsIgnoredForADeviceWithPairs) {
    ASSERT_NO_FATAL_FAILURE(Seed());
    TAppController controller(Options(Dir), View.Queue());
    std::vector<std::string> told;
    controller.OnDeviceState = [&](const std::string& id, const std::string& text) {
        told.push_back(id + ": " + text);
    };
    controller.Start();
    controller.Server().OnStatus("phone", "Synced at 09:05");
    controller.Server().OnStatus("pc", "Synced at 09:05");
    View.Pump();
    const auto& states = controller.Model().PhoneStates;
    // The sync thread may have reported the phone meanwhile; the server's text never counts.
    EXPECT_TRUE(states.count("phone") == 0 || states.at("phone") != "Synced at 09:05");
    EXPECT_EQ(controller.Model().PhoneStates.at("pc"), "Synced at 09:05");
    EXPECT_NE(std::find(told.begin(), told.end(), "pc: Synced at 09:05"), told.end());
    EXPECT_EQ(std::find(told.begin(), told.end(), "phone: Synced at 09:05"), told.end());
    EXPECT_EQ(controller.DeviceStateOf("pc").ShortText, "Synced at 09:05");
    controller.StopSync();
    controller.Finish();
}

TEST_F(Controller, SyncAndServerReportsReachTheModelOnTheViewThread) {
    ASSERT_NO_FATAL_FAILURE(Seed());
    TAppController controller(Options(Dir), View.Queue());
    std::vector<TEvent> events;
    controller.OnEvent = [&](const TEvent& event) { events.push_back(event); };
    controller.Start();
    TSyncThread& sync = *controller.Sync();
    TEvent event;
    event.text = "Copied from the iPhone: a.jpg";
    sync.OnEvent(event);
    TPairState state;
    state.status = "Synced at 10:00";
    state.pendingDeletes = 4;
    sync.OnPairState("{P1}", state);
    TPairProgress progress;
    progress.phoneId = "phone";
    progress.pairId = "{P1}";
    progress.active = true;
    progress.files = 3;
    sync.OnProgress(progress);
    EXPECT_TRUE(controller.Model().Events.empty()) << "nothing changes before the view runs it";
    View.Pump();
    ASSERT_EQ(controller.Model().Events.size(), 1u);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(controller.Model().PairStates.at("{P1}").pendingDeletes, 4);
    EXPECT_EQ(controller.DeviceStateOf("phone").ShortText, "Syncing 1 of 3");
    progress.active = false;
    sync.OnProgress(progress);
    View.Pump();
    EXPECT_TRUE(controller.Model().Progress.empty());
    controller.StopSync();
    controller.Finish();
}

TEST_F(Controller, CommandsOnPairsAndDevices) {
    ASSERT_NO_FATAL_FAILURE(Seed());
    TAppController controller(Options(Dir), View.Queue());
    std::string error;

    // Adding: the checks speak; a good pair is stored.
    fs::create_directories(Dir / "music");
    EXPECT_FALSE(controller.AddPair({"phone", "Music", "", 0, Dir / "nothing"}, error));
    EXPECT_EQ(error, "Choose an existing folder on this computer.");
    EXPECT_FALSE(controller.AddPair({"phone", "Music", "", 0, Dir / "photos/"}, error));
    EXPECT_EQ(error, "This folder is already in a pair with this iPhone.");
    EXPECT_FALSE(controller.AddPair({"gone", "Music", "", 0, Dir / "music"}, error));
    ASSERT_TRUE(controller.AddPair({"phone", "Music", "Music", 42, Dir / "music/"}, error))
        << error;
    std::vector<TPair> pairs = controller.Store().Pairs();
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[1].local, Dir / "music");
    EXPECT_EQ(pairs[1].phoneFolder, 42);
    EXPECT_EQ(pairs[1].id.size(), 38u) << pairs[1].id;

    // Allowing deletions needs held deletions.
    EXPECT_FALSE(controller.AllowDeletes("{P1}"));
    TPairState held;
    held.pendingDeletes = 7;
    controller.Start();
    controller.Sync()->OnPairState("{P1}", held);
    View.Pump();
    EXPECT_TRUE(controller.AllowDeletes("{P1}"));
    for (const TPair& pair : controller.Store().Pairs()) {
        if (pair.id == "{P1}") {
            EXPECT_EQ(pair.allowDeletes, 7);
        }
    }

    // Renaming to the device's own title removes the custom name.
    EXPECT_TRUE(controller.RenameDevice("phone", " Work phone "));
    TPhone phone;
    ASSERT_TRUE(controller.Store().FindPhone("phone", phone));
    EXPECT_EQ(phone.custom, "Work phone");
    EXPECT_TRUE(controller.RenameDevice("phone", "Anna's iPhone"));
    ASSERT_TRUE(controller.Store().FindPhone("phone", phone));
    EXPECT_EQ(phone.custom, "");

    // Removing a pair forgets its state; unlinking takes the device's pairs along.
    EXPECT_TRUE(controller.RemovePair("{P1}"));
    EXPECT_EQ(controller.Model().PairStates.count("{P1}"), 0u);
    EXPECT_FALSE(controller.RemovePair("{P1}"));
    EXPECT_TRUE(controller.Unlink("phone"));
    EXPECT_FALSE(controller.Store().FindPhone("phone", phone));
    EXPECT_TRUE(controller.Store().Pairs().empty());
    EXPECT_FALSE(controller.Unlink("phone"));

    // A linked device's Activity line.
    const TEvent linked = controller.Linked("pc", "Studio", true);
    EXPECT_EQ(linked.text, "Linked with Studio. Now add a folder pair.");
    EXPECT_EQ(controller.Model().Events.front().phoneId, "pc");
    controller.StopSync();
    controller.Finish();
}

// The update offer, driven through a fake update service.
TEST_F(Controller, UpdateOfferSnoozeDownloadCancelAndInstall) {
    struct TFake {
        std::mutex Lock;
        TRelease Release;
        std::string DownloadError;
        std::atomic<bool> HoldDownload{false};
        std::atomic<int> Installed{0};
    };
    auto fake = std::make_shared<TFake>();
    TControlSeams seams;
    seams.Update.Check = [fake](TRelease& release, std::string&) {
        std::lock_guard guard(fake->Lock);
        release = fake->Release;
        return true;
    };
    seams.Update.Download = [fake](const TRelease&, const TDownloadProgress& progress,
                                   const std::atomic<bool>& cancel, std::string& error) {
        progress(50, 100);
        while (fake->HoldDownload && !cancel) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard guard(fake->Lock);
        error = fake->DownloadError;
        return error.empty() && !cancel ? std::string("/tmp/installer.run") : std::string();
    };
    seams.Update.Install = [fake](const std::string&, std::string&) {
        ++fake->Installed;
        return true;
    };
    TAppController controller(Options(Dir), View.Queue(), seams);
    int changes = 0, endings = 0;
    controller.OnUpdateChanged = [&] { ++changes; };
    controller.OnEnding = [&] { ++endings; };
    const TUpdateModel& update = controller.Model().Update;

    // The first tick only arms the timer; the next one checks.
    EXPECT_EQ(controller.UpdateTimerTick(), 15000);
    fake->Release.version = "0.0.1"; // older than this build: ignored
    EXPECT_EQ(controller.UpdateTimerTick(), 86400000);
    View.PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(update.Release.version.empty());

    fake->Release.version = "99.0";
    controller.CheckUpdate();
    ASSERT_TRUE(View.PumpUntil([&] { return !update.Release.version.empty(); }));
    EXPECT_EQ(update.State, TUpdateState::Offered);
    controller.SnoozeUpdate();
    EXPECT_FALSE(UpdateCardVisible(update, 0 + update.SnoozedUntilMs - 1));

    // Download cancelled: back to the offer, and the job's late report is dropped.
    fake->HoldDownload = true;
    controller.UpdatePressed();
    EXPECT_EQ(update.State, TUpdateState::Downloading);
    ASSERT_TRUE(View.PumpUntil([&] { return update.Percent == 50; }));
    controller.UpdatePressed();
    EXPECT_EQ(update.State, TUpdateState::Offered);
    View.PumpUntil([] { return false; }, 200);
    EXPECT_EQ(update.State, TUpdateState::Offered);

    // A failed download: state 3 with the reason.
    fake->HoldDownload = false;
    fake->DownloadError = "No connection to updates.larkspan.app.";
    controller.StartUpdate();
    ASSERT_TRUE(View.PumpUntil([&] { return update.State == TUpdateState::Failed; }));
    EXPECT_EQ(UpdateFailedText(update.Error), "Check your internet connection.");

    // Try again: verified, installer started, the program is to end.
    fake->DownloadError.clear();
    controller.UpdatePressed();
    ASSERT_TRUE(View.PumpUntil([&] { return endings == 1; }));
    EXPECT_EQ(fake->Installed.load(), 1);
    EXPECT_EQ(update.State, TUpdateState::Installing);
    EXPECT_GT(changes, 5);
}

// A check still running when the controller goes is waited for: it cannot
// be left inside libcurl while the process ends.
TEST_F(Controller, AnUpdateCheckStillRunningIsWaitedForWhenTheControllerGoes) {
    auto ended = std::make_shared<std::atomic<int>>(0);
    TControlSeams seams;
    seams.Update.Check = [ended](TRelease&, std::string& error) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ++*ended;
        error = "Cancelled.";
        return false;
    };
    {
        TAppController controller(Options(Dir), View.Queue(), seams);
        controller.CheckUpdate();
        controller.CheckUpdate(); // the first one dropped, both still running
    }
    EXPECT_EQ(ended->load(), 2);
}

// The end of the run: the server stops first; the sync thread gets its
// time and, when it does not end, more time, and then the process ends.
TEST_F(Controller, EndOfRunStopsInOrderWithinItsLimits) {
    fs::create_directories(Dir / "phone");
    auto phone = LinkedPhone(Dir / "data", Dir / "phone", Dir / "phonestate");
    TControlOptions options = Options(Dir);
    options.TestPair = "|" + (Dir / "local");
    options.Timing.StopSyncWaitMs = 600;
    options.Timing.DestroySyncWaitMs = 400;
    options.Timing.StopStepMs = 50;

    // A view that does not let the sync thread's first report through: the
    // thread cannot end until the test releases it.
    std::mutex gate;
    std::unique_lock closed(gate);
    std::atomic<bool> held{false};
    const TQueueWork queue = [&](std::function<void()> work) {
        held = true;
        std::lock_guard wait(gate);
        work();
    };
    int pumps = 0, exits = 0;
    TControlSeams seams;
    seams.Pump = [&] { ++pumps; };
    seams.HardExit = [&] { ++exits; };
    TAppController controller(options, queue, seams);
    controller.Start();
    ASSERT_TRUE(controller.Server().Running());
    ASSERT_TRUE(WaitFor([&] { return held.load(); })) << "the sync thread reports";

    auto start = std::chrono::steady_clock::now();
    controller.StopSync();
    const auto stopped = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(controller.Server().Running()) << "the server stops first";
    EXPECT_NE(controller.Sync(), nullptr) << "a sync thread that did not end is kept";
    EXPECT_GE(stopped, std::chrono::milliseconds(600));
    EXPECT_LT(stopped, std::chrono::milliseconds(600 + 5000));
    EXPECT_GE(pumps, 5) << "queued view work runs while waiting";

    start = std::chrono::steady_clock::now();
    controller.Finish();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_EQ(exits, 1) << "then the process ends";
    closed.unlock(); // the thread ends once let through
}

TEST_F(Controller, EndOfRunFreesASyncThreadThatEndsInTime) {
    TControlOptions options = Options(Dir);
    int exits = 0;
    TControlSeams seams;
    seams.HardExit = [&] { ++exits; };
    TAppController controller(options, View.Queue(), seams);
    controller.Start();
    controller.StopSync();
    EXPECT_EQ(controller.Sync(), nullptr);
    EXPECT_FALSE(controller.Server().Running());
    controller.Finish();
    EXPECT_EQ(exits, 0);
}

} // namespace
} // namespace Ls::Test
