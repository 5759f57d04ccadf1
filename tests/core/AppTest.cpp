/*
 * Tests which data folder the program picks, the instance name derived from it, and how one
 * running instance per folder deals with later starts and commands. Switch lists go through
 * SwitchValue into DataFolder and InstanceMutex, with the environment put back afterwards. The
 * lock tests keep a TInstanceLock listening in a temporary folder and reach it by a second
 * Acquire, by Command, and by a raw socket for requests that are too long or never finished. Its
 * callbacks arrive on other threads, so the tests count them under a lock or in atomics and wait
 * with a bound. The program tests run the built binary through popen.
 */
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/LsApp.h"
#include "core/LsCoreConstants.h"
#include "crypto/LsCodec.h"

namespace Ls::Test {
namespace {

// Restores the process's environment after each test.
class AppTest : public ::testing::Test {
protected:
    // A variable that is unset gets no entry here, which is how TearDown knows to leave it unset.
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
            if (const char* value = std::getenv(name)) FEnvironment.emplace_back(name, value);
        }
    }
    // Both are unset before the saved values go back, so a variable that a test set but that was
    // absent before does not leak into the next test.
    void TearDown() override {
        unsetenv("HOME");
        unsetenv("XDG_DATA_HOME");
        for (const auto& [name, value] : FEnvironment) setenv(name.c_str(), value.c_str(), 1);
    }

private:
    // Name and value of those of the two variables that were set when the test began.
    std::vector<std::pair<std::string, std::string>> FEnvironment;
};

TEST_F(AppTest, DataFolder) {
    struct TCase {
        std::vector<std::string> arguments;
        const char* xdg; // nullptr: unset
        const char* folder;
    };
    // Rows without a usable switch value fall back to XDG_DATA_HOME if it is an absolute path,
    // else to .local/share below HOME. The program's own folder name is appended to these defaults
    // but not to a folder given by the switch: "/data=/srv/x" would mean /srv/x itself.
    const TCase cases[] = {
        {{}, "/xdg", "/xdg/Larkspan"},
        {{}, nullptr, "/home/anna/.local/share/Larkspan"},
        {{}, "", "/home/anna/.local/share/Larkspan"},
        {{}, "relative", "/home/anna/.local/share/Larkspan"}, // invalid, ignored
        {{"/data=/srv/My Data/$X"}, "/xdg", "/srv/My Data/$X"}, // taken unchanged
        {{"/DATA=/a", "/data=/b"}, "/xdg", "/a"},             // the first counts
        {{"/data="}, "/xdg", "/xdg/Larkspan"},                // empty = absent
        {{"-data=/a"}, "/xdg", "/xdg/Larkspan"},              // "-" is no valued switch
    };
    // Set once for all rows, as they vary XDG_DATA_HOME alone.
    setenv("HOME", "/home/anna", 1);
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.folder);
        // Unset and empty are separate cases for getenv (null against ""), so the rows test both,
        // and both must end below HOME.
        if (row.xdg) {
            setenv("XDG_DATA_HOME", row.xdg, 1);
        } else {
            unsetenv("XDG_DATA_HOME");
        }
        EXPECT_EQ(Ls::DataFolder(Ls::SwitchValue(row.arguments, "data")), row.folder);
    }
    // A relative folder is the one below the working folder, given in full.
    const std::string here = std::filesystem::current_path().string();
    // The shell's signs are plain characters here: "~" and "$X" stay as they are, and just the
    // trailing slash goes.
    EXPECT_EQ(Ls::DataFolder("~/My Data/$X/"), here + "/~/My Data/$X");
    // "d" is cancelled by the ".." after it, although the test makes no such folder.
    EXPECT_EQ(Ls::DataFolder("./d/../e"), here + "/e");
}

