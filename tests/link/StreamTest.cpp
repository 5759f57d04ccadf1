// Requests and file streams: Download and Upload against the phone simulator
// and against scripted peers that misbehave on purpose.

#include "LinkTestSupport.h"

#include <sys/stat.h>

#include <functional>

#include "crypto/LsJson.h"
#include "link/LsMessages.h"
#include "phonesim/LsPhoneSim.h"
#include "support/LsFaultFs.h"

namespace Ls::Test {

namespace {

// Each test gets a running simulator but no link; tests open their own, and several need a second
// one after the first breaks. The simulator keeps a pointer to PhoneDisk, which is therefore
// declared before Phone and destroyed after it.
class Stream : public ::testing::Test {
protected:
    const Ls::TLinkTiming Timing = ShortTiming();
    void SetUp() override {
        Ls::TPhoneSimOptions options;
        options.Root = Temp / "phone";
        options.StateDir = Temp / "state";
        options.LinkTiming = Timing;
        options.Fs = &PhoneDisk;
        fs::create_directories(options.Root);
        fs::create_directories(Temp / "local");
        Phone = std::make_unique<Ls::TPhoneSim>(options);
        ASSERT_TRUE(Phone->Start()) << Phone->Error();
        Phone->AddComputer(Computer.Public());
        // Small parts make the events in these tests fall at known points: a file of 3000 bytes
        // reaches exactly 1000 after its first part. This sets what the phone sends; uploads use
        // the link's own part size.
        Phone->SetPartSize(1000);
    }

    // A fresh keyed link to the phone.
    std::unique_ptr<Ls::TLink> Open() {
        auto link = std::make_unique<Ls::TLink>(Timing);
        Ls::TPhoneHello hello;
        // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns
        // a value. A failed handshake is reported, and the link is still handed back.
        EXPECT_TRUE(link->Connect("127.0.0.1", Phone->Port(), 2000));
        EXPECT_EQ(
            link->Handshake(Computer, "Desk", Ls::TLinkMode::Known, {}, Phone->PublicKey(), hello),
            0)
            << link->LastError;
        return link;
    }

    std::string PhoneFile(const std::string& path) { return Temp / ("phone/" + path); }
    std::string Local(const std::string& name) { return Temp / ("local/" + name); }

    TTempDir Temp;
    Ls::TX25519 Computer;
    TFaultFs PhoneDisk; // what the phone keeps its files on
    std::unique_ptr<Ls::TPhoneSim> Phone;
};

// A peer that answers one request with `answer` and then sends `parts`
// (type, bytes) as they are; it records the request and every message after it.
struct TScriptedPeer {
    // Both records are filled on the peer's thread, so a test reads them after joining it.
    Ls::TJson Request;
    std::vector<std::pair<std::uint8_t, Ls::TBytes>> After;

