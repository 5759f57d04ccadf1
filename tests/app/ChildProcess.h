#pragma once
// The built program as a child process: started with arguments and a clean
// environment, its output read line by line (from a pipe, or from a pseudo
// terminal that is also its standard input), signalled and awaited. Every
// wait has a bound.

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Ls::Test {

class TChild {
public:
    // terminal: standard input and output are a pseudo terminal; otherwise
    // standard input is /dev/null and output a pipe. home is HOME for it;
    // extraEnvironment ("NAME=value") is added to its clean environment.
    // wrapper, when given, is the command (its path first) that the program
    // and its arguments are handed to.
    TChild(const std::vector<std::string>& arguments, const std::string& home, bool terminal,
           const std::vector<std::string>& extraEnvironment = {},
           const std::vector<std::string>& wrapper = {});
    ~TChild(); // kills the child if it still runs

    // Waits until an output line satisfies pred; that line, or "" after ms.
    std::string WaitLine(const std::function<bool(const std::string&)>& pred, int ms);
    std::string WaitLineStarting(const std::string& start, int ms);
    std::string WaitLineContaining(const std::string& part, int ms);
    // The lines as printed, without the time a line of the headless
    // program carries before it ("2025-01-31 12:44:03 ").
    [[nodiscard]] std::vector<std::string> Lines();
    // The lines exactly as printed.
    [[nodiscard]] std::vector<std::string> RawLines();
    // Types a line (terminal children only).
    void Type(const std::string& line);
    void Signal(int signal);
    // The exit code, or -1 when it did not end within ms (or ended by a signal).
    int WaitExit(int ms);
    // The same, and every line it wrote has been read when it returns.
    int WaitExitAndOutput(int ms);

private:
    void Read();

    pid_t FPid = -1;
    int FOut = -1;
    bool FExited = false;
    int FStatus = 0;
    std::mutex FLock;
    std::vector<std::string> FLines;
    std::vector<std::string> FRawLines;
    std::string FPartial;
    std::thread FReader;
};

// A line without the time stamp before it, when it has one.
[[nodiscard]] std::string WithoutStamp(const std::string& line);

// The program under test.
[[nodiscard]] std::string ProgramPath();

} // namespace Ls::Test
