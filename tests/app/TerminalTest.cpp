// The program in a terminal as a user meets it, against the real program:
// the switches it takes and refuses, data folders it cannot use, linking a
// computer that is not there, an update check that fails, the Activity list
// across a restart, the journal's lines, and the commands that drop or
// rename what they name.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "app/ChildProcess.h"
#include "app/HeadlessSupport.h"
#include "app/control/LsCommands.h"
#include "app/control/LsControlConst.h"
#include "core/LsApp.h"
#include "crypto/LsJson.h"
#include "discovery/LsDiscovery.h"
#include "sync/SyncTestUtil.h"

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
    [[nodiscard]] bool Has(const std::string& part) const {
        return Text().find(part) != std::string::npos;
    }
};

TRun RunProgram(const std::vector<std::string>& arguments, const std::string& home,
                const std::vector<std::string>& environment = {}) {
    TChild child(arguments, home, false, environment);
    TRun run;
    run.Code = child.WaitExitAndOutput(Long);
    run.Lines = child.Lines();
    return run;
}

// A shell command line (for what TChild cannot do: another user, another
// network namespace), its output and exit code.
TRun RunShell(const std::string& command) {
    TRun run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return run;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        run.Lines.push_back(text);
    }
    const int status = pclose(pipe);
    run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

class Terminal : public TPhoneProgramTest {
protected:
    TRun Run(std::vector<std::string> arguments) {
        arguments.push_back("/data=" + Data);
        return RunProgram(arguments, Home);
    }
    std::unique_ptr<TChild> StartInstance(std::vector<std::string> more = {}) {
        std::vector<std::string> arguments = {"/headless", "/data=" + Data};
        arguments.insert(arguments.end(), more.begin(), more.end());
        auto child = std::make_unique<TChild>(arguments, Home, false);
        EXPECT_NE(ServerPortOf(*child), 0);
        return child;
    }
    void Stop(TChild& child) {
        child.Signal(SIGTERM);
        EXPECT_EQ(child.WaitExit(Long), 0);
    }
};

// Help, the version and every kind of refused switch end at once with the
// line that says what, and start nothing: no data folder is made.
TEST_F(Terminal, SwitchesAreCheckedBeforeAnythingStarts) {
    const std::string usage = "Usage: larkspan [SWITCHES]";
    const std::string unknown = " larkspan /help lists the switches.";
    const std::string computer = "Malformed value: /addcomputer=ID (at least 4 hex digits";
    const struct {
        std::vector<std::string> arguments;
        int code;
        std::string first;
    } rows[] = {
        // asked for
        {{"/help"}, 0, usage},
        {{"--help"}, 0, usage},
        {{"-h"}, 0, usage},
        {{"/?"}, 0, usage},
        {{"--version"}, 0, "Larkspan " + AppVersion()},
        {{"/headless", "/version"}, 0, "Larkspan " + AppVersion()},
        // unknown
        {{"/foo"}, 2, "Unknown switch /foo." + unknown},
        {{"/headless", "/foo=1"}, 2, "Unknown switch /foo." + unknown},
        {{"foo"}, 2, "Unknown argument \"foo\": switches begin with \"/\"." + unknown},
        {{"-data=/x"}, 2, "Unknown switch -data." + unknown},
        {{"/headless=yes"}, 2, "/headless takes no value." + unknown},
        {{"/data"}, 2, "/data needs a value: /data=..."},
        // malformed values
        {{"/theme=blue"}, 2, "Malformed value: /theme=dark or /theme=light."},
        {{"/testpair=Photos"}, 2, "Malformed value: /testpair=\"DEVICE FOLDER|LOCAL FOLDER\""},
        {{"/addcomputer=bo/gus"}, 1, computer},
        {{"/addcomputer=HOST:99999"}, 1, computer},
        {{"/addcomputer=HOST:"}, 1, computer},
        {{"/addcomputer=:52611"}, 1, computer},
        {{"/addcomputer=ab"}, 1, computer},
        {{"/answer=maybe"}, 1, "Malformed value: /answer=yes:CODE"},
        {{"/answer=yes"}, 1, "Malformed value: /answer=yes:CODE"},
        {{"/startatlogin=1"}, 1, "Malformed value: /startatlogin=on or /startatlogin=off."},
        {{"/update=now"}, 1, "Malformed value: /update=check, install, later or cancel."},
        {{"/status=1"}, 1, "Malformed value: /status takes none."},
        {{"/name= padded "}, 1, "Malformed name:"},
        {{"/name=two\nlines"}, 1, "Malformed name:"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.back());
        const TRun run = Run(row.arguments);
        EXPECT_EQ(run.Code, row.code) << run.Text();
        EXPECT_TRUE(run.First().starts_with(row.first)) << run.Text();
        EXPECT_FALSE(fs::exists(Data)) << "nothing was started";
    }
    // The usage lists the commands as the README does.
    const TRun help = Run({"/help"});
    for (const char* command : {"/status", "/addpair=", "/unlink=DEVICE [/yes]", "/name[=NAME]",
                                "/answer=yes:CODE", "/update[=check|install|later|cancel]"}) {
        EXPECT_TRUE(help.Has(command)) << command;
    }
}