    // The request is read before anything is sent. With readRest set, as for an upload, it then
    // collects messages up to and including the end message, or until the link fails, and only
    // then sends finalAnswer. Downloads pass false, because the client sends nothing after its
    // request and waiting here would hold up the thread.
    void Run(Ls::TLink& server, const Ls::TJson& answer,
             const std::vector<std::pair<std::uint8_t, Ls::TBytes>>& parts, bool readRest,
             const Ls::TJson* finalAnswer = nullptr) {
        std::uint8_t type = 0;
        Ls::TJsonPtr request = server.ReceiveJson(type);
        ASSERT_TRUE(request);
        Request = *request;
        ASSERT_TRUE(server.SendJson(Ls::MessageAnswer, answer));
        for (const auto& [partType, bytes] : parts) {
            ASSERT_TRUE(server.SendMessage(partType, bytes.data(), bytes.size()));
        }
        Ls::TBytes payload;
        while (readRest && server.ReceiveMessage(type, payload)) {
            After.emplace_back(type, payload);
            if (type == Ls::MessageEnd) break;
        }
        if (finalAnswer) {
            ASSERT_TRUE(server.SendJson(Ls::MessageAnswer, *finalAnswer));
        }
    }
};

// Does not follow a symbolic link, and gives -1 when the path can't be looked up.
std::int64_t Ino(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? std::int64_t(info.st_ino) : -1;
}

// Members keep the order they are given in, which the tests that compare exact JSON text depend
// on. A repeated name would keep its last value.
Ls::TJson Object(std::initializer_list<std::pair<const char*, Ls::TJson>> members) {
    Ls::TJson object = Ls::TJson::object();
    for (const auto& [name, value] : members) object[name] = value;
    return object;
}

} // namespace

TEST_F(Stream, DownloadOfAnEmptyFile) {
    WriteFile(PhoneFile("empty.txt"), "");
    auto link = Open();
    const Ls::TTransferResult got = link->Download("empty.txt", Local("empty.txt"), 0);
    ASSERT_TRUE(got.Ok()) << link->LastError;
    EXPECT_EQ(got.error, "");
    // The default of -1 tells a missing size from an announced size of zero.
    EXPECT_EQ(Ls::JsonInt(got.answer.get(), "size", -1), 0);
    EXPECT_TRUE(fs::exists(Local("empty.txt")));
    EXPECT_EQ(fs::file_size(Local("empty.txt")), 0u);
}

TEST_F(Stream, DownloadResumedAtAnOffsetCutsAndAppends) {
    const std::string content = Pattern(3000);
    WriteFile(PhoneFile("a.bin"), content);
    // The partial file holds the first 1000 bytes and some stale bytes after them.
    WriteFile(Local("a.bin"), content.substr(0, 1000) + std::string(700, 'z'));
    auto link = Open();
    std::int64_t counted = 0;
    link->OnBytes = [&](std::int64_t n) { counted += n; };
    // The local file is 1700 bytes long, but the download resumes at 1000. The 700 stale bytes
    // must be cut off before anything is appended, or they would stay in the middle of the result.
    const Ls::TTransferResult got = link->Download("a.bin", Local("a.bin"), 1000);
    ASSERT_TRUE(got.Ok()) << got.error;
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(Ls::JsonError(got.answer.get()), "");
    // Only bytes received in this transfer are counted, not the 1000 already present. An upload is
    // different: it counts the resumed part too.
    EXPECT_EQ(counted, 2000);
    EXPECT_EQ(ReadFile(Local("a.bin")), content);
    // The link stays usable for the next request.
    EXPECT_TRUE(link->Request(Ls::PlanRequest(1, 1)));
}

TEST_F(Stream, DownloadErrorAnswerIsPassedOn) {
    auto link = Open();
    const Ls::TTransferResult got = link->Download("missing.txt", Local("m.txt"), 0);
    EXPECT_EQ(got.outcome, Ls::TTransferOutcome::PeerError);
    ASSERT_TRUE(got.answer);
    EXPECT_EQ(Ls::JsonError(got.answer.get()), "notFound");
    EXPECT_EQ(got.error, "notFound");
    // A refused download must not leave an empty file behind that looks like a finished one.
    EXPECT_FALSE(fs::exists(Local("m.txt")));
}

TEST_F(Stream, DownloadIntoAnUnwritablePlaceDrainsTheDataAndKeepsTheLink) {
    WriteFile(PhoneFile("b.bin"), Pattern(2500));
    // Tests run as root: a file where a folder should be makes the target unwritable.
    WriteFile(Local("blocker"), "x");
    fs::create_directories(Local("folder"));
    struct TCase {
        const char* name;
        std::string target;
        std::int64_t offset;
    };
    // A file can't be made below another file, and a folder can't be opened for writing as a file,
    // whether the download starts afresh or resumes.
    const TCase cases[] = {
        {"parent is a file", Local("blocker/b.bin"), 0},
        {"target is a folder", Local("folder"), 0},
        {"target is a folder, resumed", Local("folder"), 100},
    };
    // One link serves all three cases on purpose: data left unread by one case would spoil the
    // next one's answer.
    auto link = Open();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t counted = 0;
        link->OnBytes = [&](std::int64_t n) { counted += n; };
        const Ls::TTransferResult got = link->Download("b.bin", c.target, c.offset);
        EXPECT_EQ(got.outcome, Ls::TTransferOutcome::LocalWrite) << link->LastError;
        EXPECT_EQ(got.error, "cannot write file");
        // The peer's answer stays the peer's: the local failure is not in it.
        ASSERT_TRUE(got.answer);
        EXPECT_EQ(Ls::JsonError(got.answer.get()), "");
        // Bytes are counted as they arrive even when they can't be written: 2500 for the first two
        // cases and 2400 for the one resumed at 100.
        EXPECT_EQ(counted, 2500 - c.offset);
        EXPECT_TRUE(link->IsOpen());
    }
    EXPECT_TRUE(fs::is_directory(Local("folder"))); // what was in the way is left alone
    EXPECT_EQ(ReadFile(Local("blocker")), "x");
}

