// Commands to a running headless instance from a second start of the real
// program: pairs added, shown, held deletions allowed, removed and the
// device unlinked against the phone simulator; bad input refused in one
// line; no instance; a link request answered from another terminal; a
// phone linked from a second terminal; and a command from another user
// refused by the instance itself.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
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
#include "link/LsLink.h"
#include "phonesim/LsPhoneSim.h"
#include "sync/SyncTestUtil.h"

namespace Ls::Test {
namespace {

// The outcome of one finished command: its exit code and its output lines without time stamps.
struct TRun {
    int Code = -1;
    std::vector<std::string> Lines;
    [[nodiscard]] std::string Text() const {
        std::string text;
        for (const std::string& line : Lines) text += line + "\n";
        return text;
    }
    [[nodiscard]] TJson Json() const {
        for (const std::string& line : Lines) {
            // Lines that do not parse, or that parse to something other than an object, are passed
            // over, so plain text before the answer does no harm. Without such an object the
            // caller gets a default TJson.
            if (auto json = JsonParse(line); json && json->is_object()) return *json;
        }
        return {};
    }
};

class TerminalCommands : public TPhoneProgramTest {
protected:
    void SetUp() override {
        TPhoneProgramTest::SetUp();
        // /addpair refuses a local folder that does not exist, so it has to be there before a test
        // adds a pair.
        std::filesystem::create_directories(Local);
    }

    std::unique_ptr<TChild> StartInstance(bool terminal = false) {
        auto child = std::make_unique<TChild>(
            std::vector<std::string>{"/headless", "/data=" + Data}, Home, terminal);
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_NE(ServerPortOf(*child), 0);
        return child;
    }

    // One start of the program with a command, to its end.
    TRun Run(std::vector<std::string> arguments) {
        // The data folder selects the instance that a command talks to, so it must be the one
        // StartInstance passed.
        arguments.push_back("/data=" + Data);
        TChild child(arguments, Home, false);
        TRun run;
        // Waits for the end of the output as well as the exit. With WaitExit alone, the last lines
        // might not have reached Lines yet.
        run.Code = child.WaitExitAndOutput(Long);
        run.Lines = child.Lines();
        return run;
    }

