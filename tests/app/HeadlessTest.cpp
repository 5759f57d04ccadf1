// The program run headless as a child process: its first line, the single
// instance, the end on SIGTERM, syncing a linked phone with /testpair=, the
// link request asked on the terminal (and, without one, answered from another start), linking the
// phone simulator with /addphone, and two instances linked by code keeping a
// folder pair in sync.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>

#include "app/ChildProcess.h"
#include "app/HeadlessSupport.h"
#include "core/LsStore.h"
#include "crypto/LsCrypto.h"
#include "discovery/LsDiscovery.h"
#include "link/LsLink.h"
#include "phonesim/LsPhoneSim.h"
#include "sync/LsSyncTexts.h"
#include "sync/SyncTestUtil.h"

namespace Ls::Test {
namespace {

// Runs the real program as a child process and judges it by its printed lines, its exit codes, the
// files it copies and the store it leaves in its data folder. The tests first wait for a printed
// line or a copied file, then act, so a slow start delays a test instead of breaking it. The peer
// is the phone simulator, a second instance, or a link request made from a thread of the test
// itself. Where a test examines the saved store, it does so after the program has exited. The
// decoder here serves the check of the printed QR code, which counts characters and not bytes.
std::u32string Utf32(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the sequence. U+2588 is the bytes E2 96 88: E2 is
        // below F0, so the length is 3 and the mask 0x3F >> 2 keeps the value 2. The two
        // continuation bytes then add six bits each: 2, 0x96, 0x2588.
        const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? c : c & (0x3F >> (length - 1));
        // The second condition stops at the end of the text, so a sequence cut short yields one
        // partial code point instead of a read past the end.
        for (int k = 1; k < length && i + k < text.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        out.push_back(code);
        i += std::size_t(length);
    }
    return out;
}

// An empty subclass gives these tests their own suite name while they keep the fixture's folders
// and helpers.
class Headless : public TPhoneProgramTest {};

TEST_F(Headless, FirstLineSingleInstanceAndSigterm) {
    TChild first({"/headless", "/data=" + Data}, Dir / "home", false);
    const std::string line = first.WaitLineStarting("Larkspan ", Long);
    ASSERT_FALSE(line.empty());
    // The first group is the short id, the second the data folder; both are compared below with
    // what the test knows from outside the program.
    const std::regex form("Larkspan [0-9]+\\.[0-9]+\\.[0-9]+, computer .+, id ([0-9a-f]{16}), "
                          "data folder (.*)");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(line, parts, form)) << line;
    EXPECT_EQ(parts[2].str(), Data);
    // The printed id is the start of the SHA-256 of the computer's public key, worked out here
    // again from the key in the same data folder.
    EXPECT_EQ(parts[1].str(), PublicId(Data, 16));
    // The port line also shows that the first instance is up before the second one starts; started
    // together, either of them could be the one that gets the folder.
    ASSERT_NE(ServerPortOf(first), 0);

    // A second /headless with the same data folder says that one runs, and
    // how to reach it, and fails.
    TChild second({"/headless", "/DATA=" + Data}, Dir / "home", false);
    // The switch was written /DATA= here, so this also requires that the letter case of a switch's
    // name does not matter.
    EXPECT_EQ(second.WaitExitAndOutput(Long), 1);
    ASSERT_EQ(second.Lines().size(), 1u);
    EXPECT_EQ(second.Lines()[0], "Larkspan already runs with the data folder " + Data +
                                     ". See what it does with: larkspan /status \"/data=" + Data +
                                     "\"");
    // A start without /headless hands over to it.
    TChild third({"/DATA=" + Data}, Dir / "home", false);
    EXPECT_EQ(third.WaitExitAndOutput(Long), 0);
    EXPECT_TRUE(third.Lines().empty());
    // The third start printed nothing itself; the sign that its request arrived is this line from
    // the first instance.
    EXPECT_FALSE(first.WaitLineContaining("asked to show", Long).empty());

    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitExit(Long), 0);
}