// The local file fails partway, through the fault wrapper: every part is
// still received (the link stays in step and usable), the outcome says the
// local file could not be written, and the file this transfer wrote goes.
// A file that could not even be cut at the resume offset is not its own to
// remove.
TEST_F(Stream, DownloadWhoseLocalFileFailsDrainsTheRest) {
    WriteFile(PhoneFile("f.bin"), Pattern(5000));
    struct TCase {
        const char* name;
        std::function<void(TFaultFs&)> rule;
        std::int64_t offset;
        bool kept; // the local file is still there afterwards
    };
    // The limits of 1500 and 2100 lie inside the 5000 bytes, so those two failures come partway.
    // In the last case the cut at the resume offset fails before any data is written, which is why
    // that file is kept.
    const TCase cases[] = {
        {"the disk fills up", [](TFaultFs& f) { f.DiskFullAfter(1500); }, 0, false},
        {"a write stops short", [](TFaultFs& f) { f.ShortWrites("*/f.bin", 2100); }, 0, false},
        {"every write fails", [](TFaultFs& f) { f.Fail(TFsOp::Write, "*/f.bin"); }, 0, false},
        {"the file cannot be cut", [](TFaultFs& f) { f.Fail(TFsOp::Truncate, "*/f.bin"); }, 100,
         true},
    };
    auto link = Open();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts 100 bytes in place for the resumed case and an empty file for the others, so a file
        // is there before every download and its absence afterwards means it was removed.
        WriteFile(Local("f.bin"), std::string(std::size_t(c.offset), 'p'));
        // A new wrapper for each case, so that no rule or fault count carries over.
        TFaultFs faults;
        c.rule(faults);
        // The download is given a folder opened through the wrapper, so the faults hit the local
        // side. The phone's own disk is a separate wrapper and has no rules here.
        const Ls::TFolder folder = faults.OpenRoot(Temp / "local");
        std::int64_t counted = 0;
        link->OnBytes = [&](std::int64_t n) { counted += n; };
        const Ls::TTransferResult got = link->Download("f.bin", folder, "f.bin", c.offset);
        EXPECT_EQ(got.outcome, Ls::TTransferOutcome::LocalWrite);
        EXPECT_EQ(got.error, "cannot write file");
        EXPECT_EQ(counted, 5000 - c.offset);
        // Makes sure the failure came from the injected rule and not from something else in the
        // folder.
        EXPECT_GT(faults.Faults(), 0);
        EXPECT_EQ(fs::exists(Local("f.bin")), c.kept);
        // This request is answered only if the whole stream, including its end message, was read
        // before.
        EXPECT_TRUE(link->Request(Ls::PlanRequest(1, 1)));
    }
}

TEST_F(Stream, DownloadBrokenMidwayKeepsThePartialFileForAResume) {
    const std::string content = Pattern(5000);
    WriteFile(PhoneFile("c.bin"), content);
    // Not a whole number of 1000-byte parts, so the break falls inside what would be the third
    // part. All 2500 bytes are still expected on disk below.
    Phone->DropAfterBytes(2500);
    {
        auto link = Open();
        const Ls::TTransferResult got = link->Download("c.bin", Local("c.bin"), 0);
        EXPECT_EQ(got.outcome, Ls::TTransferOutcome::LinkFailed);
        EXPECT_EQ(got.error, "connection lost");
        EXPECT_EQ(link->LastError, "connection lost");
        EXPECT_FALSE(link->IsOpen());
    }
    ASSERT_TRUE(fs::exists(Local("c.bin")));
    const auto have = std::int64_t(fs::file_size(Local("c.bin")));
    EXPECT_EQ(have, 2500);
    auto link = Open();
    // The length of the partial file is the resume offset, so the file must hold nothing but good
    // bytes from the start. The phone sends just the other 2500.
    const Ls::TTransferResult resumed = link->Download("c.bin", Local("c.bin"), have);
    ASSERT_TRUE(resumed.Ok()) << resumed.error;
    EXPECT_EQ(ReadFile(Local("c.bin")), content);
}

