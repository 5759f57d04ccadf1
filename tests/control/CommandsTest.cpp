// The command server in process: the rules that name devices and pairs,
// the request and answer lines, the folder marks, and a few answers of the
// server over a real controller: peer text made safe in plain text and
// escaped in JSON, a device busy with a sync, a command that the end of the
// run cuts short, and an asking start that goes away.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/control/LsCommands.h"
#include "app/control/LsController.h"
#include "control/ControlTestSupport.h"
#include "crypto/LsJson.h"

namespace Ls::Test {
namespace {

// Fills in just the three texts that naming goes by; tests that put the device in a store set key
// and isComputer themselves. With custom left empty the shown name is name, otherwise it is
// custom.
TPhone Device(const std::string& id, const std::string& name, const std::string& custom = {}) {
    TPhone device;
    device.id = id;
    device.name = name;
    device.custom = custom;
    return device;
}

TEST(CommandNaming, DevicesByIdPrefixOrShownName) {
    // Each id is 64 characters long, 4 chosen ones and 60 of filler. The third device is called
    // "ab34", which is also how the second one's id begins, so that one text fits two devices by
    // different rules.
    const std::vector<TPhone> devices = {Device("ab12" + std::string(60, '0'), "Anna's iPhone"),
                                         Device("ab34" + std::string(60, '1'), "Ben", "Office"),
                                         Device("cd56" + std::string(60, '2'), "ab34")};
    // The rows fix the order of the rules: a full id, a beginning of at least 4 characters in
    // either case, or the shown name. "AB12" finds device 0 by its id, "ab3" is one character
    // short, and "Ben" fails because that device is shown as "Office".
    const struct {
        std::string text;
        int found; // index, or -1 for an error
        std::string error;
    } rows[] = {
        // found
        {devices[0].id, 0, {}},
        {"AB12", 0, {}},
        {"Anna's iPhone", 0, {}},
        {"Office", 1, {}},
        {"ab34", 2, {}}, // a shown name counts before an id's beginning
        {"cd56", 2, {}},
        // refused
        {"ab", -1, "No linked device is called \"ab\", and an id is named by at least 4"},
        {"cd", -1, "No linked device is called \"cd\", and an id is named by at least 4"},
        {"ab3", -1, "No linked device is called \"ab3\", and an id is named by at least 4"},
        {"Ben", -1, "No linked device is called \"Ben\""}, // its shown name is its own name
        {"", -1, "Name a device"},
        {"zz", -1, "No linked device is called \"zz\""},
    };
    for (const auto& row : rows) {
        TPhone found;
        std::string error;
        const bool ok = FindDevice(devices, row.text, found, error);
        // The result is checked for every row, but found and error are looked at just in the case
        // they belong to, so the test asks nothing of found after a refusal.
        EXPECT_EQ(ok, row.found >= 0) << row.text;
        if (row.found >= 0) {
            EXPECT_EQ(found.id, devices[std::size_t(row.found)].id) << row.text;
        } else {
            // The row holds the beginning of the message, so the rest of the wording may change
            // without breaking the test.
            EXPECT_TRUE(error.starts_with(row.error)) << row.text << ": " << error;
        }
    }
}

TEST(CommandNaming, PairsByIdPrefixOrLocalFolder) {
    // The first two ids share "3F2" and part at the fourth character, A against B, so 4 characters
    // are just enough to tell them apart. Two local folders end in "Photos", and one is stored
    // with a closing slash that the text may leave out.
    std::vector<TPair> pairs(3);
    pairs[0].id = "{3F2A1B0C-0000-4000-8000-000000000001}";
    pairs[0].local = "/home/anna/Photos";
    pairs[1].id = "{3F2B0000-0000-4000-8000-000000000002}";
    pairs[1].local = "/home/anna/Music/";
    pairs[2].id = "{77000000-0000-4000-8000-000000000003}";
    pairs[2].local = "/srv/Photos";
    // Braces are not counted: "{3F2A" has 4 characters of the id and is found, "{3F2" has 3 and is
    // refused. "77" is refused although one pair alone begins with it, so length matters even
    // without a clash. Local folders match as whole paths, ignoring case and a closing slash;
    // "/home/anna" is a parent and finds nothing.
    const struct {
        std::string text;
        int found;
    } rows[] = {
        {pairs[0].id, 0},        {"3f2a1b0c", 0},          {"{3F2A", 0}, {"3F2A1B0C-0000", 0},
        {"/home/anna/Music", 1}, {"/HOME/anna/music/", 1}, {"7700", 2},  {"3F2", -1},
        {"77", -1},              {"3", -1},                {"{3F2", -1},
        {"Photos", -1},          {"/home/anna", -1},       {"", -1},
    };
    for (const auto& row : rows) {
        TPair found;
        std::string error;
        EXPECT_EQ(FindPair(pairs, row.text, found, error), row.found >= 0) << row.text;
        if (row.found >= 0) {
            EXPECT_EQ(found.id, pairs[std::size_t(row.found)].id) << row.text;
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
    TPair none;
    std::string error;
    // The loop accepts any error that is not empty; this pins the wording for a text below 4
    // characters.
    EXPECT_FALSE(FindPair(pairs, "3", none, error));
    EXPECT_TRUE(error.starts_with("\"3\" is too short to name a pair: give at least 4")) << error;
    // The short form is the first 8 characters after the brace, and it is itself long enough to
    // name the pair again.
    EXPECT_EQ(ShortPairId(pairs[0].id), "3F2A1B0C");
}

TEST(CommandLines, RequestsAndAnswersTravelAndStrangeOnesAreRefused) {
    // The value carries the bars that part the fields of addpair and a character outside ASCII;
    // both have to come back unchanged.
    TCommandRequest request{"addpair", "Anna|Photos|/home/anna/Bilder \u00FC", true, "/tmp/l",
                            "/x"};
    TCommandRequest back;
    ASSERT_TRUE(ParseCommandRequest(CommandRequestText(request), back));
    EXPECT_EQ(back.Op, request.Op);
    EXPECT_EQ(back.Value, request.Value);
    EXPECT_TRUE(back.Json);
    EXPECT_EQ(back.TestLink, request.TestLink);
    EXPECT_EQ(back.Cwd, request.Cwd);
    // In turn: no JSON, JSON that is not an object, an object without op, and a well-formed
    // request whose value of 9000 characters is too long.
    for (const std::string& bad :
         {std::string("show"), std::string("[]"), std::string("{\"value\":\"x\"}"),
          std::string("{\"op\":\"status\",\"value\":\"") + std::string(9000, 'x') + "\"}"}) {
        EXPECT_FALSE(ParseCommandRequest(bad, back)) << bad.substr(0, 40);
    }

    // The first text holds a line break and an escape character, the End line a code other than 0,
    // and the last line is all defaults, so a field left out of the text must be read back as its
    // default.
    for (const TAnswerLine& line : {TAnswerLine{TAnswerLine::TKind::Out, "two\nlines \x1b"},
                                    TAnswerLine{TAnswerLine::TKind::Err, "bad"},
                                    TAnswerLine{TAnswerLine::TKind::End, {}, 2}, TAnswerLine{}}) {
        const std::string text = AnswerLineText(line);
        // A raw line break would look like the end of the message to a reader that goes line by
        // line, so the one in the text has to travel escaped.
        EXPECT_EQ(text.find('\n'), std::string::npos) << "one line each";
        const auto parsed = ParseAnswerLine(text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->Kind, line.Kind);
        EXPECT_EQ(parsed->Text, line.Text);
        EXPECT_EQ(parsed->Code, line.Code);
    }
    EXPECT_FALSE(ParseAnswerLine("not json"));
    // A code beyond the range is brought down to 255 instead of being refused, and an object with
    // neither kind nor text still parses.
    EXPECT_EQ(ParseAnswerLine("{\"code\":9999}")->Code, 255);
}

TEST(CommandText, ClockAndPadding) {
    // The time is the fraction of the day: .0 is midnight and .5 is noon, whatever the whole
    // number of days before it.
    EXPECT_EQ(ClockText(45000.0), "00:00");
    EXPECT_EQ(ClockText(45000.5), "12:00");
    // 14:07 is minute 847 of 1440. That fraction has no exact binary form, so a conversion that
    // cuts off instead of rounding could show 14:06.
    EXPECT_EQ(ClockText(45000.0 + (14 * 60 + 7) / 1440.0), "14:07");
    // The word has 5 characters but 6 bytes in UTF-8. Padding to 7 adds two spaces; counting bytes
    // would add one and shift the column.
    EXPECT_EQ(PadText("Ph\u00F6ne", 7), "Ph\u00F6ne  ") << "characters, not bytes";
    // Text wider than the column is kept whole, not cut.
    EXPECT_EQ(PadText("long text", 3), "long text");
}

TEST(FolderMarks, PairedInsideAndDriveRoots) {
    TPhone phone = Device("p1", "Phone");
    std::vector<TPair> pairs(2);
    pairs[0].phone = "p1";
    pairs[0].phonePath = "Photos/2024";
    pairs[1].phone = "p2"; // another device's pair does not count
    pairs[1].phonePath = "Music";
    // The copy keeps phone "p1", so this third pair belongs to the device under test; its path and
    // folder id are then replaced.
    pairs.push_back(pairs[0]);
    pairs[2].phonePath = "Other";
    // The pair's path is "Other", yet the row "Renamed" with id 77 must be marked: the folder id
    // finds a paired folder whose path has changed.
    pairs[2].phoneFolder = 77;
    // With "Photos/2024" paired, the folder itself is disabled with a note, while its parent
    // "Photos" and its child "May" are disabled without one, since a pair there would overlap. The
    // sibling "Photos/2023" stays free, and its id 0 matches no pair.
    const struct {
        std::string path;
        std::int64_t id;
        bool disabled;
        std::string note;
    } rows[] = {
        {"photos/2024", 0, true, "In a pair"},
        {"Photos", 0, true, ""},
        {"Photos/2024/May", 0, true, ""},
        {"Photos/2023", 0, false, ""},
        {"Music", 0, false, ""},
        {"Renamed", 77, true, "In a pair"},
    };
    for (const auto& row : rows) {
        // Just path and id matter to these rows; name and depth are filler.
        const TFolderMark mark = MarkFolder(pairs, phone, {row.path, "x", 0, row.id, false});
        EXPECT_EQ(mark.Disabled, row.disabled) << row.path;
        EXPECT_EQ(mark.Note, row.note) << row.path;
    }
    for (const std::string root : {"D:", "D:/", "/", "/Volumes/Disk"}) {
        EXPECT_TRUE(IsDriveRoot(root)) << root;
    }
    // Near misses: a folder below a root, "/Volumes/" without a disk name, and two letters before
    // the colon.
    for (const std::string other : {"D:/Photos", "/home", "/Volumes/Disk/x", "/Volumes/", "DD:"}) {
        EXPECT_FALSE(IsDriveRoot(other)) << other;
    }
}

// A controller with a command server on the test's own "view thread".
class CommandServer : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no store or controller is
    // opened without a temporary folder.
    void SetUp() override { ASSERT_FALSE(Dir.Path.empty()); }

    struct TAnswer {
        std::vector<TAnswerLine> Lines;
        // Stays -1 until an End line arrives, which is how a test sees that the asker left before
        // the command ended.
        int Code = -1;
        // Joins what a user would see, one line break after each line; End and Alive lines steer
        // the exchange and carry no output.
        [[nodiscard]] std::string Out() const {
            std::string text;
            for (const TAnswerLine& line : Lines) {
                if (line.Kind != TAnswerLine::TKind::End &&
                    line.Kind != TAnswerLine::TKind::Alive) {
                    text += line.Text + "\n";
                }
            }
            return text;
        }
    };

    // Serves request on a thread of its own while the test pumps the view.
    TAnswer Ask(TCommandServer& server, const TCommandRequest& request,
                const std::function<bool(const TAnswer&)>& keep = {}) {
        // The asker thread uses these locals by reference, so it must be joined before the
        // function returns.
        TAnswer answer;
        std::mutex lock;
        std::atomic<bool> done{false};
        std::thread asker([&] {
            server.Serve(CommandRequestText(request), [&](const std::string& text) {
                // The guard also covers the call of keep, which therefore sees an answer that no
                // other callback is changing.
                std::lock_guard guard(lock);
                const auto line = ParseAnswerLine(text);
                if (line) answer.Lines.push_back(*line);
                if (line && line->Kind == TAnswerLine::TKind::End) answer.Code = line->Code;
                // False tells the server that the asker has gone. Without keep the asker stays to
                // the end, even past a line that does not parse.
                return !keep || keep(answer);
            });
            done = true;
        });
        // The server hands work to the view's queue, and this thread is the view: joining without
        // pumping could wait forever. The check is not a fatal one, because the thread has to be
        // joined either way; destroying a joinable std::thread ends the program.
        EXPECT_TRUE(View.PumpUntil([&] { return done.load(); }));
        asker.join();
        return answer;
    }

    TTempDir Dir;
    // The queue it hands out points back to this object. Controllers and servers are locals of the
    // test bodies and are destroyed before the fixture's members, so the queue outlives them.
    TViewLoop View;
};

TEST_F(CommandServer, PeerTextIsMadeSafeInTextAndEscapedInJson) {
    {
        // The block closes this store before the controller opens the same data folder.
        TStore store(Dir / "data");
        // The name holds a terminal sequence that would set the window title, ended by the bell
        // character, and U+202E, which turns the direction of the text after it.
        TPhone evil = Device(std::string(64, 'e'), "Evil\x1b]0;owned\x07 \u202Ethgir");
        evil.key = TBytes(32, 1);
        ASSERT_TRUE(store.PutPhone(evil));
    }
    TAppController controller(Options(Dir), View.Queue());
    TCommandServer server(controller, View.Queue());
    const TAnswer text = Ask(server, {"devices"});
    EXPECT_EQ(text.Code, 0);
    const std::string out = text.Out();
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
    EXPECT_EQ(out.find("\u202E"), std::string::npos) << out;
    // Guards against passing for the wrong reason: the name must still be shown, not dropped as a
    // whole.
    EXPECT_NE(out.find("Evil"), std::string::npos) << out;
    const TAnswer json = Ask(server, {"devices", "", true});
    EXPECT_EQ(json.Code, 0);
    // Out() gives the text after ParseAnswerLine has undone the escaping of the answer line, so
    // what is parsed here is the document the command itself wrote.
    const auto doc = JsonParse(json.Out());
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["devices"][0]["name"], "Evil\x1b]0;owned\x07 \u202Ethgir")
        << "JSON keeps the text, escaped";
    // The parsed value alone would not show how the character travelled; this proves that it
    // stands in the output as an escape.
    EXPECT_NE(json.Out().find("\\u001B"), std::string::npos);
    server.Stop();
}

TEST_F(CommandServer, FoldersOfADeviceInASyncAreBusy) {
    // Writes the device through a store of its own, so it has to run before the controller loads
    // the data folder. The simulator runs as long as this pointer is held.
    auto phone = LinkedPhone(Dir / "data", Dir / "phone", Dir / "phonestate");
    std::filesystem::create_directories(Dir / "phone/Photos");
    TAppController controller(Options(Dir), View.Queue());
    controller.Start();
    TCommandServer server(controller, View.Queue());
    // Shortens the wait for the sync lock, so that the busy answer comes quickly.
    server.FolderLockWaitMs = 200;
    TAnswer answer;
    {
        // Held by the very thread that pumps the view, and released at the end of the block. The
        // second request is the same as the first, so the lock alone makes the difference between
        // the answers.
        std::lock_guard held(controller.Sync()->SyncLock()); // a sync is talking to the device
        answer = Ask(server, {"folders", "Phone Simulator"});
    }
    EXPECT_EQ(answer.Code, 1);
    EXPECT_EQ(answer.Out(), "The iPhone is busy.\n");
    answer = Ask(server, {"folders", "Phone Simulator"});
    EXPECT_EQ(answer.Code, 0) << answer.Out();
    EXPECT_NE(answer.Out().find("Photos"), std::string::npos) << answer.Out();
    // The commands are stopped and joined first, as a folder listing depends on the sync object
    // that the next calls shut down.
    server.Stop();
    server.Join();
    controller.StopSync();
    controller.Finish();
}

TEST_F(CommandServer, TheEndOfTheRunAndAnAskerThatLeavesEndTheirCommands) {
    TAppController controller(Options(Dir), View.Queue());
    TCommandServer server(controller, View.Queue());
    // The asker leaves once it saw the QR code: the linking job ends, and
    // the next /addphone may start.
    const auto leaveAfterAddress = [](const TAnswer& a) { return a.Lines.size() < 3; };
    // The second round is the real check: it gets its lines only if the first asker's linking job
    // was given up.
    for (int round = 0; round < 2; ++round) {
        const TAnswer left = Ask(server, {"addphone"}, leaveAfterAddress);
        // No End line reached the asker, so the code still has its starting value.
        EXPECT_EQ(left.Code, -1);
        ASSERT_GE(left.Lines.size(), 3u);
        EXPECT_TRUE(left.Lines[0].Text.starts_with("Link your iPhone"));
        View.Pump(); // the view learns that the asker left
    }
    // A command that runs when the program ends is told so.
    std::atomic<bool> waiting{false};
    TAnswer cut;
    // Ask would return only after the command has ended, but here the server must be stopped while
    // it runs, so the test keeps its own thread. cut needs no lock: the test reads it after the
    // join.
    std::thread asker([&] {
        server.Serve(CommandRequestText({"addphone"}), [&](const std::string& text) {
            const auto line = ParseAnswerLine(text);
            if (line && line->Text == PhoneWaitingText) waiting = true;
            if (line) cut.Lines.push_back(*line);
            if (line && line->Kind == TAnswerLine::TKind::End) cut.Code = line->Code;
            return true;
        });
    });
    // Waiting for this text makes sure that the command is under way; stopping earlier could test
    // a refused request instead of one cut short.
    ASSERT_TRUE(View.PumpUntil([&] { return waiting.load(); }));
    server.Stop();
    // Nothing pumps the view from here on, so a stopped command has to end without the view's
    // help.
    asker.join();
    EXPECT_EQ(cut.Code, 1);
    ASSERT_GE(cut.Lines.size(), 2u);
    // The End line comes last, so the message is the one before it. The size check above keeps the
    // unsigned subtraction from wrapping.
    EXPECT_EQ(cut.Lines[cut.Lines.size() - 2].Text, "Larkspan is stopping.");
    const TAnswer late = Ask(server, {"status"});
    EXPECT_EQ(late.Code, 1) << "nothing is taken after the end";
    server.Join();
}

} // namespace
} // namespace Ls::Test