// Every spelling of the running instance's data folder hands over to it; a
// folder whose name differs only in letter case runs on its own.
TEST_F(Headless, EverySpellingOfTheDataFolderIsOneInstance) {
    TChild first({"/headless", "/data=" + Data}, Dir / "home", false);
    ASSERT_NE(ServerPortOf(first), 0);
    std::filesystem::create_directory_symlink(Data, Dir / "alias");
    // The first three differ only in how the path is written, but the alias can be matched only by
    // following the symbolic link.
    const std::string spellings[] = {Data + "/", Data + "//", Data + "/./", Dir / "alias",
                                     Dir / "alias/"};
    for (const std::string& spelling : spellings) {
        SCOPED_TRACE(spelling);
        TChild second({"/headless", "/data=" + spelling}, Dir / "home", false);
        EXPECT_EQ(second.WaitExitAndOutput(Long), 1);
        ASSERT_EQ(second.Lines().size(), 1u);
        EXPECT_TRUE(second.Lines()[0].starts_with("Larkspan already runs with the data folder "))
            << second.Lines()[0];
    }
    std::string upper = Data;
    // Only the last path component changes, so .../data becomes .../DATA beside it in the same
    // temporary folder. The cast matters because toupper is undefined for negative char values.
    for (std::size_t i = upper.rfind('/') + 1; i < upper.size(); ++i) {
        upper[i] = char(std::toupper(static_cast<unsigned char>(upper[i])));
    }
    ASSERT_NE(upper, Data);
    TChild other({"/headless", "/data=" + upper}, Dir / "home", false);
    // A port shows that this instance really serves, where a duplicate would have exited with 1.
    EXPECT_NE(ServerPortOf(other), 0);
    other.Signal(SIGTERM);
    EXPECT_EQ(other.WaitExit(Long), 0);
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitExit(Long), 0);
}

TEST_F(Headless, SyncsALinkedPhoneWithTheTestPairAndStopsOnSigint) {
    auto phone = StartPhone();
    // An ASSERT inside a helper returns only from that helper. Without this wrapper the test would
    // go on with a phone that was never stored.
    ASSERT_NO_FATAL_FAILURE(LinkBeforeStart(*phone));
    WriteText(PhoneRoot + "/Photos/from-phone.txt", "phone");
    TChild program({"/headless", "/data=" + Data, "/testpair=Photos|" + Local}, Dir / "home",
                   false);
    // Nothing in the test creates the local folder, so the file's arrival also shows that the
    // program makes it.
    ASSERT_TRUE(WaitFor([&] { return ReadText(Local + "/from-phone.txt") == "phone"; }, Long));
    EXPECT_FALSE(
        program.WaitLineContaining(CopiedFromText("the iPhone", "from-phone.txt"), Long).empty());
    EXPECT_FALSE(program.WaitLineStarting("Pair Photos | " + Local + ": Synced at ", Long).empty());
    EXPECT_FALSE(program.WaitLineStarting("Device Phone Simulator: Synced at ", Long).empty());
    program.Signal(SIGINT);
    EXPECT_EQ(program.WaitExit(Long), 0);
}

// Sizes in texts follow the user's locale; everything on the wire stays as it is.
TEST_F(Headless, SizesInTextsUseTheLocalesDecimalSeparator) {
    const std::vector<std::string> comma = CommaLocale(Dir / "locale");
    if (comma.empty()) {
        GTEST_SKIP() << "localedef or the de_DE locale source is missing (Debian: locales)";
    }
    auto phone = StartPhone();
    // The upload of 3200000 bytes cannot fit into 1100000, which forces the message with a size in
    // it, while the small file from the phone can still be copied.
    phone->SetFreeSpace(1100000);
    ASSERT_NO_FATAL_FAILURE(LinkBeforeStart(*phone));
    WriteText(PhoneRoot + "/Photos/from-phone.txt", "phone");
    WriteText(Local + "/big.bin", std::string(3200000, 'x'));
    TChild program({"/headless", "/data=" + Data, "/testpair=Photos|" + Local}, Dir / "home", false,
                   comma);
    // The phone's answers were read: the sync itself works under this locale.
    ASSERT_TRUE(WaitFor([&] { return ReadText(Local + "/from-phone.txt") == "phone"; }, Long));
    const std::string line = program.WaitLineContaining("Not enough space on the iPhone: ", Long);
    // 3200000 bytes are about 3.05 times 1048576, which rounds to 3.1, so the text must read 3,1
    // with the comma.
    EXPECT_TRUE(std::regex_search(line, std::regex(": 3,1 MB needed, "))) << line;
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitExit(Long), 0);
}

