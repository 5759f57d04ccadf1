// The built program chooses its view: without a display it runs headless and
// says so in one line; on a display (a private Xvfb server) it opens its
// window, a second start with the same data folder hands over to it and
// exits 0, and SIGTERM ends it cleanly, window and all.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "app/HeadlessSupport.h"
#include "app/XvfbSupport.h"
#include "support/LsTempDir.h"

namespace Ls::Test {
namespace {

TEST(WindowProgram, WithoutADisplayItRunsHeadlessAndSaysSo) {
    TTempDir home;
    TChild program({"/data=" + (home / "data")}, home.Path, false);
    EXPECT_EQ(program.WaitLineStarting("No display", Long),
              "No display (DISPLAY and WAYLAND_DISPLAY are unset): running headless.");
    EXPECT_NE(program.WaitLineStarting("Larkspan ", Long), "");
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitExit(Long), 0);
}

// DISPLAY names a display that nobody serves (a forwarded display that went
// away): the program runs headless and says so, instead of ending where the
// toolkit cannot open the display.
TEST(WindowProgram, WithADisplayThatDoesNotAnswerItRunsHeadlessAndSaysSo) {
    TTempDir home;
    const std::string display = FreeDisplay(99);
    TChild program({"/data=" + (home / "data")}, home.Path, false, {"DISPLAY=" + display});
    EXPECT_EQ(program.WaitLineStarting("No display", Long),
              "No display answers (DISPLAY=" + display + "): running headless.");
    EXPECT_NE(program.WaitLineStarting("Peer server on port ", Long), "");
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitExit(Long), 0);
}

TEST(WindowProgram, OnADisplayTheWindowOpensAndASecondStartBringsItForward) {
    if (!XvfbInstalled()) GTEST_SKIP() << "Xvfb and xdotool come with scripts/install-deps";
    TTempDir home;
    const std::string display = FreeDisplay(140 + getpid() % 200);
    const TXvfb server(display);
    ASSERT_TRUE(WaitFor([&] { return DisplayUp(display); }, Long)) << "Xvfb is up";
    const std::vector<std::string> env = {"DISPLAY=" + display,
                                          "XDG_CONFIG_HOME=" + (home / "config"),
                                          "XDG_RUNTIME_DIR=" + home.Path};
    const std::string data = "/data=" + (home / "data");

    TChild first({data}, home.Path, false, env);
    ASSERT_TRUE(WaitFor([&] { return VisibleWindows(display) == 1; }, Long))
        << testing::PrintToString(first.Lines());
    for (const std::string& line : first.Lines()) {
        EXPECT_EQ(line.find("headless"), std::string::npos);
    }

    // The second start hands over to the running window (which comes
    // forward: the window tests follow that part) and leaves; no second
    // window opens.
    TChild second({data}, home.Path, false, env);
    EXPECT_EQ(second.WaitExit(Long), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(VisibleWindows(display), 1);

    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitExit(Long), 0);
    EXPECT_EQ(VisibleWindows(display), 0);
}

} // namespace
} // namespace Ls::Test