TEST_F(AppTest, InstanceMutexName) {
    // SHA-256 of "/srv/larkspan data", lower-case hex, first 16 digits.
    const std::string folderName = "Larkspan_SingleInstance_db2caf20f0903b5f";
    struct TCase {
        std::vector<std::string> arguments;
        std::string name;
    };
    // Without a folder from the switch the name has no suffix. With one, the path is brought to a
    // single spelling before it is hashed, so "/srv/x/../larkspan data" and "/srv//larkspan
    // data//" give the same 16 digits. "-data=" is not read as the switch and therefore leaves the
    // plain name.
    const TCase cases[] = {
        {{}, "Larkspan_SingleInstance"},
        {{"/data="}, "Larkspan_SingleInstance"},
        {{"-data=/srv/larkspan data"}, "Larkspan_SingleInstance"},
        {{"/autostart"}, "Larkspan_SingleInstance"},
        {{"/data=/srv/larkspan data"}, folderName},
        {{"/Data=/srv/larkspan data"}, folderName},
        {{"/data=/srv/larkspan data/"}, folderName}, // one folder, other spellings
        {{"/data=/srv//larkspan data//"}, folderName},
        {{"/data=/srv/./larkspan data/."}, folderName},
        {{"/data=/srv/x/../larkspan data"}, folderName},
        {{"/data=/srv/larkspan data", "/data=/other"}, folderName},
    };
    for (const TCase& row : cases) {
        EXPECT_EQ(Ls::InstanceMutex(Ls::SwitchValue(row.arguments, "data")), row.name)
            << (row.arguments.empty() ? "" : row.arguments[0]);
    }
    EXPECT_NE(Ls::InstanceMutex("/srv/other"), folderName);
    // Another folder that differs only in letter case is another folder.
    EXPECT_NE(Ls::InstanceMutex("/SRV/Larkspan DATA"), folderName);
}

TEST_F(AppTest, InstanceNameFollowsLinksAndTheDefaultFolder) {
    // The process id keeps test runs that go on at the same time out of each other's folders.
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / ("ls-instance-" + std::to_string(getpid()));
    // An aborted earlier run with the same process id may have left its folder; the link could
    // then not be made again.
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base / "real");
    std::filesystem::create_directory_symlink(base / "real", base / "link");
    const std::string real = (base / "real").string();
    // The text of the two paths differs, so equal names show that the link is resolved before
    // hashing. Otherwise two instances could run on one folder.
    EXPECT_EQ(Ls::InstanceMutex((base / "link").string()), Ls::InstanceMutex(real));
    EXPECT_EQ(Ls::InstanceMutex((base / "link/").string()), Ls::InstanceMutex(real));
    // The link leads to base/real, whose parent is base, so "link/../real/." ends at base/real.
    EXPECT_EQ(Ls::InstanceMutex((base / "link/../real/.").string()), Ls::InstanceMutex(real));
    // The default data folder named by the switch is still the default instance.
    setenv("XDG_DATA_HOME", base.c_str(), 1);
    // With XDG_DATA_HOME at base, the default folder is base/Larkspan. It does not exist here, so
    // the comparison has to work before a first start has made it.
    EXPECT_EQ(Ls::InstanceMutex((base / "Larkspan").string()), "Larkspan_SingleInstance");
    EXPECT_EQ(Ls::InstanceMutex((base / "link/../Larkspan/").string()), "Larkspan_SingleInstance");
    unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(base);
}

// Counts "show" requests and lets a test wait for them with a bound.
struct TShowCounter {
    // Guards Count: the test's thread sits in WaitFor while Show comes from another thread.
    std::mutex Mutex;
    std::condition_variable Changed;
    int Count = 0;

    void Show() {
        std::lock_guard lock(Mutex);
        ++Count;
        Changed.notify_all();
    }
    // True as soon as Count has reached count, also when that happened before the call; false
    // after five seconds without it. A test that expects false therefore takes the full five
    // seconds.
    bool WaitFor(int count) {
        std::unique_lock lock(Mutex);
        return Changed.wait_for(lock, std::chrono::seconds(5), [&] { return Count >= count; });
    }
};

// A data folder of its own for each instance a test makes.
class TFolders {
public:
    TFolders() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/ls-lock-XXXXXX";
        // mkdtemp writes the chosen name over the X's in place. If it fails, FRoot stays empty and
        // the destructor removes nothing.
        if (mkdtemp(pattern.data())) FRoot = pattern;
    }
    ~TFolders() {
        // The overload with an error code is used so that a failed removal does not throw out of
        // the destructor.
        std::error_code ignored;
        if (!FRoot.empty()) std::filesystem::remove_all(FRoot, ignored);
    }
    // Gives a path and makes nothing; Acquire makes the folder when it takes the lock.
    [[nodiscard]] std::string operator()(const char* what) const { return FRoot + "/" + what; }

private:
    std::string FRoot;
};