// A data folder that is a file, cannot be made in or written is refused
// with the reason, and nothing runs; a relative one is shown in full.
TEST_F(Terminal, ADataFolderThatCannotBeUsedIsRefusedWithTheReason) {
    const std::string file = Dir / "a-file";
    WriteText(file, "not a folder");
    const struct {
        std::string folder;
        std::string line;
    } rows[] = {
        {file, "Larkspan cannot use the data folder " + file + ": it is not a folder."},
        {file + "/below", "Larkspan cannot use the data folder " + file +
                              "/below: it cannot be made (Not a directory)."},
        {"/proc", "Larkspan cannot use the data folder /proc: no file can be made in it"},
    };
    for (const auto& row : rows) {
        const TRun run = RunProgram({"/headless", "/data=" + row.folder}, Home);
        EXPECT_EQ(run.Code, 1) << row.folder;
        EXPECT_EQ(run.Lines.size(), 1u) << run.Text();
        EXPECT_TRUE(run.First().starts_with(row.line)) << run.Text();
    }
    EXPECT_EQ(ReadText(file), "not a folder");

    // A folder this user cannot write: as another user, where the test may
    // be one.
    if (getuid() == 0 && fs::exists("/usr/bin/setpriv")) {
        const std::string shared = "/tmp/ls-readonly-" + std::to_string(getpid());
        fs::create_directories(shared + "/data");
        ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown((shared + "/data").c_str(), 65534, 65534), 0);
        fs::permissions(shared + "/data", fs::perms::owner_read | fs::perms::owner_exec);
        const TRun run = RunShell("env -i HOME=" + shared + " setpriv --reuid=65534 --regid=65534 "
                                  "--clear-groups " + Quoted(ProgramPath()) +
                                  " /headless /data=" + shared + "/data");
        fs::remove_all(shared);
        // A sanitized build cannot read its own process files as that user
        // and ends in a leak checker's error of its own; its line counts.
        if (!std::getenv("ASAN_OPTIONS")) EXPECT_EQ(run.Code, 1) << run.Text();
        EXPECT_TRUE(run.Has("Larkspan cannot use the data folder " + shared +
                            "/data: no file can be made in it (Permission denied).\n"))
            << run.Text();
    }

    // Relative to where it starts, shown in full.
    const std::string here = fs::current_path();
    fs::current_path(Dir.Path);
    TChild relative({"/headless", "/data=rel/./data"}, Home, false);
    fs::current_path(here);
    EXPECT_FALSE(
        relative.WaitLineContaining(", data folder " + Dir / "rel/data", Long).empty());
    Stop(relative);
}

// /addcomputer ends: an address nobody answers at fails after the connect
// time-out; without DNS-SD it says so at once; a search that finds nothing
// ends with the hint to give the address. Each ends with 1.
TEST_F(Terminal, LinkingAComputerThatIsNotThereEnds) {
    const TRun unreachable = Run({"/addcomputer=127.0.0.1:1"});
    EXPECT_EQ(unreachable.Code, 1) << unreachable.Text();
    EXPECT_TRUE(unreachable.Has("127.0.0.1:1 did not link: not reachable.\n"))
        << unreachable.Text();

    // DNS-SD is reached through the system bus; one that is not there is
    // DNS-SD down.
    const TRun noDnsSd = RunProgram({"/addcomputer", "/data=" + Dir / "data2"}, Home,
                                    {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + Dir / "no-bus"});
    EXPECT_EQ(noDnsSd.Code, 1) << noDnsSd.Text();
    EXPECT_TRUE(noDnsSd.Has(std::string(NoDnsSdText) + "\n" + std::string(HostPortHintText)))
        << noDnsSd.Text();
    EXPECT_EQ(std::count(noDnsSd.Lines.begin(), noDnsSd.Lines.end(), std::string(NoDnsSdText)), 1);

    if (!DiscoveryDaemonAnswers()) GTEST_SKIP() << "needs avahi-daemon (started by scripts/test)";
    const TRun nobody = Run({"/addcomputer=abcd1234"});
    EXPECT_EQ(nobody.Code, 1) << nobody.Text();
    EXPECT_TRUE(nobody.Has("No computer with Larkspan and the id abcd1234 found in this network.\n" +
                           std::string(HostPortHintText)))
        << nobody.Text();
}

