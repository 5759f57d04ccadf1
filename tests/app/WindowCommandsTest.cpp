// The running window takes the terminal's commands as a headless run does:
// the real program on a private X server, a phone simulator linked before it
// starts, and a table of commands from second starts of the program, each
// with its exit code and what it prints; a computer's link request, shown
// in the window's prompt, is answered from the terminal by its code.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

#include "app/HeadlessSupport.h"
#include "app/XvfbSupport.h"
#include "app/control/LsCommands.h"
#include "crypto/LsJson.h"
#include "link/LsLink.h"
#include "sync/SyncTestUtil.h"

namespace Ls::Test {
namespace {

// Drives one long-running window of the program through short further starts that share its data
// folder. SetUp brings up the X server and the environment, StartWindow opens the window, and Run
// makes one command start and returns its exit code and joined output. The first test runs a table
// whose later rows depend on what earlier rows changed. The second lets a thread ask to be linked
// while the main thread finds the question through status and answers it. Both end the window with
// SIGTERM and expect exit code 0.
struct TRun {
    int Code = -1;
    std::string Text;
    [[nodiscard]] TJson Json() const {
        // Output that does not parse gives a default TJson, so the caller's comparison fails
        // instead of this helper.
        auto json = JsonParse(Text);
        return json ? *json : TJson();
    }
};

class WindowCommands : public TPhoneProgramTest {
protected:
    void SetUp() override {
        TPhoneProgramTest::SetUp();
        if (!XvfbInstalled()) GTEST_SKIP() << "Xvfb and xdotool come with scripts/install-deps";
        std::filesystem::create_directories(Local);
        // The process id spreads the first number tried over 300 to 499, so test processes running
        // side by side seldom start at the same one. FreeDisplay counts up from there past numbers
        // already taken.
        Display = FreeDisplay(300 + getpid() % 200);
        Server = std::make_unique<TXvfb>(Display);
        // The TXvfb constructor forks and returns at once, so the display must answer before a
        // window is started on it.
        ASSERT_TRUE(WaitFor([&] { return DisplayUp(Display); }, Long)) << "Xvfb is up";
        Env = {"DISPLAY=" + Display, "XDG_CONFIG_HOME=" + Home + "/config",
               "XDG_RUNTIME_DIR=" + Home};
    }

    std::unique_ptr<TChild> StartWindow() {
        auto window = std::make_unique<TChild>(std::vector<std::string>{"/data=" + Data}, Home,
                                               false, Env);
        // A test sends its first command only after the window is visible. EXPECT is used because
        // ASSERT cannot stand in a function that returns a value.
        EXPECT_TRUE(WaitFor([&] { return VisibleWindows(Display) == 1; }, Long))
            << testing::PrintToString(window->Lines());
        return window;
    }

    TRun Run(std::vector<std::string> arguments) {
        // The data folder is what ties this start to the running window, so it is added to every
        // command.
        arguments.push_back("/data=" + Data);
        TChild child(arguments, Home, false, Env);
        TRun run;
        run.Code = child.WaitExitAndOutput(Long);
        for (const std::string& line : child.Lines()) run.Text += line + "\n";
        return run;
    }