TEST(InstanceLock, SecondStartShowsTheFirstAndLeaves) {
    const TFolders folders;
    const std::string name = folders("show");
    TShowCounter shown;
    Ls::TInstanceLock first(name);
    // Set before Acquire, because the instance listens from then on and a second start may call it
    // at once.
    first.OnShow = [&] { shown.Show(); };
    ASSERT_TRUE(first.Acquire()) << first.Error();
    EXPECT_TRUE(first.Listening());

    // The counter is not reset between rounds: the first start must bring it to 1, the second to
    // 2.
    for (int start = 1; start <= 2; ++start) {
        Ls::TInstanceLock second(name);
        second.OnShow = [] { ADD_FAILURE() << "the second start must not listen"; };
        EXPECT_FALSE(second.Acquire());
        EXPECT_TRUE(second.OtherRunning());
        EXPECT_FALSE(second.Listening());
        EXPECT_TRUE(shown.WaitFor(start));
    }
    // Without "show" the second start only learns that one runs.
    Ls::TInstanceLock quiet(name);
    EXPECT_FALSE(quiet.Acquire(false));
    EXPECT_TRUE(quiet.OtherRunning());
    // Count stands at 2 after the loop, so a third show within the five seconds would mean that
    // the quiet start sent one after all.
    EXPECT_FALSE(shown.WaitFor(3));

    Ls::TInstanceLock other(folders("other")); // another data folder runs beside it
    EXPECT_TRUE(other.Acquire());
    EXPECT_TRUE(other.Listening());
}

TEST(InstanceLock, NameIsFreeAgainWhenTheInstanceEnds) {
    const TFolders folders;
    const std::string name = folders("free");
    {
        // The scope ends the first instance through its destructor, which must free both the lock
        // and the socket: the next one has to acquire and listen in the same folder.
        Ls::TInstanceLock first(name);
        ASSERT_TRUE(first.Acquire());
    }
    Ls::TInstanceLock next(name);
    EXPECT_TRUE(next.Acquire());
    EXPECT_TRUE(next.Listening());
}

// A folder that cannot hold the lock is refused with the reason; nothing
// runs, and nothing is made where it is not this user's to make.
TEST(InstanceLock, AFolderThatCannotBeUsedIsRefusedWithTheReason) {
    const TFolders folders;
    const std::string file = folders("file");
    std::fclose(std::fopen(file.c_str(), "w"));
    // One row for each stage that can fail: the path is a plain file, a folder cannot be made
    // below a file, and a folder exists but takes no new file.
    const struct {
        std::string folder;
        std::string reason;
    } rows[] = {
        {file, "it is not a folder"},
        {file + "/below", "it cannot be made"},
        {"/proc", "no file can be made in it"},
    };
    for (const auto& row : rows) {
        Ls::TInstanceLock lock(row.folder);
        EXPECT_FALSE(lock.Acquire()) << row.folder;
        // Acquire returns false for a running instance too; OtherRunning tells the two apart, and
        // here it must not claim another instance.
        EXPECT_FALSE(lock.OtherRunning()) << row.folder;
        // Compared by its beginning, which leaves room for further detail after the reason.
        EXPECT_TRUE(lock.Error().starts_with(row.reason)) << row.folder << ": " << lock.Error();
    }
}

// The instance's socket as any local process of this user reaches it.
int ConnectRaw(const std::string& folder) {
    // Returns a connected descriptor that the caller closes, or -1 if the path is too long or
    // nobody listens. The zeroed address also supplies the terminating zero after the copied path.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = folder + "/instance.sock";
    // A path that fills sun_path completely is refused as well, since no byte would be left for
    // the terminating zero.
    if (text.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, text.data(), text.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Bytes the instance sent before it closed, waiting at most ms.
std::string ReadToEnd(int fd, int ms) {
    std::string text;
    char buffer[256];
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        // The wait starts anew for each read. On a time-out the marker is added to the text, so a
        // connection left open cannot pass for one that was closed without an answer.
        if (poll(&wait, 1, ms) != 1) return text + "<still open>";
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count <= 0) return text;
        text.append(buffer, std::size_t(count));
    }
}