// "/update=check" waits for the check and says when it failed.
TEST_F(Terminal, AnUpdateCheckThatFailsSaysSo) {
    auto instance = StartInstance({"/updatefeed=https://127.0.0.1:1/feed.json"});
    const TRun check = Run({"/update=check"});
    EXPECT_EQ(check.Code, 1) << check.Text();
    EXPECT_TRUE(check.First().starts_with("The update check failed: ")) << check.Text();
    Stop(*instance);
}

// With no device yet, the list speaks of phones and computers alike.
TEST_F(Terminal, NoDevicesNamesBothKinds) {
    auto instance = StartInstance();
    const TRun devices = Run({"/devices"});
    EXPECT_EQ(devices.Code, 0);
    EXPECT_EQ(devices.First(), "No devices linked yet. Link a phone with: larkspan /addphone, a "
                               "computer with: larkspan /addcomputer");
    Stop(*instance);
}

// The Activity list of a run is there after a restart.
TEST_F(Terminal, TheActivityListIsKeptAcrossARestart) {
    auto phone = StartPhone();
    ASSERT_NO_FATAL_FAILURE(LinkBeforeStart(*phone));
    WriteText(PhoneRoot + "/Photos/kept.txt", "kept");
    auto first = StartInstance({"/testpair=Photos|" + Local});
    ASSERT_FALSE(first->WaitLineContaining("kept.txt", Long).empty());
    Stop(*first);
    auto second = StartInstance();
    const TRun activity = Run({"/activity"});
    EXPECT_EQ(activity.Code, 0);
    EXPECT_TRUE(activity.Has("kept.txt")) << activity.Text();
    Stop(*second);
}

// A pair is named by four characters of its id at least; a device with
// pairs is unlinked only when /yes says its pairs go too.
TEST_F(Terminal, CommandsThatDropSomethingNameItFirst) {
    auto phone = StartPhone();
    ASSERT_NO_FATAL_FAILURE(LinkBeforeStart(*phone));
    auto instance = StartInstance({"/testpair=Photos|" + Local});
    ASSERT_FALSE(instance->WaitLineStarting("Pair Photos | " + Local + ": Synced at ", Long).empty());
    TStore store(Data);
    store.Load();
    ASSERT_EQ(store.Pairs().size(), 1u);
    const std::string id = ShortPairId(store.Pairs()[0].id);

    const TRun shortId = Run({"/removepair=" + id.substr(0, 1)});
    EXPECT_EQ(shortId.Code, 1);
    EXPECT_TRUE(shortId.First().starts_with("\"" + id.substr(0, 1) + "\" is too short to name a "
                                            "pair: give at least 4 characters"))
        << shortId.Text();

    const TRun asked = Run({"/unlink=Phone Simulator"});
    EXPECT_EQ(asked.Code, 1);
    EXPECT_EQ(asked.First(), "Unlinking Phone Simulator stops its folder pairs " + id + " (" +
                                 Local + "); files stay on both sides. To unlink it: larkspan "
                                 "/unlink=" + phone->Id().substr(0, 16) + " /yes \"/data=" +
                                 Data + "\"");
    EXPECT_EQ(Run({"/json", "/devices"}).Code, 0);
    const TRun unlinked = Run({"/unlink=" + phone->Id().substr(0, 16), "/yes"});
    EXPECT_EQ(unlinked.Code, 0) << unlinked.Text();
    EXPECT_EQ(unlinked.First(), "Unlinked Phone Simulator. Its folder pairs stopped syncing: " +
                                    id + " (" + Local + "). Files stay on both.");
    Stop(*instance);
}

// Lines carry the local time, except where standard output is the journal
// (which stamps them itself).
TEST_F(Terminal, LinesCarryATimeUnlessTheyGoToTheJournal) {
    auto instance = StartInstance();
    const std::vector<std::string> raw = instance->RawLines();
    ASSERT_FALSE(raw.empty());
    EXPECT_TRUE(std::regex_match(raw[0], std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:"
                                                    "[0-9]{2} Larkspan .*")))
        << raw[0];
    Stop(*instance);

    // As systemd gives a service's output to the journal: JOURNAL_STREAM
    // names the stream that is standard output.
    const TRun journal = RunShell(
        "cd " + Quoted(Dir.Path) + " && HOME=" + Quoted(Home) +
        " sh -c 'JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1) exec timeout -s TERM 3 \"$0\" "
        "/headless \"/data=$1\"' " + Quoted(ProgramPath()) + " " + Quoted(Dir / "journal"));
    ASSERT_FALSE(journal.Lines.empty());
    EXPECT_TRUE(journal.First().starts_with("Larkspan " + AppVersion() + ", computer "))
        << journal.First();
}

} // namespace
} // namespace Ls::Test