    // Repeats a command until pred holds for its JSON answer.
    bool WaitJson(const std::vector<std::string>& arguments,
                  const std::function<bool(const TJson&)>& pred) {
        // Works on a copy, so "/json" is added once and not again in each round.
        std::vector<std::string> withJson = arguments;
        withJson.push_back("/json");
        return WaitFor(
            [&] {
                const TRun run = Run(withJson);
                // pred sees only answers of runs that exited with 0; a failed run just leads to
                // another try. Each round is a complete start of the program, so a pred that
                // stores something keeps the value of the latest successful run.
                return run.Code == 0 && pred(run.Json());
            },
            Long);
    }
};

// One long story in which each stage builds on the state the one before left behind: the pair
// added here is the one that is listed, refused a second time, held, released and removed. Moving
// a stage changes what the later ones find.
TEST_F(TerminalCommands, APairIsAddedShownHeldReleasedRemovedAndItsDeviceUnlinked) {
    auto phone = StartPhone();
    // A fatal failure inside a helper only leaves the helper; this macro ends the test as well.
    ASSERT_NO_FATAL_FAILURE(LinkBeforeStart(*phone));
    constexpr int Files = 12; // more than the ten deletions that are carried over unasked
    for (int i = 0; i < Files; ++i) {
        WriteText(PhoneRoot + "/Photos/p" + std::to_string(i) + ".txt",
                  "photo " + std::to_string(i));
    }
    auto instance = StartInstance();

    // Named by the device's shown name; the local folder in full (the
    // relative form has a test of its own).
    TRun added = Run({"/addpair=Phone Simulator|Photos|" + Local});
    ASSERT_EQ(added.Code, 0) << added.Text();
    EXPECT_TRUE(added.Text().starts_with("Added the pair ")) << added.Text();
    // Compares the content and not just the existence, so a file that is there but not yet filled
    // does not end the wait.
    ASSERT_TRUE(WaitFor([&] { return ReadText(Local + "/p11.txt") == "photo 11"; }, Long));

    // The plain list shows the pair, aligned under its header, once synced.
    ASSERT_TRUE(WaitFor(
        [&] {
            const TRun pairs = Run({"/pairs"});
            return pairs.Code == 0 && pairs.Text().find("Synced at ") != std::string::npos;
        },
        Long));
    const TRun pairs = Run({"/pairs"});
    ASSERT_GE(pairs.Lines.size(), 2u) << pairs.Text();
    EXPECT_TRUE(pairs.Lines[0].starts_with("PAIR ")) << pairs.Text();
    EXPECT_NE(pairs.Lines[1].find(Local), std::string::npos);
    // The path in the row must begin in the same column as its heading. The check before this one
    // rules out that both searches fail and compare equal as npos.
    EXPECT_EQ(pairs.Lines[0].find("LOCAL FOLDER"), pairs.Lines[1].find(Local)) << pairs.Text();

    // "/json" stands before the command here and after it in WaitJson; both orders have to work.
    const TRun status = Run({"/json", "/status"});
    ASSERT_EQ(status.Code, 0) << status.Text();
    const TJson doc = status.Json();
    // Stops the test before the lines below index into entries that are not there.
    ASSERT_TRUE(doc.contains("pairs") && doc["pairs"].size() == 1) << status.Text();
    EXPECT_EQ(doc["pairs"][0]["local"], Local);
    EXPECT_EQ(doc["pairs"][0]["deviceFolder"], "Photos");
    EXPECT_EQ(doc["devices"][0]["title"], "Phone Simulator");
    EXPECT_EQ(doc["dataFolder"], Data);
    // The full id. Commands further down also name the pair by ShortPairId of it or by its local
    // folder.
    const std::string pairId = doc["pairs"][0]["id"];

    // The same folder again, a folder inside it, a missing one, bad values.
    std::filesystem::create_directories(Local + "/inner");
    std::filesystem::create_directories(PhoneRoot + "/Other");
    std::filesystem::create_directories(PhoneRoot + "/Photos/Sub");
    std::filesystem::create_directories(Dir / "other");
    // Each row holds the arguments and the beginning of the expected line, so "Malformed value:
    // /addpair=" also matches a longer text. In the rows with Dir, the "/" binds tighter than the
    // "+", so the path is complete before it is appended.
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } refused[] = {
        {{"/addpair=Phone Simulator|Other|" + Local},
         "This folder is already in a pair with this iPhone."},
        {{"/addpair=Phone Simulator|Other|" + Local + "/inner"},
         "This folder is inside a pair or contains one: " + Local},
        {{"/addpair=Phone Simulator|Photos/Sub|" + Dir / "other"},
         "This iPhone folder is already in a pair with " + Local},
        {{"/addpair=Phone Simulator|Other|" + Dir / "missing"},
         "Choose an existing folder on this computer."},
        {{"/addpair=Phone Simulator|../up|" + Dir / "other"},
         "The iPhone lists no folder \"../up\""},
        {{"/addpair=Phone Simulator|Missing|" + Dir / "other"},
         "The iPhone lists no folder \"Missing\" (larkspan /folders shows those it lists)."},
        {{"/addpair=Phone Simulator|Photos"}, "Malformed value: /addpair="},
        {{"/addpair=Nobody|Photos|" + Local}, "No linked device is called \"Nobody\""},
        {{"/removepair=ffff"}, "No folder pair has the id or the local folder \"ffff\""},
        {{"/allowdeletes=" + pairId}, "No deletions wait for confirmation in " + Local},
        {{"/unlink=00"}, "No linked device is called \"00\""},
        {{"/answer=yes:123456"}, "No question is waiting for an answer."},
        {{"/answer=yes"}, "Malformed value: /answer=yes:CODE"},
        {{"/pairs=1"}, "Malformed value: /pairs takes none."},
        {{"/status", "/pairs"}, "Give one command at a time"},
    };
    for (const auto& row : refused) {
        const TRun run = Run(row.arguments);
        // 1 means that the command was refused; a missing instance gives 2, as a later test
        // checks.
        EXPECT_EQ(run.Code, 1) << row.arguments[0];
        // Must be fatal, since the next line reads the first entry of Lines.
        ASSERT_EQ(run.Lines.size(), 1u) << row.arguments[0] << "\n" << run.Text();
        EXPECT_TRUE(run.Lines[0].starts_with(row.error)) << run.Lines[0];
    }
    const TRun jsonError = Run({"/json", "/unlink=00"});
    EXPECT_EQ(jsonError.Code, 1);
    // With "/json" a refusal is still an object, marked by "ok" being false, and the exit code
    // stays 1.
    EXPECT_EQ(jsonError.Json()["ok"], false);

