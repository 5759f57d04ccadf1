#pragma once
// A private X server for the tests of the program's window: started on a
// display number that no other server on this machine holds (/tmp and its
// X sockets are shared with other namespaces), and the windows found on it
// as a user would see them.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace Ls::Test {

// A display number with no server, no lock and no socket: ":N".
inline std::string FreeDisplay(int from) {
    int number = from;
    while (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock") ||
           std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
        ++number;
    }
    return ":" + std::to_string(number);
}

inline bool XvfbInstalled() {
    return std::filesystem::exists("/usr/bin/Xvfb") && std::filesystem::exists("/usr/bin/xdotool");
}

// The visible top-level windows whose title matches the pattern (xdotool's).
inline int VisibleWindows(const std::string& display, const std::string& title = "^Larkspan$") {
    const std::string command = "DISPLAY=" + display + " xdotool search --onlyvisible --name '" +
                                title + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    int count = 0;
    char line[128];
    while (fgets(line, sizeof line, pipe)) ++count;
    pclose(pipe);
    return count;
}

inline bool DisplayUp(const std::string& display) {
    const std::string command = "DISPLAY=" + display + " xdotool getmouselocation >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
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

} // namespace Ls::Test