TEST(InstanceLock, CommandsAreAnsweredLineByLineWhileShowStillWorks) {
    const TFolders folders;
    const std::string name = folders("command");
    TShowCounter shown;
    Ls::TInstanceLock instance(name);
    instance.OnShow = [&] { shown.Show(); };
    ASSERT_TRUE(instance.Acquire());
    EXPECT_EQ(Ls::TInstanceLock::Command(folders("nobody"), "x",
                                         [](const std::string&) { return true; }),
              Ls::TInstanceLock::TCommandResult::NotRunning);

    // Atomic, because the handler polls it on another thread while the test's thread sets it.
    std::atomic<bool> release{false};
    // The handler sends no end mark: once it returns, the answer is complete and Command comes
    // back with Done.
    instance.SetCommandHandler(
        [&](const std::string& request, const Ls::TInstanceLock::TSendLine& send) {
            if (request == "slow") {
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            (void)send("got " + request);
            (void)send("second line");
        });
    std::vector<std::string> lines;
    EXPECT_EQ(Ls::TInstanceLock::Command(name, "{\"op\":1}",
                                         [&](const std::string& line) {
                                             lines.push_back(line);
                                             return true;
                                         }),
              Ls::TInstanceLock::TCommandResult::Done);
    EXPECT_EQ(lines, (std::vector<std::string>{"got {\"op\":1}", "second line"}));

    // A command that takes long holds up neither "show" nor the next command.
    std::vector<std::string> slowLines;
    // Needs a thread of its own, as Command does not return until the handler has seen release.
    // slowLines needs no lock because it is read after the join.
    std::thread slow([&] {
        (void)Ls::TInstanceLock::Command(name, "slow", [&](const std::string& line) {
            slowLines.push_back(line);
            return true;
        });
    });
    Ls::TInstanceLock second(name);
    EXPECT_FALSE(second.Acquire());
    EXPECT_TRUE(shown.WaitFor(1));
    lines.clear();
    EXPECT_EQ(Ls::TInstanceLock::Command(name, "quick",
                                         [&](const std::string& line) {
                                             lines.push_back(line);
                                             return true;
                                         }),
              Ls::TInstanceLock::TCommandResult::Done);
    EXPECT_EQ(lines.size(), 2u);
    // Has to come before the join, or the handler would loop on and the join would not return.
    release = true;
    slow.join();
    EXPECT_EQ(slowLines.size(), 2u);

    // Without a handler (the program is ending) a command gets no answer.
    instance.SetCommandHandler({});
    lines.clear();
    // The result is Done here as well, so a caller learns from the absence of lines, not from the
    // result, that nobody handled the command.
    EXPECT_EQ(Ls::TInstanceLock::Command(name, "late",
                                         [&](const std::string& line) {
                                             lines.push_back(line);
                                             return true;
                                         }),
              Ls::TInstanceLock::TCommandResult::Done);
    EXPECT_TRUE(lines.empty());
}

TEST(InstanceLock, AnOversizedOrUnfinishedRequestReachesNoHandler) {
    const TFolders folders;
    const std::string name = folders("bounded");
    Ls::TInstanceLock instance(name);
    ASSERT_TRUE(instance.Acquire());
    std::atomic<int> calls{0};
    instance.SetCommandHandler([&](const std::string&, const Ls::TInstanceLock::TSendLine& send) {
        ++calls;
        (void)send("answered");
    });
    // One byte too many.
    int fd = ConnectRaw(name);
    ASSERT_GE(fd, 0);
    // The limit counts the request without the CommandMessage prefix, so this is one byte over it,
    // while the prefix plus exactly CommandRequestMax bytes is accepted further down.
    const std::string big =
        std::string(Ls::CommandMessage) + std::string(Ls::CommandRequestMax + 1, 'x');
    (void)!write(fd, big.data(), big.size());
    // Ends the request but keeps the other direction open, so that an answer could still be read.
    shutdown(fd, SHUT_WR);
    EXPECT_EQ(ReadToEnd(fd, 5000), "");
    close(fd);
    // A request that never ends: closed after the instance's wait.
    fd = ConnectRaw(name);
    ASSERT_GE(fd, 0);
    // Sent without closing the write side, so the instance cannot tell that nothing more will come
    // and has to run into its own time-out.
    const std::string part = std::string(Ls::CommandMessage) + "{";
    (void)!write(fd, part.data(), part.size());
    // Waits three seconds longer than the instance does, so that the instance is the one to give
    // up first.
    EXPECT_EQ(ReadToEnd(fd, int(Ls::InstanceTimeout.count()) + 3000), "");
    close(fd);
    // Checked after both bad requests: an empty answer alone would not show that the handler was
    // left out.
    EXPECT_EQ(calls.load(), 0);
    // Exactly the limit is taken.
    fd = ConnectRaw(name);
    const std::string full =
        std::string(Ls::CommandMessage) + std::string(Ls::CommandRequestMax, 'x');
    (void)!write(fd, full.data(), full.size());
    shutdown(fd, SHUT_WR);
    // The handler sent the text without a line end; the newline is what the instance adds to each
    // line on the socket.
    EXPECT_EQ(ReadToEnd(fd, 5000), "answered\n");
    close(fd);
    EXPECT_EQ(calls.load(), 1);
}

TEST(AppVersion, IsTheBuildsVersion) {
    const std::string version = Ls::AppVersion();
    EXPECT_NE(version, "");
    // Two dots mean three parts, as in 1.2.3.
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
}

} // namespace