    // The device's folders, the paired one marked.
    const TRun folders = Run({"/folders=Phone Simulator"});
    ASSERT_EQ(folders.Code, 0) << folders.Text();
    EXPECT_NE(folders.Text().find("In a pair"), std::string::npos) << folders.Text();

    // Every file goes on the phone: held until allowed.
    for (int i = 0; i < Files; ++i) {
        std::filesystem::remove(PhoneRoot + "/Photos/p" + std::to_string(i) + ".txt");
    }
    // Asks for a sync now, so that the phone's missing files are noticed; the wait below covers
    // the time it takes.
    ASSERT_EQ(Run({"/syncnow"}).Code, 0);
    ASSERT_TRUE(WaitJson({"/pairs"}, [&](const TJson& json) {
        return json.contains("pairs") && json["pairs"].size() == 1 &&
               json["pairs"][0]["pendingDeletes"] == Files;
    }));
    // Held means that the local copies are still in place although the phone's files are gone.
    EXPECT_TRUE(std::filesystem::exists(Local + "/p0.txt"));
    const TRun heldPairs = Run({"/pairs"});
    // The plain list has to offer the command that releases the deletions, with the pair's short
    // id filled in.
    EXPECT_NE(heldPairs.Text().find("/allowdeletes=" + ShortPairId(pairId)), std::string::npos)
        << heldPairs.Text();
    // Names the pair by its local folder, while the refused row above used its id; both forms must
    // find it.
    const TRun allowed = Run({"/allowdeletes=" + Local});
    ASSERT_EQ(allowed.Code, 0) << allowed.Text();
    EXPECT_TRUE(allowed.Text().starts_with("12 files and folders were deleted on one side"));
    ASSERT_TRUE(WaitFor([&] { return !std::filesystem::exists(Local + "/p0.txt"); }, Long));

    // The activity shows what was copied.
    const TRun activity = Run({"/activity"});
    EXPECT_NE(activity.Text().find("p11.txt"), std::string::npos) << activity.Text();

    // The short id taken from the list is enough to name the pair.
    const TRun removed = Run({"/removepair=" + ShortPairId(pairId)});
    ASSERT_EQ(removed.Code, 0) << removed.Text();
    EXPECT_EQ(removed.Lines[0], "Stopped syncing " + Local + " with Photos on Phone Simulator (pair " +
                                    ShortPairId(pairId) + "). Files stay on both sides.");
    EXPECT_TRUE(WaitJson({"/pairs"}, [](const TJson& json) { return json["pairs"].empty(); }));

    // The first six characters of the phone's id select it, and the new name follows the "|". The
    // unlink below then finds the device by that new name.
    const TRun renamed = Run({"/rename=" + phone->Id().substr(0, 6) + "|Anna's phone"});
    ASSERT_EQ(renamed.Code, 0) << renamed.Text();
    EXPECT_EQ(renamed.Lines[0], "Renamed to Anna's phone.");
    const TRun unlinked = Run({"/unlink=Anna's phone"});
    ASSERT_EQ(unlinked.Code, 0) << unlinked.Text();
    EXPECT_TRUE(WaitJson({"/devices"}, [](const TJson& json) { return json["devices"].empty(); }));

