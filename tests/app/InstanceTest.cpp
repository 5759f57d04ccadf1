// The single instance and its questions against the real program: the lock
// in the data folder holds for a start in another network namespace and
// cannot be taken by another user; an answer names the question it
// answers; this computer's new name reaches the computer linked with it.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include "app/ChildProcess.h"
#include "app/HeadlessSupport.h"
#include "app/control/LsCommands.h"
#include "core/LsApp.h"
#include "crypto/LsJson.h"
#include "discovery/LsDiscovery.h"
#include "discovery/LsDiscoveryConst.h"
#include "link/LsLink.h"

namespace Ls::Test {
namespace {

namespace fs = std::filesystem;

struct TRun {
    int Code = -1;
    std::vector<std::string> Lines;
    [[nodiscard]] std::string First() const { return Lines.empty() ? "" : Lines.front(); }
    [[nodiscard]] std::string Text() const {
        std::string text;
        for (const std::string& line : Lines) text += line + "\n";
        return text;
    }
    [[nodiscard]] TJson Json() const {
        for (const std::string& line : Lines) {
            if (auto json = JsonParse(line); json && json->is_object()) return *json;
        }
        return {};
    }
};

TRun RunShell(const std::string& command) {
    TRun run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return run;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        run.Lines.push_back(WithoutStamp(text));
    }
    const int status = pclose(pipe);
    run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

class Instance : public TPhoneProgramTest {
protected:
    TRun Run(std::vector<std::string> arguments, const std::string& data = {}) {
        arguments.push_back("/data=" + (data.empty() ? Data : data));
        TChild child(arguments, Home, false);
        TRun run;
        run.Code = child.WaitExitAndOutput(Long);
        run.Lines = child.Lines();
        return run;
    }
    // The program in a network namespace of its own.
    TRun RunElsewhere(const std::string& arguments) {
        return RunShell("HOME=" + Quoted(Home) + " unshare -n " + Quoted(ProgramPath()) + " " +
                        arguments + " " + Quoted("/data=" + Data));
    }
    void Stop(TChild& child) {
        child.Signal(SIGTERM);
        EXPECT_EQ(child.WaitExit(Long), 0);
    }
};

// A second instance from another network namespace meets the first one's
// lock, and a command from there reaches it.
TEST_F(Instance, TheLockHoldsAcrossNetworkNamespaces) {
    if (getuid() != 0 || RunShell("unshare -n true").Code != 0) {
        GTEST_SKIP() << "needs root for a network namespace";
    }
    TChild first({"/headless", "/data=" + Data}, Home, false);
    ASSERT_NE(ServerPortOf(first), 0);
    const TRun second = RunElsewhere("/headless");
    EXPECT_EQ(second.Code, 1) << second.Text();
    EXPECT_TRUE(second.First().starts_with("Larkspan already runs with the data folder " + Data))
        << second.Text();
    const TRun status = RunElsewhere("/json /status");
    EXPECT_EQ(status.Code, 0) << status.Text();
    EXPECT_EQ(status.Json()["dataFolder"], Data);
    Stop(first);
}

// In a child that became another user: binds the name the instance's socket
// had before it lived in the data folder, and holds it until killed.
pid_t SquatOldName(const std::string& name, uid_t owner, uid_t other) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = name + "_" + std::to_string(owner);
    std::memcpy(address.sun_path + 1, text.data(), text.size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
    const pid_t pid = fork();
    if (pid == 0) {
        if (setresgid(other, other, other) != 0 || setresuid(other, other, other) != 0) _exit(3);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 1) != 0) {
            _exit(2);
        }
        pause();
        _exit(0);
    }
    return pid;
}

// Another user can neither take the instance's place (a squatted socket
// name used to leave it deaf and let a second instance start) nor reach it.
TEST_F(Instance, AnotherUserCanNeitherTakeItsPlaceNorReachIt) {
    if (getuid() != 0 || !fs::exists("/usr/bin/setpriv")) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    const uid_t other = 65534; // "nobody", whether or not the system names it
    const pid_t squatter = SquatOldName(InstanceMutex(Data), getuid(), other);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    TChild first({"/headless", "/data=" + Data}, Home, false);
    ASSERT_NE(ServerPortOf(first), 0);
    // Its own user reaches it; a second instance is refused.
    const TRun status = Run({"/json", "/status"});
    EXPECT_EQ(status.Code, 0) << status.Text();
    const TRun second = Run({"/headless"});
    EXPECT_EQ(second.Code, 1) << second.Text();
    // The other user reaches nothing.
    const TRun stranger = RunShell("env -i HOME=/tmp setpriv --reuid=65534 --regid=65534 "
                                   "--clear-groups " +
                                   Quoted(ProgramPath()) + " /status " + Quoted("/data=" + Data));
    // A sanitized build cannot read its own process files as that user and
    // ends in a leak checker's error of its own; its line still counts.
    if (!std::getenv("ASAN_OPTIONS")) EXPECT_EQ(stranger.Code, 2) << stranger.Text();
    // (A sanitized build may say a word of its own first.)
    EXPECT_NE(stranger.Text().find("Larkspan cannot be reached with the data folder " + Data +
                                   ": it belongs to another user."),
              std::string::npos)
        << stranger.Text();
    kill(squatter, SIGKILL);
    waitpid(squatter, nullptr, 0);
    Stop(first);
}

