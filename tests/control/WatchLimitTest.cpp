// A pair's folder with more folders than the limit of folder watches allows
// (a limit given to the sync thread at construction stands in for the
// system's): it is said once in the run, with the fix, and the pair still
// syncs, its folder listed on each run instead of watched.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/control/LsController.h"
#include "control/ControlTestSupport.h"
#include "sync/SyncTestUtil.h"

namespace Ls::Test {
namespace {

namespace fs = std::filesystem;

TEST(WatchLimit, ItIsSaidOnceARunAndThePairStillSyncs) {
    TTempDir dir;
    auto phone = LinkedPhone(dir / "data", dir / "phone", dir / "phonestate");
    fs::create_directories(dir / "phone/Photos");
    for (const char* folder : {"a", "b", "c/d"}) fs::create_directories(dir / ("local/" + std::string(folder)));
    TControlOptions options = Options(dir);
    options.TestPair = "Photos|" + (dir / "local");
    options.SyncTiming.CycleWaitMs = 100;
    options.SyncTiming.QuietMs = 50;
    options.SyncTiming.QuietStepMs = 10;
    options.SyncTiming.WatchLimit = 2;
    TViewLoop view;
    TAppController controller(options, view.Queue());
    std::vector<TEvent> said;
    controller.OnEvent = [&](const TEvent& event) {
        if (event.text.find("fs.inotify.max_user_watches") != std::string::npos) {
            said.push_back(event);
        }
    };
    controller.Start();
    ASSERT_TRUE(view.PumpUntil([&] { return phone->Handshakes() >= 4; }));
    ASSERT_EQ(said.size(), 1u) << "once a run, however many cycles";
    EXPECT_EQ(said[0].kind, EventWarning);
    EXPECT_TRUE(said[0].phoneId.empty()) << "shown whichever device is selected";
    EXPECT_TRUE(said[0].text.starts_with("Changes in " + (dir / "local") + " cannot be watched"))
        << said[0].text;
    EXPECT_NE(said[0].text.find("sudo sysctl fs.inotify.max_user_watches="), std::string::npos);

    // Unwatched, the folder is listed on each run: a new file here still goes.
    WriteText(dir / "local/c/d/new.txt", "made here");
    EXPECT_TRUE(view.PumpUntil([&] { return ReadText(dir / "phone/Photos/c/d/new.txt") == "made here"; }));
    EXPECT_EQ(said.size(), 1u);
    controller.StopSync();
    controller.Finish();
}

} // namespace
} // namespace Ls::Test