    instance->Signal(SIGTERM);
    EXPECT_EQ(instance->WaitExit(Long), 0);
    // Loads the data folder afresh once the instance has ended, which shows that the removals were
    // saved and not only dropped from its memory.
    TStore store(Data);
    store.Load();
    EXPECT_TRUE(store.Phones().empty());
    EXPECT_TRUE(store.Pairs().empty());
}

TEST_F(TerminalCommands, ALocalFolderIsTakenRelativeToTheAskingTerminal) {
    auto phone = StartPhone();
    ASSERT_NO_FATAL_FAILURE(LinkBeforeStart(*phone));
    auto instance = StartInstance();
    // The asking start runs in Dir; the instance elsewhere.
    const std::string here = std::filesystem::current_path();
    // The working directory belongs to the whole process and is inherited by children. The
    // instance was started before this change and keeps the old one, so only the two commands run
    // in Dir.
    std::filesystem::current_path(Dir.Path);
    // Given with a trailing slash, which must be gone from the path in the answer. The removal
    // below names the same folder without it.
    const TRun added = Run({"/addpair=Phone Simulator|Photos|local/"});
    const TRun removed = Run({"/removepair=local"});
    // Put back before the assertions, because a failing ASSERT leaves the test at once and later
    // tests would run in the wrong directory.
    std::filesystem::current_path(here);
    ASSERT_EQ(added.Code, 0) << added.Text();
    EXPECT_NE(added.Text().find(" with " + Local + ". Syncing now."), std::string::npos)
        << added.Text();
    EXPECT_EQ(removed.Code, 0) << removed.Text();
    instance->Signal(SIGTERM);
    EXPECT_EQ(instance->WaitExit(Long), 0);
}

TEST_F(TerminalCommands, WithoutAnInstanceACommandSaysSoAndFails) {
    const TRun run = Run({"/status"});
    // 2 sets this case apart from a refused command, which ends with 1.
    EXPECT_EQ(run.Code, 2);
    ASSERT_EQ(run.Lines.size(), 1u) << run.Text();
    EXPECT_EQ(run.Lines[0], "Larkspan is not running with the data folder " + Data +
                                ". Start it first: larkspan /headless /data=" + Data);
    // The settings file would show that the command had started an instance of its own.
    EXPECT_FALSE(std::filesystem::exists(Data + "/settings.json")) << "nothing was started";
}

// A computer asks to be linked by code, as the add-computer flow does.
int LinkByCode(int port, TPhoneHello& hello, std::string& code) {
    TLink link;
    // -10 and -11 tell a failed connection and a failed PairStart apart from the result of
    // PairFinish, where the test takes 0 as linked.
    if (!link.Connect("127.0.0.1", port, 3000)) return -10;
    const TX25519 key;
    if (link.PairStart(key, code) != 0) return -11;
    return link.PairFinish(key, "Asking computer", hello);
}

TEST_F(TerminalCommands, ALinkRequestWithoutATerminalIsAnsweredFromAnotherOne) {
    auto instance = StartInstance();
    const int port = ServerPortOf(*instance);
    // No comes first and yes second. The single device in the store at the end therefore also
    // shows that the refused request left nothing behind.
    for (const bool yes : {false, true}) {
        TPhoneHello hello;
        std::string code;
        int result = -1;
        // LinkByCode returns only when the request has been answered, so it needs a thread while
        // this one gives the answer. The thread writes hello, code and result, which are not read
        // here before the join.
        std::thread asker([&] { result = LinkByCode(port, hello, code); });
        TJson question;
        EXPECT_TRUE(WaitJson({"/status"}, [&](const TJson& json) {
            // Stored on every round, so after the wait it holds the question that ended it.
            question = json["question"];
            return question.is_string();
        }));
        EXPECT_NE(question.get<std::string>().find("Link with Asking computer?"),
                  std::string::npos);
        // A yes names the question by its code.
        const std::string shown = question.get<std::string>();
        // The match keeps iterators into the searched string, so shown has to be a named string
        // that outlives code6.
        std::smatch code6;
        // The group takes digits and spaces but gives back the last space, which the pattern wants
        // after it: "Code: 123 456 " yields "123 456".
        ASSERT_TRUE(std::regex_search(shown, code6, std::regex("Code: ([0-9 ]+) "))) << shown;
        // A no needs no code and may be written in capitals; a yes without one is malformed, as
        // the refusals above show.
        const TRun answer = Run({yes ? "/answer=yes:" + code6[1].str() : "/answer=NO"});
        EXPECT_EQ(answer.Code, 0) << answer.Text();
        asker.join();
        EXPECT_EQ(result == 0, yes) << result;
        // The code that the asking side received must be the one the question showed, or the user
        // could not compare them.
        EXPECT_NE(question.get<std::string>().find(code), std::string::npos);
    }
    // The instance has to print the command for answering, since it has no terminal of its own to
    // ask on.
    EXPECT_FALSE(instance->WaitLineContaining("larkspan /answer=yes", Long).empty());
    instance->Signal(SIGTERM);
    EXPECT_EQ(instance->WaitExit(Long), 0);
    TStore store(Data);
    store.Load();
    ASSERT_EQ(store.Phones().size(), 1u);
    EXPECT_TRUE(store.Phones()[0].isComputer);
}

TEST_F(TerminalCommands, APhoneIsLinkedFromASecondTerminal) {
    auto instance = StartInstance();
    auto phone = StartPhone();
    const std::string linkFile = Dir / "link.txt";
    // Kept as a child and not given to Run, because the command goes on until the phone is linked
    // and the test has to act meanwhile.
    TChild adding({"/addphone", "/testlink=" + linkFile, "/data=" + Data}, Home, false);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(linkFile); }, Long));
    const std::string address = ReadText(linkFile);
    // The address in the link file must also be printed as a line of its own.
    EXPECT_FALSE(adding.WaitLine([&](const std::string& l) { return l == address; }, Long).empty());
    EXPECT_FALSE(adding.WaitLineStarting("3. Point the iPhone at this code.", Long).empty());
    // Hands the simulated phone the address that a real one would get by reading the code on the
    // screen.
    ASSERT_TRUE(phone->SetPairingAddress(address));
    auto advertisement =
        Advertise("Larkspan-" + phone->Id().substr(0, 8) + "._lssync._tcp.local", phone->Port(),
                  {{"id", phone->Id().substr(0, 16)}, {"p", phone->PairingToken()}});
    if (!advertisement) {
        // Both children are asked to end before the skip, and the instance must still stop with 0
        // even though the linking part cannot run.
        adding.Signal(SIGTERM);
        instance->Signal(SIGTERM);
        EXPECT_EQ(instance->WaitExit(Long), 0);
        GTEST_SKIP() << "needs avahi-daemon (started by scripts/test)";
    }
    EXPECT_EQ(adding.WaitExitAndOutput(Long), 0);
    const auto lines = adding.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Linked with Phone Simulator. Now add a folder pair.");
    // The instance reports the link as well, although another process asked for it.
    EXPECT_FALSE(
        instance->WaitLineStarting("Activity: Linked with Phone Simulator.", Long).empty());
    instance->Signal(SIGTERM);
    EXPECT_EQ(instance->WaitExit(Long), 0);
}

