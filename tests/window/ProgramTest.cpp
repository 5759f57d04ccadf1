// The built program on a private X server without a window manager and
// without a tray host: Ctrl+Q, typed as a user types it, ends it with exit
// code 0 (closing the window only minimises it there).

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/LsTempDir.h"

namespace Ls::Test {
namespace {

namespace fs = std::filesystem;

// A child process with its own environment; killed if it still runs when
// the object goes. Does not capture output.
class TProcess {
public:
    TProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& env) {
        FPid = fork();
        if (FPid != 0) return;
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ~TProcess() {
        if (FPid <= 0 || FDone) return;
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    // The exit code, or -1 when it did not end within ms (or was signalled).
    int WaitExit(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(FPid, &status, WNOHANG) == FPid) {
                FDone = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

private:
    pid_t FPid = -1;
    bool FDone = false;
};

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

bool WaitFor(const std::function<bool()>& pred, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

TEST(Program, CtrlQEndsTheProgramWithoutATray) {
    if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xdotool")) {
        GTEST_SKIP() << "Xvfb and xdotool come with scripts/install-deps";
    }
    TTempDir home;
    int number = 360 + getpid() % 200;
    while (fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) ++number;
    const std::string display = ":" + std::to_string(number);
    TProcess server({"/usr/bin/Xvfb", display, "-screen", "0", "1280x900x24", "-nolisten", "tcp",
                     "-noreset"},
                    {});
    const std::string x = "DISPLAY=" + display + " ";
    ASSERT_TRUE(WaitFor([&] { return std::system((x + "xdotool getmouselocation >/dev/null 2>&1").c_str()) == 0; },
                        30000));

    const std::string program = std::string(LS_BINARY_DIR) + "/larkspan";
    TProcess larkspan({program, "/data=" + (home / "data"), "/theme=light"},
                      {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "XDG_CONFIG_HOME=" + (home / "config"),
                       "XDG_RUNTIME_DIR=" + home.Path, "HOME=" + home.Path,
                       "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-bus")});
    std::string window;
    ASSERT_TRUE(WaitFor(
        [&] {
            window = Output(x + "xdotool search --onlyvisible --name '^Larkspan$' 2>/dev/null");
            return !window.empty();
        },
        30000));
    window = window.substr(0, window.find('\n'));
    EXPECT_EQ(larkspan.WaitExit(500), -1) << "it runs";
    // The keys go where the focus is, as a user's do.
    std::system((x + "xdotool windowfocus --sync " + window + " 2>/dev/null").c_str());
    std::system((x + "xdotool key --clearmodifiers ctrl+q 2>/dev/null").c_str());
    EXPECT_EQ(larkspan.WaitExit(30000), 0);
}

} // namespace
} // namespace Ls::Test