TEST_F(Stream, DownloadOfAFileThatChangesMidwayIsASizeMismatch) {
    WriteFile(PhoneFile("d.bin"), Pattern(3000));
    Phone->OnTransfer = [&](const std::string&, const std::string&, std::int64_t done) {
        // The phone has announced 3000 bytes and sent 1000 when the file shrinks to 1500, so the
        // stream ends short of its announcement.
        if (done == 1000) fs::resize_file(PhoneFile("d.bin"), 1500);
    };
    auto link = Open();
    const Ls::TTransferResult got = link->Download("d.bin", Local("d.bin"), 0);
    EXPECT_EQ(got.outcome, Ls::TTransferOutcome::SizeMismatch);
    EXPECT_EQ(got.error, "size mismatch");
    ASSERT_TRUE(got.answer);
    EXPECT_EQ(Ls::JsonError(got.answer.get()), "");
    // The file is removed here, whereas after a lost link it stays. Once the content has changed,
    // the bytes already received are no sound start for a resume.
    EXPECT_FALSE(fs::exists(Local("d.bin")));
}

TEST(StreamScripted, DownloadOfOneByteTooManyIsDeleted) {
    const Ls::TLinkTiming timing = ShortTiming();
    TTempDir temp;
    Ls::TLink client(timing), server(timing);
    KeyedPair(client, server);
    TScriptedPeer peer;
    TPeer thread([&] {
        // Ten bytes are announced and 6 + 5 = 11 are sent, so the second part crosses the limit by
        // one.
        peer.Run(server, Object({{"size", 10}, {"m", 5}}),
                 {{Ls::MessageData, Ls::TBytes(6, 'a')},
                  {Ls::MessageData, Ls::TBytes(5, 'b')},
                  {Ls::MessageEnd, {}}},
                 false);
    });
    const Ls::TTransferResult got = client.Download("x", temp / "x", 0);
    thread.Join();
    // The offset is sent even when it is zero. The comparison is of the exact text, so the order
    // of the members counts too.
    EXPECT_EQ(Ls::JsonText(peer.Request), R"({"op":"read","path":"x","offset":0})");
    EXPECT_EQ(got.outcome, Ls::TTransferOutcome::SizeMismatch);
    EXPECT_EQ(got.error, "size mismatch");
    ASSERT_TRUE(got.answer);
    EXPECT_EQ(Ls::JsonText(*got.answer), R"({"size":10,"m":5})");
    EXPECT_FALSE(fs::exists(temp / "x"));
}