namespace Ls::Test {
namespace {

TEST(CommandValues, EachCommandsValueIsCheckedBeforeItIsSent) {
    // These checks need no controller, so they cover form alone: "3" passes for removepair
    // although it is too short to name a pair. Ports run from 1, with 0 and 99999 refused, and a
    // name of 64 characters is too long.
    const struct {
        std::string op, value;
        std::string problem; // the beginning of the line; empty: taken
    } rows[] = {
        // taken
        {"answer", "yes:123456", ""},
        {"answer", "YES:123 456", ""},
        {"answer", "no", ""},
        {"answer", "no:123456", ""},
        {"addcomputer", "", ""},
        {"addcomputer", "192.168.1.20:52611", ""},
        {"addcomputer", "[::1]:52611", ""},
        {"addcomputer", "nas.local:1", ""},
        {"addcomputer", "ABCD1234", ""},
        {"addcomputer", "nas", ""},              // a name: the first port, 52611
        {"addcomputer", "192.168.1.20", ""},
        {"addcomputer", "[fe80::1%eth0]", ""},
        {"name", "", ""},
        {"name", "Backup box", ""},
        {"name", "Z\u00F6e's Mac", ""},
        {"update", "", ""},
        {"update", "Check", ""},
        {"startatlogin", "OFF", ""},
        {"removepair", "3", ""}, // the instance knows whether it names a pair
        // refused
        {"answer", "yes", "Malformed value: /answer=yes:CODE"},
        {"answer", "yes:", "Malformed value: /answer=yes:CODE"},
        {"answer", "yes:12a456", "Malformed value: /answer=yes:CODE"},
        {"answer", "maybe", "Malformed value: /answer=yes:CODE"},
        {"addcomputer", "bo/gus", "Malformed value: /addcomputer=ID"},
        {"addcomputer", "-nas", "Malformed value: /addcomputer=ID"},
        {"addcomputer", "[::1", "Malformed value: /addcomputer=ID"},
        {"addcomputer", "[::1]52611", "Malformed value: /addcomputer=ID"},
        {"addcomputer", "::1", "Malformed value: /addcomputer=ID"}, // IPv6 wants brackets
        {"addcomputer", "abc", "Malformed value: /addcomputer=ID"},
        {"addcomputer", "HOST:99999", "Malformed value: /addcomputer=ID"},
        {"addcomputer", "HOST:0", "Malformed value: /addcomputer=ID"},
        {"addcomputer", "HOST:", "Malformed value: /addcomputer=ID"},
        {"addcomputer", ":52611", "Malformed value: /addcomputer=ID"},
        {"addcomputer", "a host:52611", "Malformed value: /addcomputer=ID"},
        {"name", " Box", "Malformed name:"},
        {"name", "Box\n2", "Malformed name:"},
        {"name", "Box\u202E", "Malformed name:"},
        {"name", std::string(64, 'x'), "Malformed name:"},
        {"status", "x", "Malformed value: /status takes none."},
        {"syncnow", "1", "Malformed value: /syncnow takes none."},
        {"update", "now", "Malformed value: /update=check, install, later or cancel."},
        {"startatlogin", "yes", "Malformed value: /startatlogin=on or /startatlogin=off."},
    };
    for (const auto& row : rows) {
        const std::string problem = CommandValueProblem(row.op, row.value);
        // Compared with the empty string instead of tested for emptiness, so that a failure prints
        // the unexpected message.
        if (row.problem.empty()) {
            EXPECT_EQ(problem, "") << row.op << "=" << row.value;
        } else {
            EXPECT_TRUE(problem.starts_with(row.problem)) << row.op << "=" << row.value << ": "
                                                          << problem;
        }
    }
    bool yes = false;
    std::string code;
    // The word is read in either case, and the space that groups the digits is taken out of the
    // code.
    ASSERT_TRUE(ParseAnswerValue("Yes:123 456", yes, code));
    EXPECT_TRUE(yes);
    EXPECT_EQ(code, "123456");
    std::string host;
    int port = 0;
    // The brackets only part the address from the port and are not kept in host.
    ASSERT_TRUE(ParseHostPort("[fe80::1]:52612", host, port));
    EXPECT_EQ(host, "fe80::1");
    EXPECT_EQ(port, 52612);
    // port still holds 52612 from the call before, so the check below proves that the default is
    // written, not merely left in place.
    ASSERT_TRUE(ParseHostPort("nas.local", host, port));
    EXPECT_EQ(host, "nas.local");
    EXPECT_EQ(port, 52611) << "no port: the first one a server takes";
}

// Sets the fields the lookup tests need and leaves the others of the folder at their defaults.
TDeviceFolder Folder(const std::string& path, const std::string& name, int depth = 0,
                     bool more = false) {
    TDeviceFolder folder;
    folder.Path = path;
    folder.Name = name;
    folder.Depth = depth;
    folder.More = more;
    return folder;
}

// A device folder is found as the device lists it, in its own path form: a
// phone's "/..." paths as well as relative ones and a computer's.
TEST(DeviceFolders, TheFolderOrTheDeepestOneThatHoldsIt) {
    // Listed in tree order, with each child below its parent and one deeper. "/Photos2" is there
    // because it begins with the text "/Photos" without lying inside that folder.
    const std::vector<TDeviceFolder> phone = {
        Folder("/Documents", "Documents", 0, true), Folder("/Documents/Work", "Work", 1, true),
        Folder("/Documents/Work/2024", "2024", 2), Folder("/Photos", "Photos", 0, true),
        Folder("/Photos2", "Photos2", 0)};
    const struct {
        std::string wanted;
        int index;
        bool exact;
    } rows[] = {
        {"/Documents/Work", 1, true},
        {"/Documents/Work/2024", 2, true},
        {"/Photos/Trip", 3, false},  // inside a listed folder: ask it
        {"/Photos2", 4, true},       // not "inside /Photos"
        {"Photos", -1, false},       // not the phone's form
        {"/documents/work", -1, false}, // exactly as listed
        {"/Music", -1, false},
    };
    for (const auto& row : rows) {
        // Starts as true in every round, so the rows that expect false prove that the function
        // writes it, also when it finds nothing.
        bool exact = true;
        EXPECT_EQ(ClosestFolder(phone, row.wanted, exact), row.index) << row.wanted;
        EXPECT_EQ(exact, row.exact) << row.wanted;
    }
    // The title leads from the top folder down to the one at the index; a folder at depth 0 gives
    // just its own name.
    EXPECT_EQ(TopTitle(phone, 2), "Documents \u203A Work \u203A 2024");
    EXPECT_EQ(TopTitle(phone, 3), "Photos");
    const std::vector<TDeviceFolder> computer = {Folder("/home/anna", "anna", 0, true),
                                                 Folder("/", "Local Disk (/)", 0, true)};
    bool exact = false;
    // Both listed folders hold this path; "/home/anna" wins because it is the deeper one, and the
    // root's place in the list does not matter.
    EXPECT_EQ(ClosestFolder(computer, "/home/anna/Shared", exact), 0);
    EXPECT_EQ(ClosestFolder(computer, "/srv/Shared", exact), 1) << "below the root";
    EXPECT_EQ(ClosestFolder(computer, "/", exact), 1);
    EXPECT_TRUE(exact);
    // A known error word becomes readable text; an unknown one is quoted as it came, so that it is
    // not lost.
    EXPECT_EQ(FolderErrorText("notFound"), "not found");
    EXPECT_EQ(FolderErrorText("oddWord"), "the device answered \"oddWord\"");
}

} // namespace
} // namespace Ls::Test