// A computer asks to be linked by code, as the add-computer flow does.
int LinkByCode(int port, TPhoneHello& hello, std::string& code,
               const std::string& name = "Asking computer") {
    TLink link;
    // The negative results of this helper tell a failed connection (-10) from a refused start
    // (-11); otherwise the caller gets the result of PairFinish, where 0 means linked.
    if (!link.Connect("127.0.0.1", port, 3000)) return -10;
    const TX25519 key;
    // The code is filled in here, before PairFinish waits for the other side's decision.
    if (link.PairStart(key, code) != 0) return -11;
    return link.PairFinish(key, name, hello);
}

// Without a terminal the question waits for an answer from another start
// (/answer=); "no" declines it and nothing is linked.
TEST_F(Headless, LinkRequestWithoutATerminalIsDeclinedByTheAnswerNo) {
    TChild program({"/headless", "/data=" + Data}, Dir / "home", false);
    const int port = ServerPortOf(program);
    ASSERT_NE(port, 0);
    TPhoneHello hello;
    std::string code;
    // Starts at 0, the value that would fail the check below, so only a result from the request
    // can pass it.
    int status = 0;
    // The request does not return until the question is answered, and this thread has to give the
    // answer, so the asking runs beside it.
    std::thread asker([&] { status = LinkByCode(port, hello, code); });
    const std::string data = " \"/data=" + Data + "\"";
    const std::string hint =
        program.WaitLineContaining(" or larkspan /answer=no" + data, Long);
    // The data folder is part of a regular expression here, so its slashes, dots and quotes get a
    // backslash first; an unescaped dot would match any character. The yes answer must carry the
    // six digits, the no answer needs none.
    EXPECT_TRUE(std::regex_search(hint, std::regex("larkspan /answer=yes:[0-9]{6}" +
                                                   std::regex_replace(data, std::regex("[/.\"]"),
                                                                      "\\$&") +
                                                   " or")))
        << hint;
    TChild answer({"/answer=no", "/data=" + Data}, Dir / "home", false);
    EXPECT_EQ(answer.WaitExit(Long), 0);
    asker.join();
    EXPECT_NE(status, 0);
    EXPECT_FALSE(program.WaitLineStarting("Cancelled.", Long).empty());
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitExit(Long), 0);
    // Read after the exit, so this is what the program left on disk.
    TStore store(Data);
    store.Load();
    EXPECT_TRUE(store.Phones().empty());
}

// A stranger's hello name reaches the terminal before anyone agreed to
// anything: it is shown with its control bytes made visible and cut short,
// so it can neither retitle nor clear the terminal nor fake a prompt.
TEST_F(Headless, AStrangersNameCannotDriveTheTerminal) {
    TChild program({"/headless", "/data=" + Data}, Dir / "home", false);
    const int port = ServerPortOf(program);
    ASSERT_NE(port, 0);
    // The name mixes a title sequence, a clear screen, a carriage return with a false prompt, a
    // right-to-left override, DEL, and U+009B, the one-character form of ESC [. The long tail
    // tests the cut.
    const std::string hostile =
        "Evil\x1b]0;pwned\x07\x1b[2J\x1b[H\r$ sudo rm -rf ~\u202e\x7f\xc2\x9b" +
        std::string(2000, 'x');
    TPhoneHello hello;
    std::string code;
    int status = 0;
    std::thread asker([&] { status = LinkByCode(port, hello, code, hostile); });
    // The prefix ends before the first control byte, so it matches however those bytes are made
    // visible.
    const std::string line = program.WaitLineStarting("Link with Evil", Long);
    TChild answer({"/answer=no", "/data=" + Data}, Dir / "home", false);
    EXPECT_EQ(answer.WaitExit(Long), 0);
    asker.join();
    EXPECT_NE(status, 0);
    // Checked only after the join: a fatal failure returns at once, and destroying a thread that
    // is still joinable ends the whole test process.
    ASSERT_FALSE(line.empty());
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitExit(Long), 0);
    for (const std::string& l : program.Lines()) {
        // This catches the ASCII control bytes and DEL. The override and U+009B consist of bytes
        // from 0x80 up in UTF-8, which pass here, so the next two lines search for them as
        // sequences.
        for (const unsigned char c : l) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << l;
        EXPECT_EQ(l.find("\u202e"), std::string::npos) << l;
        EXPECT_EQ(l.find("\xc2\x9b"), std::string::npos) << l;
    }
    EXPECT_NE(line.find("Evil"), std::string::npos) << line;
    EXPECT_NE(line.find("pwned"), std::string::npos) << line;
    // The name alone has over 2000 bytes, so a line below 1200 proves that it was cut.
    EXPECT_LT(line.size(), 1200u) << line;
}

