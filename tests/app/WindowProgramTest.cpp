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

// The visible top-level windows titled "Larkspan" on a display.
int VisibleWindows(const std::string& display) {
    const std::string command =
        "DISPLAY=" + display + " xdotool search --onlyvisible --name '^Larkspan$' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    int count = 0;
    char line[128];
    while (fgets(line, sizeof line, pipe)) ++count;
    pclose(pipe);
    return count;
}

// A private X server for the test, ended when the object goes.
class TXvfb {
public:
    explicit TXvfb(const std::string& display) {
        FPid = fork();
        if (FPid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            // -noreset: by default the server resets when its last client
            // leaves, and a program that connects during the reset fails.
            execl("/usr/bin/Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1280x900x24",
                  "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~TXvfb() {
        if (FPid <= 0) return;
        kill(FPid, SIGTERM);
        int status = 0;
        waitpid(FPid, &status, 0);
    }
    TXvfb(const TXvfb&) = delete;
    TXvfb& operator=(const TXvfb&) = delete;

private:
    pid_t FPid = -1;
};

bool DisplayUp(const std::string& display) {
    const std::string command = "DISPLAY=" + display + " xdotool getmouselocation >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

TEST(WindowProgram, OnADisplayTheWindowOpensAndASecondStartBringsItForward) {
    if (!std::filesystem::exists("/usr/bin/Xvfb") || !std::filesystem::exists("/usr/bin/xdotool")) {
        GTEST_SKIP() << "Xvfb and xdotool come with scripts/install-deps";
    }
    TTempDir home;
    int number = 140 + getpid() % 200;
    while (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) ++number;
    const std::string display = ":" + std::to_string(number);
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
