// The built program on a private X server: without a window manager and
// without a tray host, Ctrl+Q, typed as a user types it, ends it with exit
// code 0 (closing the window only minimises it there); with a window
// manager that drops the first map request (as one still starting may),
// the window still comes onto the screen.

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

#include <memory>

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

// A private X server and the program on it, with a data folder of its own.
class Program : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xdotool")) {
            GTEST_SKIP() << "Xvfb and xdotool come with scripts/install-deps";
        }
        // The server picks a free display itself and names it on a pipe:
        // tests that start servers at once never share one.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        Server = std::make_unique<TProcess>(
            std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]),
                                     "-screen", "0", "1280x900x24", "-nolisten", "tcp", "-noreset"},
            std::vector<std::string>{});
        close(fds[1]);
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb named no display";
        Display = ":" + number;
        ASSERT_TRUE(
            WaitFor([&] { return Run("xdotool getmouselocation >/dev/null 2>&1") == 0; }, 30000));
    }

    [[nodiscard]] int Run(const std::string& command) const {
        return std::system(("DISPLAY=" + Display + " " + command).c_str());
    }
    // The visible window titled "Larkspan", or empty.
    [[nodiscard]] std::string Window() const {
        const std::string found = Output(
            "DISPLAY=" + Display + " xdotool search --onlyvisible --name '^Larkspan$' 2>/dev/null");
        return found.substr(0, found.find('\n'));
    }
    void StartProgram() {
        Larkspan = std::make_unique<TProcess>(
            std::vector<std::string>{std::string(LS_BINARY_DIR) + "/larkspan",
                                     "/data=" + (Home / "data"), "/theme=light"},
            std::vector<std::string>{"DISPLAY=" + Display, "QT_QPA_PLATFORM=xcb",
                                     "XDG_CONFIG_HOME=" + (Home / "config"),
                                     "XDG_RUNTIME_DIR=" + Home.Path, "HOME=" + Home.Path,
                                     "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (Home / "no-bus")});
    }

    TTempDir Home;
    std::string Display;
    std::unique_ptr<TProcess> Server;
    std::unique_ptr<TProcess> Larkspan;
};

TEST_F(Program, CtrlQEndsTheProgramWithoutATray) {
    StartProgram();
    std::string window;
    ASSERT_TRUE(WaitFor([&] { return !(window = Window()).empty(); }, 30000));
    EXPECT_EQ(Larkspan->WaitExit(500), -1) << "it runs";
    // The keys go where the focus is, as a user's do.
    (void)Run("xdotool windowfocus --sync " + window + " 2>/dev/null");
    (void)Run("xdotool key --clearmodifiers ctrl+q 2>/dev/null");
    EXPECT_EQ(Larkspan->WaitExit(30000), 0);
}

TEST_F(Program, TheWindowShowsThoughTheWindowManagerDroppedItsFirstMap) {
    // The window manager holds the redirect before the program starts; its
    // output tells when it dropped and when it mapped.
    const std::string log = Home / "wm.log";
    TProcess wm({"/bin/sh", "-c", "exec " LS_FAKE_WM " >" + log}, {"DISPLAY=" + Display});
    ASSERT_TRUE(WaitFor([&] { return Output("cat " + log).starts_with("ready"); }, 30000));
    StartProgram();
    EXPECT_TRUE(WaitFor([&] { return !Window().empty(); }, 30000)) << Output("cat " + log);
    const std::string said = Output("cat " + log);
    EXPECT_NE(said.find("dropped "), std::string::npos) << said;
    EXPECT_NE(said.find("mapped "), std::string::npos) << said;
}

// Whether the program's tray icon sits docked in a tray host: a window of
// the program's class inside another window (the top-level ones are not).
bool Docked(const std::string& tree) {
    std::size_t at = 0;
    while ((at = tree.find("(\"larkspan\" \"Larkspan\")", at)) != std::string::npos) {
        const std::size_t line = tree.rfind('\n', at) + 1;
        const std::size_t indent = tree.find_first_not_of(' ', line) - line;
        if (indent > 5) return true;
        ++at;
    }
    return false;
}

// A tray host that starts after the program (a panel at login) gets the
// icon, on the real X tray protocol. The window tests follow the same with
// a tray that comes much later, on a shortened check interval.
TEST_F(Program, ATrayHostStartedAfterTheProgramGetsTheIcon) {
    if (!fs::exists("/usr/bin/trayer")) GTEST_SKIP() << "trayer comes with scripts/install-deps";
    StartProgram();
    ASSERT_TRUE(WaitFor([&] { return !Window().empty(); }, 30000));
    const auto tree = [&] {
        return Output("DISPLAY=" + Display + " xwininfo -root -tree 2>/dev/null");
    };
    EXPECT_FALSE(Docked(tree())) << "no tray yet";
    std::this_thread::sleep_for(std::chrono::seconds(3));
    TProcess tray({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                   "--height", "24"},
                  {"DISPLAY=" + Display});
    EXPECT_TRUE(WaitFor([&] { return Docked(tree()); }, 30000)) << tree();
}

} // namespace
} // namespace Ls::Test