TEST_F(Headless, LinkRequestIsAskedOnTheTerminal) {
    TChild program({"/headless", "/data=" + Data}, Dir / "home", true);
    const int port = ServerPortOf(program);
    ASSERT_NE(port, 0);
    TPhoneHello hello;
    std::string code;
    // Not 0 at first, because 0 is the success this test expects.
    int status = -1;
    std::thread asker([&] { status = LinkByCode(port, hello, code); });
    EXPECT_FALSE(program.WaitLineStarting("Link with Asking computer? ", Long).empty());
    ASSERT_FALSE(program.WaitLineStarting("Type \"link\"", Long).empty());
    program.Type("link");
    asker.join();
    EXPECT_EQ(status, 0);
    // The asking thread writes the code, so it is compared only after the join. Equal codes are
    // what lets the two users know that they are linking with each other.
    EXPECT_FALSE(
        program.WaitLine([&](const std::string& l) { return l == "    " + code; }, Long).empty());
    // The key received in the hello must be the program's own, compared through the full 64-digit
    // hash.
    EXPECT_EQ(Hex(Sha256(hello.key)), PublicId(Data));
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitExit(Long), 0);
    TStore store(Data);
    store.Load();
    ASSERT_EQ(store.Phones().size(), 1u);
    // A linked computer is kept in the same list as the phones, told apart by this flag.
    EXPECT_TRUE(store.Phones()[0].isComputer);
}