namespace Ls::Test {
namespace {

// /pause= and /resume= in turn, each answer and what is paused after it.
TEST_F(CommandServer, PauseAndResumeNameWhatTheyDoAndWhatStaysPaused) {
    // This id and the first pair's id both begin with "abcd", so that text names two things. The
    // second pair has ABCD too, but in the middle of its first group, where it does not count.
    const std::string anna = "abcd" + std::string(60, '1');
    const std::string studio = "cd34" + std::string(60, '2');
    const std::string photos = Dir / "photos", work = Dir / "work";
    std::string p1, p2;
    {
        TStore store(Dir / "data");
        TPhone phone = Device(anna, "Anna's iPhone");
        phone.key = TBytes(32, 1);
        TPhone computer = Device(studio, "Studio");
        computer.key = TBytes(32, 2);
        computer.isComputer = true;
        ASSERT_TRUE(store.PutPhone(phone));
        ASSERT_TRUE(store.PutPhone(computer));
        TPair pair;
        pair.id = p1 = "{ABCD1234-0000-4000-8000-000000000001}";
        pair.phone = anna;
        pair.phonePath = "Photos";
        pair.local = photos;
        ASSERT_TRUE(store.PutPair(pair));
        // The same object is used again, with every field set before replaced, so nothing of the
        // first pair carries over.
        pair.id = p2 = "{5678ABCD-0000-4000-8000-000000000002}";
        pair.phone = studio;
        pair.phonePath = "/home/studio/Work";
        pair.local = work;
        ASSERT_TRUE(store.PutPair(pair));
    }
    TAppController controller(Options(Dir), View.Queue());
    TCommandServer server(controller, View.Queue());
    // The ending expected once the pause for every device is lifted while single ones remain,
    // devices named before pairs.
    const std::string pairs = " Still paused on their own: Anna's iPhone, the pair 5678ABCD (" +
                              work + ").";
    // The rows run in order on one controller, and each starts from the state the row before it
    // left. Pausing "ALL" sets the flag beside {anna} and {p2}, and resuming "all" clears just the
    // flag, so both single pauses outlive it. Resuming the photos pair is refused because its
    // device is what is paused.
    const struct {
        const char* op;
        std::string value;
        int code;
        std::string out; // the beginning of the answer
        TPauses after;
    } rows[] = {
        {"pause", "", 1, "Malformed value: /pause=PAIR, /pause=DEVICE or /pause=all.", {}},
        {"pause", "nobody", 1, "No folder pair or device is called \"nobody\"", {}},
        {"pause", "ABCD", 1, "\"ABCD\" names both the pair ABCD1234 (" + photos +
                                  ") and Anna's iPhone: give more of the id",
         {}},
        {"pause", "Anna's iPhone", 0,
         "Paused syncing with Anna's iPhone. Resume with: larkspan /resume=abcd111111111111",
         {false, {anna}, {}}},
        {"pause", "abcd11", 0, "Syncing with Anna's iPhone was paused already.",
         {false, {anna}, {}}},
        {"resume", photos, 1,
         "Syncing with Anna's iPhone is paused (larkspan /resume=abcd111111111111",
         {false, {anna}, {}}},
        {"pause", work + "/", 0,
         "Paused syncing the pair 5678ABCD (" + work + "). Resume with: larkspan /resume=5678ABCD",
         {false, {anna}, {p2}}},
        {"pause", "ALL", 0, "Syncing is paused for every device; linked computers can still reach",
         {true, {anna}, {p2}}},
        {"resume", "Studio", 1, "Syncing is paused for every device (larkspan /resume=all",
         {true, {anna}, {p2}}},
        {"resume", "all", 0, "Syncing resumed." + pairs, {false, {anna}, {p2}}},
        {"resume", "all", 0, "Syncing was not paused for every device." + pairs,
         {false, {anna}, {p2}}},
        {"resume", "Anna's iPhone", 0, "Resumed syncing with Anna's iPhone.", {false, {}, {p2}}},
        {"resume", "5678", 0, "Resumed syncing the pair 5678ABCD (" + work + ").", {}},
        {"resume", "5678", 0, "Syncing the pair 5678ABCD (" + work + ") was not paused.", {}},
    };
    for (const auto& row : rows) {
        const TAnswer answer = Ask(server, {row.op, row.value});
        EXPECT_EQ(answer.Code, row.code) << row.op << "=" << row.value << ": " << answer.Out();
        EXPECT_TRUE(answer.Out().starts_with(row.out))
            << row.op << "=" << row.value << ":\n" << answer.Out() << row.out;
        // Checked after refused rows too, which have to leave the stored pauses as they were.
        EXPECT_EQ(controller.Store().Pauses(), row.after) << row.op << "=" << row.value;
    }

    // In JSON, and in /status while it holds.
    const TAnswer json = Ask(server, {"pause", "all", true});
    const auto doc = JsonParse(json.Out());
    ASSERT_TRUE(doc) << json.Out();
    EXPECT_EQ((*doc)["ok"], true);
    EXPECT_EQ((*doc)["paused"]["all"], true);
    const TAnswer status = Ask(server, {"status"});
    // The leading line break demands that the entry starts a line of its own.
    EXPECT_NE(status.Out().find("\nPaused          syncing with every device (larkspan /resume=all"),
              std::string::npos)
        << status.Out();
    const auto statusJson = JsonParse(Ask(server, {"status", "", true}).Out());
    EXPECT_EQ((*statusJson)["paused"]["all"], true);
    // The pair has no pause of its own at this point; it counts as paused through the one for
    // every device.
    EXPECT_EQ((*statusJson)["pairs"][0]["paused"], true);
    EXPECT_EQ((*statusJson)["pairs"][0]["stateText"], "Paused");
    EXPECT_EQ((*statusJson)["devices"][1]["stateLong"],
              "Paused: syncing is paused for every device.");

    // A pair or device that goes takes its pause with it.
    ASSERT_EQ(Ask(server, {"pause", "5678"}).Code, 0);
    ASSERT_EQ(Ask(server, {"removepair", "5678"}).Code, 0);
    // The pair's entry is gone while the pause for every device stays. The parentheses are needed:
    // the macro would otherwise take the commas inside the braces as parting its arguments.
    EXPECT_EQ(controller.Model().Paused, (TPauses{true, {}, {}}));
    server.Stop();
}

} // namespace
} // namespace Ls::Test