TEST_F(TerminalCommands, AComputerIsLinkedFromASecondTerminalAndConfirmedByAnAnswer) {
    auto instance = StartInstance();
    // The other computer, whose user presses Link on its terminal.
    const std::string dataB = Dir / "dataB";
    std::filesystem::create_directories(Dir / "homeB");
    // Started on a pseudo terminal, because this side confirms by typing a word. Its own home and
    // data folder keep it apart from the first instance.
    TChild other({"/headless", "/data=" + dataB}, Dir / "homeB", true);
    const int portB = ServerPortOf(other);
    ASSERT_NE(portB, 0);
    TChild adding({"/addcomputer=127.0.0.1:" + std::to_string(portB), "/data=" + Data}, Home,
                  false);
    const std::string codeLine = adding.WaitLineStarting("Code: ", Long);
    ASSERT_FALSE(codeLine.empty());
    // Both screens show the same code.
    EXPECT_FALSE(
        other.WaitLine([&](const std::string& l) { return l == "    " + codeLine.substr(6); }, Long)
            .empty());
    ASSERT_FALSE(other.WaitLineStarting("Type \"link\"", Long).empty());
    // Typed only after the prompt has appeared, so the word is an answer to that question.
    other.Type("link");
    // The confirmation names the code and the data folder of the instance it goes to.
    ASSERT_FALSE(adding
                     .WaitLineContaining("confirm with: larkspan /answer=yes:" +
                                             CodeDigits(codeLine.substr(6)) + " \"/data=" + Data +
                                             "\" (or /answer=no",
                                         Long)
                     .empty());
    // Answers with the code as the "Code: " line shows it, while the printed command carries what
    // CodeDigits makes of it.
    const TRun confirmed = Run({"/answer=yes:" + codeLine.substr(6)});
    EXPECT_EQ(confirmed.Code, 0) << confirmed.Text();
    // The adding command ends only now, after both sides have confirmed.
    EXPECT_EQ(adding.WaitExitAndOutput(Long), 0);
    EXPECT_TRUE(adding.Lines().back().starts_with("Linked with ")) << adding.Lines().back();
    const TRun devices = Run({"/json", "/devices"});
    ASSERT_EQ(devices.Json()["devices"].size(), 1u) << devices.Text();
    EXPECT_EQ(devices.Json()["devices"][0]["computer"], true);
    // Both are signalled before either is awaited, so they shut down at the same time.
    other.Signal(SIGTERM);
    instance->Signal(SIGTERM);
    EXPECT_EQ(other.WaitExit(Long), 0);
    EXPECT_EQ(instance->WaitExit(Long), 0);
}