TEST_F(Headless, AddPhoneLinksThePhoneFoundByBrowsingAndSyncsTheTestPair) {
    auto phone = StartPhone();
    const std::string linkFile = Dir / "link.txt";
    WriteText(PhoneRoot + "/Photos/hello.txt", "from the phone");
    TChild program({"/headless", "/data=" + Data, "/addphone", "/testlink=" + linkFile,
                    "/testpair=Photos|" + Local},
                   Dir / "home", false);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(linkFile); }, Long));
    const std::string address = ReadText(linkFile);
    EXPECT_FALSE(
        program.WaitLine([&](const std::string& l) { return l == address; }, Long).empty());
    EXPECT_FALSE(
        program.WaitLineStarting("Waiting for the iPhone. The code works for 10 minutes.", Long)
            .empty());
    // The QR code sits between the last instruction and the address: a square
    // of block characters, two modules a line, with a light border.
    const auto lines = program.Lines();
    const auto first = std::find(lines.begin(), lines.end(),
                                 "3. Point the iPhone at this code. The Camera app works too.");
    const auto last = std::find(lines.begin(), lines.end(), address);
    // Both ends must be found and lie far enough apart before the iterators are dereferenced and
    // subtracted below.
    ASSERT_TRUE(first != lines.end() && last != lines.end() && last - first > 10);
    const std::u32string row0 = Utf32(*(first + 1));
    EXPECT_EQ(row0.size() % 2, 1u) << "a QR symbol has an odd side; with the border too";
    // Each text line holds two rows of modules, rounded up as the side is odd: a width of 37
    // characters needs 19 lines.
    EXPECT_EQ(std::size_t(last - first - 1), (row0.size() + 1) / 2);
    EXPECT_EQ(row0, std::u32string(row0.size(), U'\u2588')) << "the top border is light";
    for (auto line = first + 1; line != last; ++line) {
        const std::u32string row = Utf32(*line);
        EXPECT_EQ(row.size(), row0.size());
        // Space, upper half, lower half and full block are the four ways to draw two modules above
        // each other; no other character may appear.
        EXPECT_EQ(row.find_first_not_of(U" \u2580\u2584\u2588"), std::u32string::npos);
    }
    // Must come before the advertisement, which carries the pairing token that the simulator has
    // after it was given the address.
    ASSERT_TRUE(phone->SetPairingAddress(address));
    auto advertisement =
        Advertise("Larkspan-" + phone->Id().substr(0, 8) + "._lssync._tcp.local", phone->Port(),
                  {{"id", phone->Id().substr(0, 16)}, {"p", phone->PairingToken()}});
    if (!advertisement) {
        // The child is ended before the skip as well, and its clean exit is still checked.
        program.Signal(SIGTERM);
        EXPECT_EQ(program.WaitExit(Long), 0);
        GTEST_SKIP() << "needs avahi-daemon (started by scripts/test)";
    }
    EXPECT_FALSE(program.WaitLineStarting("Activity: Linked with Phone Simulator.", Long).empty());
    ASSERT_TRUE(WaitFor([&] { return ReadText(Local + "/hello.txt") == "from the phone"; }, Long));
    // Written while the program runs and after the first copy arrived, so the program has to
    // notice the change by itself and copy it the other way.
    WriteText(Local + "/back.txt", "from the computer");
    EXPECT_TRUE(WaitFor(
        [&] { return ReadText(PhoneRoot + "/Photos/back.txt") == "from the computer"; }, Long));
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitExit(Long), 0);
    TStore store(Data);
    store.Load();
    ASSERT_EQ(store.Phones().size(), 1u);
    EXPECT_EQ(store.Phones()[0].id, phone->Id());
    EXPECT_EQ(store.Pairs().size(), 1u);
}

TEST_F(Headless, TwoComputersLinkedByCodeKeepAFolderPairInSync) {
    const std::string dataB = Dir / "dataB";
    const std::string folderA = Dir / "folderA";
    const std::string folderB = Dir / "folderB";
    // Only B's folder is made beforehand; A's is left to the program and the first write.
    std::filesystem::create_directories(folderB);
    TChild b({"/headless", "/data=" + dataB}, Dir / "home", true);
    const int portB = ServerPortOf(b);
    ASSERT_NE(portB, 0);
    TChild a({"/headless", "/data=" + Data, "/addcomputer=127.0.0.1:" + std::to_string(portB),
              "/testpair=" + folderB + "|" + folderA},
             Dir / "home", true);
    // The order of the dialogue is fixed: B is asked first, and A gets its own question only after
    // B agreed.
    ASSERT_FALSE(b.WaitLineStarting("Type \"link\"", Long).empty());
    const std::string code = a.WaitLineStarting("Code: ", Long);
    ASSERT_FALSE(code.empty());
    // Both screens show the same code.
    const std::string shown = "    " + code.substr(std::strlen("Code: "));
    EXPECT_FALSE(b.WaitLine([&](const std::string& l) { return l == shown; }, Long).empty());
    b.Type("link");
    ASSERT_FALSE(a.WaitLineStarting("Type \"confirm\"", Long).empty());
    a.Type("confirm");
    EXPECT_FALSE(a.WaitLineStarting("Activity: Linked with ", Long).empty());

    WriteText(folderA + "/made-on-a.txt", "A");
    EXPECT_TRUE(WaitFor([&] { return ReadText(folderB + "/made-on-a.txt") == "A"; }, Long));
    // A change on B is announced to A, which syncs it.
    WriteText(folderB + "/made-on-b.txt", "B");
    EXPECT_TRUE(WaitFor([&] { return ReadText(folderA + "/made-on-b.txt") == "B"; }, Long));
    a.Signal(SIGTERM);
    b.Signal(SIGTERM);
    EXPECT_EQ(a.WaitExit(Long), 0);
    EXPECT_EQ(b.WaitExit(Long), 0);
}

} // namespace
} // namespace Ls::Test
