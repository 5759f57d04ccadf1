// The system's own limit of folder watches, met by the real program: run in
// a user namespace of its own whose limit is a few dozen watches, against a
// pair folder with more folders than that. The program says so once, on its
// terminal as an Activity line with the fix, and keeps syncing.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "app/HeadlessSupport.h"
#include "sync/SyncTestUtil.h"

namespace Ls::Test {
namespace {

namespace fs = std::filesystem;

// The program in a user namespace whose limit of inotify watches is limit
// (the kernel keeps that limit per user namespace).
std::vector<std::string> LimitedWatches(int limit) {
    return {"/usr/bin/unshare", "-U", "-r", "/bin/sh", "-c",
            "echo " + std::to_string(limit) +
                " > /proc/sys/user/max_inotify_watches && exec \"$0\" \"$@\""};
}

bool UserNamespacesWork() {
    return std::system("/usr/bin/unshare -U -r /bin/sh -c 'echo 5 > "
                       "/proc/sys/user/max_inotify_watches' >/dev/null 2>&1") == 0;
}

class WatchLimitProgram : public TPhoneProgramTest {};

TEST_F(WatchLimitProgram, TheSystemsLimitIsSaidOnceWithTheFixAndSyncingGoesOn) {
    if (!UserNamespacesWork()) GTEST_SKIP() << "needs user namespaces";
    auto phone = StartPhone();
    ASSERT_NO_FATAL_FAILURE(LinkBeforeStart(*phone));
    for (int i = 0; i < 40; ++i) fs::create_directories(Local + "/folder" + std::to_string(i));
    TChild program({"/headless", "/data=" + Data, "/testpair=Photos|" + Local}, Home, false, {},
                   LimitedWatches(20));
    const std::string said = program.WaitLineContaining("fs.inotify.max_user_watches", Long);
    EXPECT_TRUE(said.starts_with("Activity (warning): Changes in " + Local +
                                 " cannot be watched: the system's limit of folder watches is "
                                 "reached."))
        << said;
    // It syncs on, unwatched: a file made here goes to the phone (woken,
    // as nothing watches the folder and a phone's cycle is 15 s).
    const auto syncNow = [&] {
        TChild command({"/syncnow", "/data=" + Data}, Home, false);
        return command.WaitExitAndOutput(Long) == 0;
    };
    WriteText(Local + "/folder7/here.txt", "made here");
    ASSERT_TRUE(syncNow());
    EXPECT_TRUE(WaitFor(
        [&] { return ReadText(PhoneRoot + "/Photos/folder7/here.txt") == "made here"; }, Long));
    for (int cycle = 0; cycle < 2; ++cycle) {
        const int handshakes = phone->Handshakes();
        ASSERT_TRUE(syncNow());
        EXPECT_TRUE(WaitFor([&] { return phone->Handshakes() > handshakes; }, Long));
    }
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitExitAndOutput(Long), 0);
    int lines = 0;
    for (const std::string& line : program.Lines()) {
        if (line.find("fs.inotify.max_user_watches") != std::string::npos) ++lines;
    }
    EXPECT_EQ(lines, 1) << "once a run";
}

} // namespace
} // namespace Ls::Test