// The instance's socket as another user would reach it: its path.
socklen_t InstanceAddress(const std::string& dataDir, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = dataDir + "/instance.sock";
    // Copies at most one byte less than the field holds, and the memset left zeros behind it, so
    // the path stays terminated. A longer path would be cut and not overrun the field.
    std::memcpy(address.sun_path, text.data(), std::min(text.size(), sizeof address.sun_path - 1));
    return static_cast<socklen_t>(sizeof address);
}

// In a child process that became another user: connects to the instance,
// sends a command and reports what came back (exit 0: nothing; 1: an
// answer came; 2: no connection; 3: the user could not be changed).
int AskAsAnotherUser(const std::string& dataDir, uid_t other) {
    // Everything the child needs is made before the fork: this process has
    // threads, so the child keeps to plain system calls.
    sockaddr_un address;
    const socklen_t size = InstanceAddress(dataDir, address);
    const std::string request = "command\n{\"op\":\"unlink\",\"value\":\"Phone\"}";
    const pid_t pid = fork();
    if (pid == 0) {
        // The group changes first: after the user id is given up, the process no longer has the
        // right to change its group.
        if (setresgid(other, other, other) != 0 || setresuid(other, other, other) != 0) _exit(3);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) _exit(2);
        (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL); // it may have closed already
        // Ends the sending side only. The instance sees the end of the request while an answer can
        // still be read.
        shutdown(fd, SHUT_WR);
        pollfd wait{fd, POLLIN, 0};
        char byte = 0;
        // poll also reports a closed connection, so only a byte really read counts as an answer.
        // Without one the child gives up after 10 seconds.
        const bool answered = poll(&wait, 1, 10000) == 1 && read(fd, &byte, 1) == 1;
        _exit(answered ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 when a signal ended the child, which matches none of its exit codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(TerminalCommands, ACommandFromAnotherUserIsRefused) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    auto phone = StartPhone();
    ASSERT_NO_FATAL_FAILURE(LinkBeforeStart(*phone));
    auto instance = StartInstance();
    // "nobody": a real other user id, whether or not the system names it.
    const uid_t other = 65534;
    // 2 means that connect itself failed. A request that was accepted and then left unanswered
    // would give 0 and fail the test.
    EXPECT_EQ(AskAsAnotherUser(Data, other), 2)
        << "another user must not even reach the instance's socket";
    // Its own user is still served, and the device is still linked.
    const TRun devices = Run({"/json", "/devices"});
    ASSERT_EQ(devices.Code, 0) << devices.Text();
    // The request asked for an unlink, so a device missing from this list would mean that it had
    // been carried out.
    EXPECT_EQ(devices.Json()["devices"].size(), 1u);
    instance->Signal(SIGTERM);
    EXPECT_EQ(instance->WaitExit(Long), 0);
}

} // namespace
} // namespace Ls::Test
