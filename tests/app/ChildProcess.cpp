#include "app/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace Ls::Test {

std::string ProgramPath() { return std::string(LS_BINARY_DIR) + "/larkspan"; }

std::string WithoutStamp(const std::string& line) {
    // "YYYY-MM-DD HH:MM:SS "
    static const std::string form = "dddd-dd-dd dd:dd:dd ";
    if (line.size() < form.size()) return line;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (form[i] == 'd' ? !digit : line[i] != form[i]) return line;
    }
    return line.substr(form.size());
}

TChild::TChild(const std::vector<std::string>& arguments, const std::string& home, bool terminal,
               const std::vector<std::string>& extraEnvironment,
               const std::vector<std::string>& wrapper) {
    std::vector<std::string> env = {"HOME=" + home, "XDG_DATA_HOME=" + home + "/.local/share",
                                    "PATH=/usr/bin:/bin", "TZ=UTC", "LANG=C.UTF-8"};
    env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
    // A sanitized build's settings (its suppressions of leaks inside system
    // libraries among them) hold for the program as for the test.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> argv;
    const std::string program = ProgramPath();
    for (const std::string& w : wrapper) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int pipes[2] = {-1, -1};
    if (terminal) {
        FPid = forkpty(&FOut, nullptr, nullptr, nullptr);
    } else {
        if (pipe(pipes) != 0) return;
        FPid = fork();
        if (FPid == 0) {
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            dup2(pipes[1], 1);
            dup2(pipes[1], 2);
            close(pipes[0]);
            close(pipes[1]);
        }
        FOut = pipes[0];
    }
    if (FPid == 0) {
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (!terminal) close(pipes[1]);
    FReader = std::thread([this] { Read(); });
}

TChild::~TChild() {
    if (FPid > 0 && !FExited) {
        kill(FPid, SIGKILL);
        (void)WaitExit(5000);
    }
    if (FReader.joinable()) FReader.join(); // ends with the child's side of the output
    if (FOut >= 0) close(FOut);
}

void TChild::Read() {
    char buffer[4096];
    for (;;) {
        pollfd p{FOut, POLLIN, 0};
        const int ready = poll(&p, 1, 100);
        if (ready < 0) return;
        if (ready == 0) {
            std::lock_guard lock(FLock);
            if (FExited) return;
            continue;
        }
        const ssize_t got = read(FOut, buffer, sizeof buffer);
        if (got <= 0) return; // the child closed its side (a pty reports EIO)
        std::lock_guard lock(FLock);
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                FRawLines.push_back(FPartial);
                FLines.push_back(WithoutStamp(FPartial));
                FPartial.clear();
            } else if (buffer[i] != '\r') {
                FPartial.push_back(buffer[i]);
            }
        }
    }
}

std::string TChild::WaitLine(const std::function<bool(const std::string&)>& pred, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        {
            std::lock_guard lock(FLock);
            for (const std::string& line : FLines) {
                if (pred(line)) return line;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return {};
}

std::string TChild::WaitLineStarting(const std::string& start, int ms) {
    return WaitLine([&](const std::string& line) { return line.rfind(start, 0) == 0; }, ms);
}

std::string TChild::WaitLineContaining(const std::string& part, int ms) {
    return WaitLine([&](const std::string& line) { return line.find(part) != std::string::npos; },
                    ms);
}

std::vector<std::string> TChild::Lines() {
    std::lock_guard lock(FLock);
    return FLines;
}

std::vector<std::string> TChild::RawLines() {
    std::lock_guard lock(FLock);
    return FRawLines;
}

void TChild::Type(const std::string& line) {
    const std::string text = line + "\n";
    (void)!write(FOut, text.data(), text.size());
}

void TChild::Signal(int signal) {
    if (FPid > 0 && !FExited) kill(FPid, signal);
}

int TChild::WaitExit(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!FExited) {
        int status = 0;
        const pid_t done = waitpid(FPid, &status, WNOHANG);
        if (done == FPid) {
            std::lock_guard lock(FLock);
            FExited = true;
            FStatus = status;
            break;
        }
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : -1;
}

int TChild::WaitExitAndOutput(int ms) {
    const int code = WaitExit(ms);
    if (FExited && FReader.joinable()) FReader.join(); // reads up to the end of the output
    return code;
}

} // namespace Ls::Test