// A computer asks to be linked by code, as the add-computer flow does.
int LinkByCode(int port, const std::string& name) {
    TLink link;
    if (!link.Connect("127.0.0.1", port, 3000)) return -10;
    const TX25519 key;
    std::string code;
    if (link.PairStart(key, code) != 0) return -11;
    TPhoneHello hello;
    return link.PairFinish(key, name, hello);
}

// The code of the open question, as /status shows it; empty when none.
std::string OpenCode(Instance& test, std::function<TRun(std::vector<std::string>)> run) {
    (void)test;
    std::string code;
    WaitFor(
        [&] {
            const TJson question = run({"/json", "/status"}).Json()["question"];
            std::smatch found;
            const std::string text = question.is_string() ? question.get<std::string>() : "";
            if (!std::regex_search(text, found, std::regex("Code: ([0-9 ]+) "))) return false;
            code = found[1].str();
            return true;
        },
        Long);
    return code;
}

// An answer names the question by its code: one meant for a question that
// was closed is refused, and a stranger who asks in its place is not
// linked by it.
TEST_F(Instance, AnAnswerIsTiedToTheQuestionItAnswers) {
    TChild instance({"/headless", "/data=" + Data}, Home, false);
    const int port = ServerPortOf(instance);
    ASSERT_NE(port, 0);
    const auto run = [this](std::vector<std::string> arguments) { return Run(arguments); };
    int first = 0, second = 0;
    std::thread asker([&] { first = LinkByCode(port, "Office"); });
    const std::string meant = OpenCode(*this, run);
    ASSERT_FALSE(meant.empty());
    EXPECT_EQ(Run({"/answer=no"}).Code, 0); // its own question closes
    asker.join();
    EXPECT_NE(first, 0);

    std::thread stranger([&] { second = LinkByCode(port, "Office"); });
    const std::string open = OpenCode(*this, run);
    ASSERT_FALSE(open.empty());
    if (open == meant) {
        EXPECT_EQ(Run({"/answer=no"}).Code, 0);
        stranger.join();
        GTEST_SKIP() << "both codes came out the same (one in a million)";
    }
    const TRun late = Run({"/answer=yes:" + meant});
    EXPECT_EQ(late.Code, 1);
    EXPECT_EQ(late.First(), "No open question shows the code " + CodeDigits(meant) +
                                ": the one it was meant for was answered or timed out (larkspan "
                                "/status shows the open one).");
    const TRun bare = Run({"/answer=yes"});
    EXPECT_EQ(bare.Code, 1);
    EXPECT_EQ(Run({"/answer=no:" + open}).Code, 0);
    stranger.join();
    EXPECT_NE(second, 0);
    Stop(instance);
    TStore store(Data);
    store.Load();
    EXPECT_TRUE(store.Phones().empty()) << "nobody was linked";
}

// Two linked computers: the one that asked shows the other's folder by its
// path, hears where the other shows the code, and sees the other's new
// name after its next connection.
TEST_F(Instance, ANewComputerNameReachesTheLinkedComputer) {
    TTwoComputers pc(Dir.Path);
    ASSERT_TRUE(pc.Start());
    const auto runA = [&](std::vector<std::string> arguments) { return Run(arguments, pc.DataA); };
    EXPECT_FALSE(pc.A->WaitLineContaining(" shows this code too: in its window, or, where it runs "
                                          "without one, on its terminal and in larkspan /status.",
                                          Long)
                     .empty());
    const TRun pairs = runA({"/pairs"});
    ASSERT_GE(pairs.Lines.size(), 2u) << pairs.Text();
    EXPECT_NE(pairs.Lines[1].find("  " + pc.FolderB + "  "), std::string::npos) << pairs.Text();
    EXPECT_EQ(pairs.Text().find("\u203A"), std::string::npos) << pairs.Text();

    const TRun renamed = Run({"/name=Backup box"}, pc.DataB);
    EXPECT_EQ(renamed.Code, 0) << renamed.Text();
    EXPECT_EQ(renamed.First(), "This computer is now called Backup box. Linked devices see the "
                               "new name when they next connect.");
    EXPECT_EQ(Run({"/name"}, pc.DataB).First(), "This computer is called Backup box.");
    EXPECT_TRUE(WaitFor(
        [&] {
            (void)runA({"/syncnow"});
            const TJson devices = runA({"/json", "/devices"}).Json()["devices"];
            return devices.is_array() && devices.size() == 1 && devices[0]["title"] == "Backup box";
        },
        Long));
    if (DiscoveryDaemonAnswers()) {
        // Advertised under the new name at once.
        const std::string id = PublicId(pc.DataB, 16);
        EXPECT_TRUE(WaitFor(
            [&] {
                for (const TService& service : Browse(DiscoveryConst::ServiceType, 1500, nullptr, TDiscoveryTiming{})) {
                    const auto txtId = service.txt.find(DiscoveryConst::TxtId);
                    const auto name = service.txt.find(DiscoveryConst::TxtName);
                    if (txtId != service.txt.end() && txtId->second == id &&
                        name != service.txt.end() && name->second == "Backup box") {
                        return true;
                    }
                }
                return false;
            },
            Long));
    }
    pc.Stop();
}

} // namespace
} // namespace Ls::Test