TEST(StreamScripted, AnswersThatAreNotAnswers) {
    const Ls::TLinkTiming timing = ShortTiming();
    struct TCase {
        const char* name;
        std::uint8_t type;
        std::string payload;
        const char* word;
    };
    // The first two carry the right type with a payload that is not a JSON object; an array is
    // valid JSON and still refused. The third has a valid object, so its type alone is at fault.
    const TCase cases[] = {
        {"an array", Ls::MessageAnswer, "[1,2]", "bad response"},
        {"not JSON", Ls::MessageAnswer, "{", "bad response"},
        {"a data part", Ls::MessageData, "{}", "unexpected message"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pair for each case, because a bad answer closes the client's link.
        Ls::TLink client(timing), server(timing);
        KeyedPair(client, server);
        TPeer thread([&] {
            std::uint8_t type = 0;
            ASSERT_TRUE(server.ReceiveJson(type));
            ASSERT_TRUE(server.SendMessage(c.type, c.payload.data(), c.payload.size()));
        });
        EXPECT_FALSE(client.Request(Ls::TreeRequest("x")));
        EXPECT_EQ(client.LastError, c.word);
        EXPECT_FALSE(client.IsOpen());
    }
}

// What a request is given to do meanwhile runs once the request is out and
// before its answer is read: here the peer reads the request and answers
// from inside it. With no request sent it does not run.
TEST(StreamScripted, WorkMeanwhileRunsBetweenTheRequestAndItsAnswer) {
    const Ls::TLinkTiming timing = ShortTiming();
    Ls::TLink client(timing), server(timing);
    KeyedPair(client, server);
    const std::string answer = "{\"id\":1,\"items\":[],\"free\":0}";
    int ran = 0;
    std::string_view text;
    // The work runs on the calling thread, which lets the peer answer without a thread of its own.
    // If the client began to read before running it, it would wait for an answer that nobody had
    // sent yet.
    ASSERT_TRUE(client.RequestText(Ls::TreeRequest("x"), text, [&] {
        ++ran;
        std::uint8_t type = 0;
        const Ls::TJsonPtr request = server.ReceiveJson(type);
        ASSERT_TRUE(request) << "the request is sent before the work";
        EXPECT_EQ(type, Ls::MessageRequest);
        ASSERT_TRUE(server.SendMessage(Ls::MessageAnswer, answer.data(), answer.size()));
    }));
    EXPECT_EQ(ran, 1);
    // The text is a view that owns nothing, so it is compared before anything else is asked of the
    // client.
    EXPECT_EQ(text, answer);

    Ls::TLink unkeyed(timing);
    // This link has neither a connection nor keys, so the request fails before the work would
    // start and the counter stays at 1.
    EXPECT_FALSE(unkeyed.RequestText(Ls::TreeRequest("x"), text, [&] { ++ran; }));
    EXPECT_EQ(ran, 1);
}

TEST(StreamScripted, DownloadInterruptedByAnotherMessageFailsTheLink) {
    const Ls::TLinkTiming timing = ShortTiming();
    TTempDir temp;
    Ls::TLink client(timing), server(timing);
    KeyedPair(client, server);
    TScriptedPeer peer;
    TPeer thread([&] {
        // Four bytes are announced, two arrive, and then an answer message comes where data or the
        // end is due.
        peer.Run(server, Object({{"size", 4}}),
                 {{Ls::MessageData, Ls::TBytes(2, 'a')}, {Ls::MessageAnswer, Ls::TBytes{'{', '}'}}},
                 false);
    });
    const Ls::TTransferResult got = client.Download("x", temp / "x", 0);
    EXPECT_EQ(got.outcome, Ls::TTransferOutcome::LinkFailed);
    EXPECT_EQ(got.error, "unexpected message");
    EXPECT_FALSE(client.IsOpen());
    // The message broke the order of the stream, not the content: the two bytes received before it
    // are good, so a later download can go on from offset 2.
    EXPECT_EQ(ReadFile(temp / "x"), "aa"); // kept for a resume
}

TEST_F(Stream, UploadOfAnEmptyFileStoresItWithItsTime) {
    WriteFile(Local("e.txt"), "");
    auto link = Open();
    std::string error;
    // The last three digits are not zero, so a time rounded to whole thousands on its way to the
    // phone or its disk would fail the check below.
    const std::int64_t m = 1700000000123;
    const Ls::TJsonPtr answer = link->Upload("e.txt", Local("e.txt"), 0, m, error);
    ASSERT_TRUE(answer) << link->LastError;
    EXPECT_EQ(error, "");
    const Ls::TDoneAnswer done = Ls::ReadDone(answer.get());
    EXPECT_TRUE(done.ok);
    EXPECT_EQ(done.m, m);
    // The answer carries the id of the file as it finally stands under its name.
    EXPECT_EQ(done.i, Ino(PhoneFile("e.txt")));
    EXPECT_EQ(fs::file_size(PhoneFile("e.txt")), 0u);
}

TEST_F(Stream, UploadBrokenMidwayResumesWhereThePhoneStopped) {
    const std::string content = Pattern(3 * 1048576 + 10);
    WriteFile(Local("big.bin"), content);
    const std::int64_t size = std::int64_t(content.size()), m = 1600000000000;
    // Five bytes past 1048576, so the break does not fall on a part boundary. The drop works once:
    // the second upload sends 2097157 bytes, more than this limit, and runs through.
    Phone->DropAfterBytes(1048576 + 5);
    {
        auto link = Open();
        std::string error;
        EXPECT_FALSE(link->Upload("big.bin", Local("big.bin"), size, m, error));
        EXPECT_EQ(error, "connection lost");
    }
    // The bytes stored so far are kept for the resume, but not under the final name, so an
    // unfinished file can't be taken for a complete one.
    EXPECT_FALSE(fs::exists(PhoneFile("big.bin")));
    auto link = Open();
    std::vector<std::int64_t> counts;
    // The single counts are kept rather than their sum, because their order and sizes show where
    // the upload resumed.
    link->OnBytes = [&](std::int64_t n) { counts.push_back(n); };
    std::string error;
    const Ls::TJsonPtr answer = link->Upload("big.bin", Local("big.bin"), size, m, error);
    ASSERT_TRUE(answer) << link->LastError;
    EXPECT_EQ(error, "");
    // The resumed part counts first, then each data part.
    const std::vector<std::int64_t> expected = {1048576 + 5, 1048576, 1048576, 5};
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(ReadFile(PhoneFile("big.bin")), content);
    EXPECT_EQ(Ls::ReadDone(answer.get()).m, m);
}

TEST_F(Stream, UploadOfAnotherSizeOrTimeStartsAfresh) {
    const std::string content = Pattern(5000);
    WriteFile(Local("f.bin"), content);
    // Leaves 100 bytes on the phone that belong to a file of 5000 bytes with the time 1000.
    Phone->DropAfterBytes(100);
    {
        auto link = Open();
        std::string error;
        EXPECT_FALSE(link->Upload("f.bin", Local("f.bin"), 5000, 1000, error));
    }
    auto link = Open();
    std::vector<std::int64_t> counts;
    link->OnBytes = [&](std::int64_t n) { counts.push_back(n); };
    std::string error;
    ASSERT_TRUE(link->Upload("f.bin", Local("f.bin"), 5000, 2000, error)); // another time
    // A resumed upload would have counted 100 and then 4900. The single 5000 shows that everything
    // was sent again, and that a start from zero adds no count of its own.
    EXPECT_EQ(counts, std::vector<std::int64_t>{5000});
    EXPECT_EQ(ReadFile(PhoneFile("f.bin")), content);
}

TEST_F(Stream, UploadOfAMissingLocalFileSendsNothing) {
    auto link = Open();
    std::string error;
    const Ls::TJsonPtr answer = link->Upload("g.bin", Local("nope.bin"), 10, 0, error);
    ASSERT_TRUE(answer);
    // The caller gets two different words: error says "locked", while the answer, made on this
    // side and not by the phone, says "localRead".
    EXPECT_EQ(error, "locked");
    EXPECT_EQ(Ls::JsonText(*answer), R"({"error":"localRead"})");
    link->Bye();
    for (const Ls::TJson& request : Phone->Received()) {
        // The local file is opened before the write request goes out, so the phone never hears of
        // an upload that can't start.
        EXPECT_NE(Ls::JsonStr(&request, "op"), "write");
    }
}

TEST_F(Stream, UploadOfALocalFileShorterThanItsSizeIsRefusedByThePeer) {
    WriteFile(Local("short.bin"), Pattern(100));
    auto link = Open();
    std::string error;
    // 150 bytes are announced and 100 exist. The client sends what there is and ends the stream
    // properly, and the phone finds the shortfall. That is why the refusal arrives as an ordinary
    // answer and the link stays open.
    const Ls::TJsonPtr answer = link->Upload("short.bin", Local("short.bin"), 150, 0, error);
    ASSERT_TRUE(answer);
    EXPECT_EQ(error, "failed");
    EXPECT_EQ(Ls::JsonStr(answer.get(), "message"), "size");
    EXPECT_FALSE(fs::exists(PhoneFile("short.bin")));
    EXPECT_TRUE(link->IsOpen());
}

// The phone's own disk fills part-way: it answers the finished stream with
// its refusal, keeps no partial file under the name, and the link goes on.
TEST_F(Stream, UploadToAPhoneWhoseDiskFillsIsRefusedWhole) {
    WriteFile(Local("full.bin"), Pattern(3000));
    // The limit is on the phone's disk and lies below the 3000 bytes to be stored. The local file
    // can be read in full, so the client sees nothing wrong until the final answer.
    PhoneDisk.DiskFullAfter(2500);
    auto link = Open();
    std::string error;
    const Ls::TJsonPtr answer = link->Upload("full.bin", Local("full.bin"), 3000, 0, error);
    ASSERT_TRUE(answer);
    EXPECT_EQ(error, "failed");
    // The same refusal as for a local file that is too short, so the caller can't tell the two
    // cases apart by the message.
    EXPECT_EQ(Ls::JsonStr(answer.get(), "message"), "size");
    EXPECT_FALSE(fs::exists(PhoneFile("full.bin")));
    EXPECT_TRUE(link->Request(Ls::PlanRequest(1, 1)));
}

TEST(StreamScripted, UploadOffsetBeyondTheSizeSendsNoData) {
    const Ls::TLinkTiming timing = ShortTiming();
    TTempDir temp;
    WriteFile(temp / "u.bin", Pattern(3000));
    Ls::TLink client(timing), server(timing);
    KeyedPair(client, server);
    TScriptedPeer peer;
    const Ls::TJson final = Object({{"ok", true}, {"i", 7}, {"m", 9}});
    TPeer thread([&] {
        // The peer claims to hold 5000 bytes of a file of 3000. It then collects everything the
        // client sends, and gives its final answer after the end message.
        peer.Run(server, Object({{"ready", true}, {"offset", 5000}}), {}, true, &final);
    });
    std::vector<std::int64_t> counts;
    client.OnBytes = [&](std::int64_t n) { counts.push_back(n); };
    std::string error;
    const Ls::TJsonPtr answer = client.Upload("u.bin", temp / "u.bin", 3000, 42, error);
    thread.Join();
    EXPECT_EQ(Ls::JsonText(peer.Request),
              R"({"op":"write","path":"u.bin","size":3000,"m":42,"resume":true})");
    ASSERT_EQ(peer.After.size(), 1u);
    // The end message is sent even with no data to go, because the peer waits for it before it
    // gives its final answer.
    EXPECT_EQ(peer.After[0].first, Ls::MessageEnd);
    // The count is held to the file's size, so progress never passes 3000 although the peer named
    // 5000.
    EXPECT_EQ(counts, std::vector<std::int64_t>{3000});
    ASSERT_TRUE(answer);
    EXPECT_EQ(error, "");
}

TEST(StreamScripted, UploadNotReadyWithoutAnErrorReturnsTheAnswer) {
    const Ls::TLinkTiming timing = ShortTiming();
    TTempDir temp;
    WriteFile(temp / "u.bin", "abc");
    Ls::TLink client(timing), server(timing);
    KeyedPair(client, server);
    TScriptedPeer peer;
    // The text "yes" is not the boolean true, so it does not count as ready, and there is no error
    // member either.
    TPeer thread([&] { peer.Run(server, Object({{"ready", "yes"}}), {}, false); });
    std::string error = "";
    const Ls::TJsonPtr answer = client.Upload("u.bin", temp / "u.bin", 3, 0, error);
    thread.Join();
    ASSERT_TRUE(answer);
    // An empty error alone does not prove that a file was stored. The caller has to look into the
    // answer as well.
    EXPECT_EQ(error, "");
    EXPECT_EQ(Ls::JsonText(*answer), R"({"ready":"yes"})");
}

TEST(StreamScripted, ByeWithoutAHandshakeSendsNothing) {
    const Ls::TLinkTiming timing = ShortTiming();
    Ls::TLink client(timing), server(timing);
    // Connected but without a handshake, unlike the pairs in the other tests, so there are no keys
    // to send a message with.
    Connect(client, server);
    client.Bye();
    EXPECT_FALSE(client.IsOpen());
    Ls::TBytes frame;
    EXPECT_FALSE(server.ReceiveFrame(frame, 128));
    // The server sees the connection close without a frame before it.
    EXPECT_EQ(server.LastError, "connection lost");
}

TEST(StreamScripted, ByeOnAKeyedLinkSendsTheRequestAndCloses) {
    const Ls::TLinkTiming timing = ShortTiming();
    Ls::TLink client(timing), server(timing);
    KeyedPair(client, server);
    // The client does not wait for a reply: the server has read nothing yet when the link closes.
    // The request must still reach it, so it has to be sent in full before the close.
    client.Bye();
    EXPECT_FALSE(client.IsOpen());
    std::uint8_t type = 0;
    const Ls::TJsonPtr request = server.ReceiveJson(type);
    ASSERT_TRUE(request);
    EXPECT_EQ(type, Ls::MessageRequest);
    EXPECT_EQ(Ls::JsonText(*request), R"({"op":"bye"})");
}

} // namespace Ls::Test