    std::string Display;
    // The window is a local of the test body, so it is gone before this member ends the X server
    // it draws on.
    std::unique_ptr<TXvfb> Server;
    std::vector<std::string> Env;
};

TEST_F(WindowCommands, EveryKindOfCommandIsServedByTheWindow) {
    auto phone = StartPhone();
    ASSERT_NO_FATAL_FAILURE(LinkBeforeStart(*phone));
    WriteText(PhoneRoot + "/Photos/a.txt", "from the phone");
    auto window = StartWindow();
    // The order of the rows matters. /removepair ends the pair that /addpair made, so
    // /allowdeletes on the same folder then finds none, and /unlink=Pocket needs the rename before
    // it. The empty text of /activity is found in any output, so that row checks only the exit
    // code.
    const struct {
        std::vector<std::string> arguments;
        int code;
        std::string printed; // a part of what it prints
    } rows[] = {
        // What the program knows.
        {{"/status"}, 0, "Phone Simulator"},
        {{"/devices"}, 0, "Phone Simulator  iPhone"},
        {{"/pairs"}, 0, "No folder pairs yet."},
        {{"/activity"}, 0, ""},
        {{"/folders=Phone Simulator"}, 0, "Photos"},
        {{"/name"}, 0, "This computer is called "},
        {{"/update"}, 0, "No update is offered."},
        // What changes it.
        {{"/addpair=Phone Simulator|Photos|" + Local}, 0, "Added the pair "},
        {{"/syncnow"}, 0, "Syncing now."},
        {{"/name=Desk"}, 0, "This computer is now called Desk."},
        {{"/rename=Phone Simulator|Pocket"}, 0, "Renamed to Pocket."},
        {{"/startatlogin=off"}, 0, "Start at login: off."},
        {{"/removepair=" + Local}, 0, "Stopped syncing " + Local},
        // Refused, in one line.
        {{"/answer=no"}, 1, "No question is waiting for an answer."},
        {{"/removepair=ffff"}, 1, "No folder pair has the id or the local folder \"ffff\""},
        {{"/unlink=Nobody"}, 1, "No linked device is called \"Nobody\""},
        {{"/allowdeletes=" + Local}, 1, "No folder pair has the id or the local folder"},
        {{"/update=install"}, 1, "No update is offered."},
        {{"/unlink=Pocket"}, 0, "Unlinked Pocket."},
    };
    for (const auto& row : rows) {
        const TRun run = Run(row.arguments);
        EXPECT_EQ(run.Code, row.code) << row.arguments[0] << ": " << run.Text;
        EXPECT_NE(run.Text.find(row.printed), std::string::npos)
            << row.arguments[0] << ": " << run.Text;
        // Waited for here because a later row removes the pair, after which the file need not
        // arrive any more.
        if (row.arguments[0].starts_with("/addpair")) {
            EXPECT_TRUE(WaitFor([&] { return ReadText(Local + "/a.txt") == "from the phone"; },
                                Long))
                << "the pair syncs";
        }
    }
    // Looks at the sum of the table: the name set by /name=Desk has stayed, and /unlink=Pocket has
    // left no device.
    const TRun json = Run({"/status", "/json"});
    EXPECT_EQ(json.Code, 0);
    EXPECT_EQ(json.Json()["computer"], "Desk") << json.Text;
    EXPECT_GT(json.Json()["peerPort"].get<int>(), 0);
    EXPECT_EQ(json.Json()["devices"].size(), 0u) << "unlinked";

    window->Signal(SIGTERM);
    EXPECT_EQ(window->WaitExit(Long), 0);
}

// A computer asks to be linked by code, as the add-computer flow does.
int LinkByCode(int port, std::string& code) {
    TLink link;
    // The results -10 and -11 tell which early step failed; otherwise the result is PairFinish's,
    // where 0 means let in.
    if (!link.Connect("127.0.0.1", port, 3000)) return -10;
    const TX25519 key;
    if (link.PairStart(key, code) != 0) return -11;
    TPhoneHello hello;
    return link.PairFinish(key, "Asking computer", hello);
}

TEST_F(WindowCommands, ThePromptInTheWindowIsAnsweredFromTheTerminal) {
    auto window = StartWindow();
    const TRun started = Run({"/status", "/json"});
    const int port = started.Json()["peerPort"].get<int>();
    ASSERT_GT(port, 0) << started.Text;
    std::string code;
    int result = -1;
    // Asking runs on its own thread so that this one is free to answer. Both code and result are
    // read only after the join, so they need no lock.
    std::thread asker([&] { result = LinkByCode(port, code); });
    EXPECT_TRUE(WaitFor([&] { return VisibleWindows(Display, "^Link a computer$") == 1; }, Long))
        << "the window shows the prompt";
    std::string question;
    EXPECT_TRUE(WaitFor(
        [&] {
            const TJson status = Run({"/status", "/json"}).Json();
            // The question is no string until the request has reached the window, so the poll goes
            // on until it is one.
            if (!status["question"].is_string()) return false;
            question = status["question"].get<std::string>();
            return true;
        },
        Long));
    std::smatch digits;
    // The question spells out the command that accepts it. The blank after the six digits in the
    // pattern makes sure the code is no longer than that.
    ASSERT_TRUE(std::regex_search(question, digits, std::regex("/answer=yes:([0-9]{6}) ")))
        << question;
    // The code the terminal names is the prompt's: a yes for another is refused.
    const TRun wrong = Run({"/answer=yes:000000"});
    // The real code may happen to be 000000, and then this answer is the right one and exits 0.
    EXPECT_EQ(wrong.Code, digits[1] == "000000" ? 0 : 1) << wrong.Text;
    const TRun yes = Run({"/answer=yes:" + digits[1].str()});
    EXPECT_EQ(yes.Code, 0) << yes.Text;
    asker.join();
    EXPECT_EQ(result, 0) << "the asking computer was let in";
    EXPECT_EQ(CodeDigits(code), digits[1].str());
    EXPECT_TRUE(WaitFor([&] { return VisibleWindows(Display, "^Link a computer$") == 0; }, Long))
        << "the prompt closed";
    // The title is the name the asker gave to PairFinish, so the link is now in the device list.
    EXPECT_EQ(Run({"/devices", "/json"}).Json()["devices"][0]["title"], "Asking computer");
    window->Signal(SIGTERM);
    EXPECT_EQ(window->WaitExit(Long), 0);
}

} // namespace
} // namespace Ls::Test