namespace {

// The program itself: a second start with the same data folder (spelled
// another way) tells the running one to show itself and prints nothing.
TEST_F(AppTest, ProgramHandsASecondStartOver) {
    const std::string folder = "/tmp/LsSecondStart_" + std::to_string(getpid());
    TShowCounter shown;
    // This lock, held by the test's process, plays the running program that the started binary
    // must find.
    Ls::TInstanceLock running(folder);
    running.OnShow = [&] { shown.Show(); };
    ASSERT_TRUE(running.Acquire());

    // substr(4) drops "/tmp", so "/tmp/LsSecondStart_7" becomes "/tmp//./LsSecondStart_7/": the
    // same folder in another spelling.
    const std::string spelled = "/tmp//." + folder.substr(4) + "/";
    const std::string command = std::string(LS_BINARY_DIR) + "/larkspan '/DATA=" + spelled + "'";
    FILE* program = popen(command.c_str(), "r");
    ASSERT_NE(program, nullptr);
    char line[512] = {};
    const bool printed = std::fgets(line, sizeof line, program) != nullptr;
    // pclose waits for the program to end, so 0 shows that the second start left by itself and
    // without an error.
    EXPECT_EQ(pclose(program), 0);
    EXPECT_FALSE(printed) << line;
    EXPECT_TRUE(shown.WaitFor(1));
    // Nothing of the store touched.
    EXPECT_FALSE(std::filesystem::exists(folder + "/settings.json"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/computer.key"));
    std::filesystem::remove_all(folder);
}

TEST_F(AppTest, ProgramPrintsVersionAndDataFolder) {
    // The program runs until SIGTERM; timeout sends it after 3 s and passes
    // the program's own exit code on. Without a display it runs headless and
    // says so first.
    const std::string folder = "/tmp/LsFirstStart_" + std::to_string(getpid());
    // Both display variables are removed for the child alone; --preserve-status makes a clean end
    // on SIGTERM arrive as 0 instead of timeout's own code.
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY timeout --preserve-status -s "
                                "TERM 3 " +
                                std::string(LS_BINARY_DIR) + "/larkspan '/data=" + folder + "'";
    FILE* program = popen(command.c_str(), "r");
    ASSERT_NE(program, nullptr);
    char line[512] = {};
    // Each line carries the local time first (not the journal here).
    constexpr std::size_t Stamp = std::size("2025-01-31 12:44:03 ") - 1;
    ASSERT_NE(std::fgets(line, sizeof line, program), nullptr);
    // The comparison starts 20 characters into the line, past the date and time, so the line has
    // to be longer than that.
    ASSERT_GT(std::strlen(line), Stamp);
    EXPECT_STREQ(line + Stamp,
                 "No display (DISPLAY and WAYLAND_DISPLAY are unset): running headless.\n");
    ASSERT_NE(std::fgets(line, sizeof line, program), nullptr);
    // Reads the rest until the program closes its output; it could otherwise block on a full pipe
    // and pclose would wait for it.
    while (std::fgetc(program) != EOF) {}
    EXPECT_EQ(pclose(program), 0);
    // A line no longer than the stamp is taken whole, which keeps the start inside the text and
    // shows it in the failure message.
    const std::string text(std::strlen(line) > Stamp ? line + Stamp : line);
    EXPECT_EQ(text.rfind("Larkspan " + Ls::AppVersion() + ", computer ", 0), 0u) << text;
    // The line end is part of the search, so the folder must be the last thing on the line, with
    // nothing appended to it.
    EXPECT_NE(text.find(", data folder " + folder + "\n"), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/state"));
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace Ls::Test
