// Every operation a computer answers, on temporary shared folders, through a
// real client link; the refusals for paths outside the shared folders; and
// the resumable, size-checked "write".

#include <sys/stat.h>

#include <functional>
#include <thread>

#include "ServerFixture.h"
#include "crypto/LsJson.h"
#include "files/LsLocalFs.h"
#include "server/LsServerPaths.h"

namespace Ls::Test {

namespace {

// Gives the file's node as this process reads it from the disk, to compare with the "id" and "i"
// values the server answers. 0 stands for facts that could not be read. Callers cast the result to
// a signed type because the numbers in the JSON answers are read as 64-bit signed integers.
std::uint64_t NodeOf(const std::string& path) {
    Ls::TFileFacts facts;
    return Ls::SystemFs().PathFacts(path, facts, true) ? facts.node : 0;
}

// Each test starts with the same small tree, one known client that shares it, a running server and
// an open link. Requests go through Ask, or through WriteRaw when the test must control the bytes
// of a write. Results are checked three ways: in the answer, on the disk and in what the recorder
// Rec collected from the server.
class OpsTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // The five bytes of "hello" are counted on later: as the size in the tree listing, as the
        // size in the "read" header, and as the old content that a failed write must leave in
        // place.
        WriteFileAt(Shared / "a.txt", "hello");
        fs::create_directories(Shared / "sub" / "deeper");
        WriteFileAt(Shared / "sub" / "b.txt", "bee");
        WriteFileAt(Shared / "sub" / "deeper" / "c.txt", "sea");
        fs::create_directories(Shared / ".hidden");
        WriteFileAt(Shared / "Movie.mp4", "movie");
        // Equals "Movie.mp4" plus a suffix only when case is ignored. The tree test expects the
        // download mark on Movie.mp4 and no entry for this partial file.
        WriteFileAt(Shared / "movie.MP4.crdownload", "part");
        WriteFileAt(Outside / "secret.txt", "secret");
        // Two ways out of the shared folder that do not show in the path's text: a link to a
        // folder and a link to a file. Requests through either must be refused, and listings must
        // leave them out.
        fs::create_directory_symlink(Outside, Shared / "escape");
        fs::create_symlink(Outside / "secret.txt", Shared / "secret-link");
        // The order matters: the client and its shared folder are recorded before the server
        // starts, and the link needs a server that is already listening.
        AddClient({Shared.string()});
        StartServer();
        Link = ConnectKnown();
    }
    void TearDown() override {
        // The client's end closes first, before the fixture takes down what the link was built on.
        Link.reset();
        ServerTest::TearDown();
    }

    // Joins without normalizing, so ".." and link names reach the server exactly as the test wrote
    // them. P("") yields the shared folder with a trailing slash.
    std::string P(const fs::path& relative) const { return (Shared / relative).string(); }
    // A refusal is an answer too and passes here; only a missing answer is reported. The check
    // does not stop the test, so the caller still gets the empty pointer back.
    Ls::TJsonPtr Ask(Ls::TJson request) {
        auto answer = Link->Request(std::move(request));
        EXPECT_TRUE(answer) << Link->LastError;
        return answer;
    }
    // A write whose data the test sends itself.
    Ls::TJsonPtr WriteRaw(const std::string& path, std::int64_t size, std::int64_t m,
                          const std::string& data, bool end = true) {
        // The data may follow only after a "ready" answer. A refusal is returned at once, with
        // nothing sent, so callers read its error the same way as that of a finished write.
        auto ready = Ask(Ls::WriteRequest(path, size, m));
        if (!ready || !Ls::JsonBool(ready.get(), "ready")) return ready;
        if (!data.empty()) {
            EXPECT_TRUE(Link->SendData(data.data(), data.size()));
        }
        // Without the end message the write stays open on the server, and the "ready" answer is
        // returned so the test can look at its "offset". The link cannot carry another request in
        // this state; tests close it and connect again.
        if (!end) return ready;
        EXPECT_TRUE(Link->SendEnd());
        return Link->ReceiveResponse();
    }
    // A snapshot of "path=content" lines, with empty content for anything that is not a regular
    // file. Comparing two of them shows files added, removed or rewritten. They are sorted because
    // a directory iterator promises no order.
    std::vector<std::string> OutsideListing() {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(Outside)) {
            names.push_back(entry.path().string() + "=" +
                            (entry.is_regular_file() ? ReadFileAt(entry.path()) : ""));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Shared body of the two tests on promised space. It takes Link over as the first of its four
    // links and puts it back at the end.
    void SharePromisedSpace(std::int64_t size);

    // The client's end of the session. Tests that break a connection replace it with a new
    // ConnectKnown().
    std::unique_ptr<Ls::TLink> Link;
};

// The error word of an answer. The tables below use "" for an answer without an error.
std::string Error(const Ls::TJsonPtr& answer) { return Ls::JsonError(answer.get()); }

} // namespace

TEST_F(OpsTest, OperationsWithoutSharedFolders) {
    // "info" ignores any path.
    Ls::TJson info = Ls::InfoRequest();
    info["path"] = "/nowhere/../at/all";
    auto answer = Ask(info);
    EXPECT_EQ(Ls::JsonStr(answer.get(), "name"), Store->ComputerName());
    EXPECT_EQ(Ls::JsonStr(answer.get(), "model"), "Linux");
    EXPECT_TRUE((*answer)["free"].is_number());
    EXPECT_TRUE(Ls::JsonBool(answer.get(), "main"));

    // No file has been made known under this number, so the lookup ends in "notFound", and the
    // message repeats the error word.
    answer = Ask(Ls::LocateRequest(42));
    EXPECT_EQ(Error(answer), "notFound");
    EXPECT_EQ(Ls::JsonStr(answer.get(), "message"), "notFound");

    EXPECT_TRUE(Ls::JsonBool(Ask(Ls::PlanRequest(3, 300)).get(), "ok"));
    // The answer and the recorder's entry are separate events, so the entry is waited for, up to a
    // second, before it is read.
    ASSERT_TRUE(Rec.WaitFor([&] { return !Rec.Statuses.empty(); }, 1s));
    EXPECT_EQ(Rec.Statuses[0], std::make_pair(ClientId, std::string("Syncing...")));

    EXPECT_TRUE(Ls::JsonBool(Ask(Ls::ChangedRequest({"/x"})).get(), "ok"));
    ASSERT_TRUE(Rec.WaitFor([&] { return !Rec.Remote.empty(); }, 1s));
    EXPECT_EQ(Rec.Remote[0], ClientId);

    // An op outside the catalogue: "unknownOp" only on a shared path.
    Ls::TJson odd = Ls::TJson::object();
    odd["op"] = "frobnicate";
    odd["path"] = P("a.txt");
    answer = Ask(odd);
    EXPECT_EQ(Error(answer), "unknownOp");
    EXPECT_EQ(Ls::JsonStr(answer.get(), "message"), "frobnicate");
    // The same unknown op without a path gives "badPath" instead: the path is checked before the
    // op's name.
    odd.erase("path");
    EXPECT_EQ(Error(Ask(odd)), "badPath");
}

TEST_F(OpsTest, FoldersListsSubfoldersAndStartingPoints) {
    // The expected order A, b, _x follows from comparing letters as capitals: A is 65, B is 66 and
    // "_" is 95. Folding to small letters would put "_" (95) before "a" (97) and turn the order
    // around.
    for (const char* name : {"b", "A", "_x"}) fs::create_directories(Shared / "browse" / name);
    fs::create_directories(Shared / "browse" / "b" / "inner");
    // Neither the dot folder nor the link to a folder may appear among the three names expected
    // below.
    fs::create_directories(Shared / "browse" / ".dot");
    fs::create_directory_symlink(Outside, Shared / "browse" / "link");
    auto answer = Ask(Ls::FoldersRequest(P("browse")));
    auto folders = Ls::ReadFolders(answer.get());
    std::vector<std::string> names;
    for (const auto& folder : folders) names.push_back(folder.name);
    // Letters compare without case, "_" by its code (after the letters).
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "_x"}));
    ASSERT_EQ(folders.size(), 3u);
    // After sorting, index 1 is "b", which holds "inner" and so has "more" set; index 0 is the
    // empty "A".
    EXPECT_EQ(folders[1].path, P("browse/b"));
    EXPECT_TRUE(folders[1].more);
    EXPECT_FALSE(folders[0].more);
    EXPECT_EQ(folders[1].id, static_cast<std::int64_t>(NodeOf(P("browse/b"))));
    // A path that does not exist and a path that is a file get the same error, since neither is a
    // folder to list.
    EXPECT_EQ(Error(Ask(Ls::FoldersRequest(P("missing")))), "notFound");
    EXPECT_EQ(Error(Ask(Ls::FoldersRequest(P("a.txt")))), "notFound");

    // Starting points: the known folders that exist, the home folder, then drives.
    fs::create_directories(Home / "Bilder");
    fs::create_directories(Home / "Music");
    // Names the pictures folder "Bilder" through $HOME, which the server must expand. Music has no
    // entry in this file and must still be found under its usual name.
    WriteFileAt(Home / ".config" / "user-dirs.dirs",
                "# written by xdg-user-dirs-update\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    auto start = Ls::ReadFolders(Ask(Ls::FoldersRequest()).get());
    ASSERT_GE(start.size(), 3u);
    EXPECT_EQ(start[0].name, "Bilder");
    EXPECT_EQ(start[0].path, (Home / "Bilder").string());
    EXPECT_EQ(start[1].name, "Music");
    EXPECT_EQ(start[2].name, "home");
    EXPECT_EQ(start[2].path, Home.string());
    // From the fourth entry on come the drives, whose names end in a closing bracket. How many
    // there are depends on the machine, so this loop may run zero times.
    for (std::size_t i = 3; i < start.size(); ++i) {
        EXPECT_EQ(start[i].name.back(), ')') << start[i].name;
    }
}

TEST_F(OpsTest, TreeListsDepthFirstWithTheDownloadMark) {
    // Asks for the shared folder itself. Item paths in the answer are relative to it, while "id"
    // and "free" describe the folder and its volume.
    auto answer = Ask(Ls::TreeRequest(P("")));
    auto tree = Ls::ReadTree(answer.get());
    EXPECT_EQ(tree.id, static_cast<std::int64_t>(NodeOf(Shared.string())));
    EXPECT_GE(tree.free, 0);
    // Two views of the same list: byPath for looking up an item and order for its position, since
    // a map forgets the order in which the items arrived.
    std::map<std::string, Ls::TTreeItem> byPath;
    std::map<std::string, std::size_t> order;
    for (std::size_t i = 0; i < tree.items.size(); ++i) {
        byPath[tree.items[i].p] = tree.items[i];
        order[tree.items[i].p] = i;
    }
    // The map hands its keys out sorted, so this comparison tests which items are listed and not
    // their order; the order is tested on its own below.
    std::vector<std::string> paths;
    for (const auto& [p, item] : byPath) paths.push_back(p);
    // Hidden folders, downloads in progress and links are left out.
    EXPECT_EQ(paths, (std::vector<std::string>{"Movie.mp4", "a.txt", "sub", "sub/b.txt",
                                               "sub/deeper", "sub/deeper/c.txt"}));
    // A folder's own entries all come before the contents of its subfolders: "sub" and the files
    // beside it precede "sub/b.txt", which in turn precedes "sub/deeper/c.txt". A reader therefore
    // meets a folder before anything inside it.
    for (const char* top : {"Movie.mp4", "a.txt", "sub"}) EXPECT_LT(order[top], order["sub/b.txt"]);
    EXPECT_LT(order["sub/deeper"], order["sub/deeper/c.txt"]);
    EXPECT_LT(order["sub/b.txt"], order["sub/deeper/c.txt"]);
    // Marked because a download with this file's name is in progress beside it; a.txt has no such
    // neighbour.
    EXPECT_TRUE(byPath["Movie.mp4"].b);
    EXPECT_FALSE(byPath["a.txt"].b);
    EXPECT_EQ(byPath["a.txt"].s, 5);
    Ls::TFileFacts facts;
    ASSERT_TRUE(Ls::SystemFs().PathFacts(P("a.txt"), facts, true));
    EXPECT_EQ(byPath["a.txt"].m, facts.mtime);
    EXPECT_EQ(byPath["a.txt"].i, static_cast<std::int64_t>(NodeOf(P("a.txt"))));
    EXPECT_TRUE(byPath["sub"].d);
    // Folders carry 0 for size and time, whatever the disk says about them.
    EXPECT_EQ(byPath["sub"].s, 0);
    EXPECT_EQ(byPath["sub"].m, 0);
    EXPECT_EQ(Error(Ask(Ls::TreeRequest(P("missing")))), "notFound");
}

TEST_F(OpsTest, ReadSendsTheFileFromTheOffset) {
    const Ls::TTransferResult copied = Link->Download(P("sub/b.txt"), (Root / "copy").string(), 0);
    ASSERT_TRUE(copied.Ok()) << copied.error;
    EXPECT_EQ(ReadFileAt(Root / "copy"), "bee");
    // The notice names the file relative to the shared folder, and its title is that folder's
    // name.
    ASSERT_TRUE(Rec.WaitFor([&] { return !Rec.Events.empty(); }, 1s));
    EXPECT_EQ(Rec.Events[0].text, "Copied to Client: sub/b.txt");
    EXPECT_EQ(Rec.Events[0].icon, Ls::IconSent);
    EXPECT_EQ(Rec.Events[0].title, "Shared");

    struct TCase {
        std::int64_t offset;
        std::string bytes;
    };
    // Offsets into the five bytes "hello": 2 leaves "llo", 100 lies past the end and gives no
    // data, and -5 counts as 0 and gives everything. The header's "size" stays 5 in each case: it
    // is the whole file, not the part that follows.
    for (const TCase& c : {TCase{2, "llo"}, TCase{100, ""}, TCase{-5, "hello"}}) {
        auto header = Ask(Ls::ReadRequest(P("a.txt"), c.offset));
        EXPECT_EQ(Ls::JsonInt(header.get(), "size"), 5);
        std::string received;
        std::uint8_t type = 0;
        Ls::TBytes part;
        // Reads until something other than data arrives, which must be the end message. Parts left
        // unread would be taken for the answer to the next request on this link.
        while (Link->ReceivePart(type, part) && type == Ls::MessageData) {
            received.append(part.begin(), part.end());
        }
        EXPECT_EQ(type, Ls::MessageEnd);
        EXPECT_EQ(received, c.bytes) << c.offset;
    }
    EXPECT_EQ(Error(Ask(Ls::ReadRequest(P("sub"), 0))), "notFound");
    EXPECT_EQ(Error(Ask(Ls::ReadRequest(P("none.txt"), 0))), "notFound");
}

TEST_F(OpsTest, WriteReplacesTheTargetWithTheTimeAsked) {
    // A mark on the old file, looked for again after the replacement. A new file put in its place
    // without copying the permissions would lose it.
    fs::permissions(Shared / "a.txt", fs::perms::owner_exec, fs::perm_options::add);
    WriteFileAt(Root / "local.txt", "new content");
    const std::int64_t m = 1700000000123;
    // The first name creates a file and the second replaces one; both must give the same answer.
    // The size 11 passed to Upload is the length of "new content".
    for (const char* name : {"fresh.txt", "a.txt"}) {
        std::string error;
        auto answer = Link->Upload(P(name), (Root / "local.txt").string(), 11, m, error);
        ASSERT_TRUE(answer) << error;
        EXPECT_TRUE(Ls::JsonBool(answer.get(), "ok")) << name;
        EXPECT_EQ(Ls::JsonInt(answer.get(), "m"), m);
        // The node must be that of the file under its final name.
        EXPECT_EQ(Ls::JsonInt(answer.get(), "i"), static_cast<std::int64_t>(NodeOf(P(name))));
        EXPECT_EQ(ReadFileAt(Shared / name), "new content");
    }
    // The replaced file keeps its permissions; no temporary remains.
    EXPECT_NE(fs::status(Shared / "a.txt").permissions() & fs::perms::owner_exec, fs::perms::none);
    // Temporaries live in the target's own folder and start with ".lssync-", so one left behind
    // would show up here.
    for (const auto& entry : fs::directory_iterator(Shared)) {
        EXPECT_NE(entry.path().filename().string().rfind(".lssync-", 0), 0u);
    }
    ASSERT_TRUE(Rec.WaitFor([&] { return Rec.Events.size() >= 2; }, 1s));
    EXPECT_EQ(Rec.Events[0].text, "Copied from Client: fresh.txt");
    EXPECT_EQ(Rec.Events[0].icon, Ls::IconReceived);
    EXPECT_EQ(Rec.Events[0].title, "Shared");

    // Refusals before any data.
    EXPECT_EQ(Error(Ask(Ls::WriteRequest(P("sub"), 1, 0))), "exists");
    // A write does not create missing parent folders; "mkdir" is there for that.
    EXPECT_EQ(Error(Ask(Ls::WriteRequest(P("nowhere/x.txt"), 1, 0))), "notFound");
    // A write without a size is refused as "badPath" although its path is fine.
    Ls::TJson noSize = Ls::WriteRequest(P("x.txt"), 1, 0);
    noSize.erase("size");
    auto answer = Ask(noSize);
    EXPECT_EQ(Error(answer), "badPath");
    EXPECT_EQ(Ls::JsonStr(answer.get(), "message"), "badPath");
    // Without "ready" the client must not send data; WriteRaw relies on this.
    EXPECT_FALSE(answer->contains("ready"));
}

TEST_F(OpsTest, WriteOfTheWrongLengthChangesNothing) {
    struct TCase {
        const char* label;
        std::string data;
    };
    for (const TCase& c :
         {TCase{"10 bytes too many", std::string(20, 'x')}, TCase{"short", std::string(4, 'x')}}) {
        // Ten bytes are announced while 20 or 4 are sent. The 10 and the time 5 also go into the
        // temporary's name, which is how the check below knows which file to look for.
        auto answer = WriteRaw(P("a.txt"), 10, 5, c.data);
        EXPECT_EQ(Error(answer), "failed") << c.label;
        EXPECT_EQ(Ls::JsonStr(answer.get(), "message"), "size") << c.label;
        EXPECT_EQ(ReadFileAt(Shared / "a.txt"), "hello") << c.label;
        EXPECT_FALSE(fs::exists(Shared / Ls::TempFileName(P("a.txt"), 10, 5))) << c.label;
    }
    // The session goes on.
    EXPECT_TRUE(Ask(Ls::InfoRequest()));
}

// A write whose local side fails, by path through the fault wrapper: the
// answer says so, the old file is untouched, no temporary is left, and the
// session goes on.
TEST_F(OpsTest, WriteWhoseLocalSideFailsLeavesTheOldFile) {
    const std::string temp = "*/" + Ls::TempFileName(P("a.txt"), 10, 5);
    struct TCase {
        const char* label;
        std::function<void(TFaultFs&)> rule;
        const char* message;
    };
    // The message tells the stages apart: "create" when the temporary cannot be opened, "size"
    // when fewer than the 10 bytes reach it (here 4 or 3), and "locked" when the flush or the
    // rename into place fails.
    const TCase cases[] = {
        {"the flush fails", [&](TFaultFs& f) { f.Fail(TFsOp::Flush, temp); }, "locked"},
        {"the final rename fails",
         [&](TFaultFs& f) { f.Fail(TFsOp::Rename, (Shared / "a.txt").string()); }, "locked"},
        {"a write stops short", [&](TFaultFs& f) { f.ShortWrites(temp, 4); }, "size"},
        {"the disk fills up", [](TFaultFs& f) { f.DiskFullAfter(3); }, "size"},
        {"the temporary cannot be made", [&](TFaultFs& f) { f.Fail(TFsOp::OpenFile, temp); },
         "create"},
    };
    for (const TCase& c : cases) {
        c.rule(Fs);
        auto answer = WriteRaw(P("a.txt"), 10, 5, "0123456789");
        // Faults are lifted before the checks, so that they cannot carry over into the next case
        // or the closing "info" request.
        Fs.Clear();
        EXPECT_EQ(Error(answer), "failed") << c.label;
        EXPECT_EQ(Ls::JsonStr(answer.get(), "message"), c.message) << c.label;
        EXPECT_EQ(ReadFileAt(Shared / "a.txt"), "hello") << c.label;
        EXPECT_FALSE(fs::exists(Shared / Ls::TempFileName(P("a.txt"), 10, 5))) << c.label;
    }
    EXPECT_TRUE(Ask(Ls::InfoRequest()));
}

TEST_F(OpsTest, InterruptedWriteResumesOnlyForTheSameVersion) {
    const std::string content(3000, 'z');
    WriteFileAt(Root / "local.bin", content);
    // Size and time are part of the temporary's name. That ties a resume to one version of the
    // file: the write of 3000 bytes with time 77 finds these bytes again, one with time 78 does
    // not.
    std::string temp = (Shared / Ls::TempFileName(P("big.bin"), 3000, 77)).string();
    // 1000 bytes, then the connection breaks.
    auto ready = WriteRaw(P("big.bin"), 3000, 77, content.substr(0, 1000), false);
    ASSERT_TRUE(Ls::JsonBool(ready.get(), "ready"));
    EXPECT_EQ(Ls::JsonInt(ready.get(), "offset"), 0);
    Link->Close();
    // The server notices the closed link in its own time. Only when its session is over is the
    // temporary's length settled and free for another session to continue.
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(fs::exists(temp));
    EXPECT_EQ(fs::file_size(temp), 1000u);
    EXPECT_FALSE(fs::exists(Shared / "big.bin"));

    // The same path, size and time continue at the bytes on disk.
    Link = ConnectKnown();
    std::vector<std::int64_t> progress;
    Link->OnBytes = [&](std::int64_t count) { progress.push_back(count); };
    std::string error;
    auto done = Link->Upload(P("big.bin"), (Root / "local.bin").string(), 3000, 77, error);
    ASSERT_TRUE(done) << error;
    ASSERT_FALSE(progress.empty());
    // The first progress report already counts the 1000 bytes on the server, so the upload sent
    // only the remaining 2000.
    EXPECT_EQ(progress[0], 1000);
    EXPECT_EQ(ReadFileAt(Shared / "big.bin"), content);
    // Gone because the finished temporary was renamed to the target.
    EXPECT_FALSE(fs::exists(temp));

    // Another time starts afresh and drops the old version's bytes.
    ready = WriteRaw(P("big.bin"), 3000, 77, content.substr(0, 500), false);
    Link->Close();
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(fs::file_size(temp), 500u);
    Link = ConnectKnown();
    // No data is sent here, so the old temporary must already be removed by the time "ready" is
    // answered.
    ready = WriteRaw(P("big.bin"), 3000, 78, "", false);
    EXPECT_EQ(Ls::JsonInt(ready.get(), "offset"), 0);
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(OpsTest, WriteKeepsTheFreeSpaceReserve) {
    const std::int64_t reserve = Ls::ServerFreeReserve;
    Fs.SetFreeSpace(reserve + 5);
    struct TCase {
        std::int64_t free;
        std::int64_t size;
        const char* expect; // error word, or "" for ready
    };
    // The file must leave the whole reserve free. With reserve + 5 bytes, a size of 5 just fits
    // and 6 would cut one byte into the reserve. Below the reserve even an empty file is refused.
    const TCase cases[] = {
        {reserve + 5, 5, ""},
        {reserve + 5, 6, "noSpace"},
        {reserve - 1, 0, "noSpace"},
        {-1, 1000, ""}, // unknown free space: no check
    };
    for (const auto& c : cases) {
        Fs.SetFreeSpace(c.free);
        auto answer = WriteRaw(P("space.bin"), c.size, 1, std::string(c.size, 's'));
        EXPECT_EQ(Error(answer), c.expect) << c.free << " " << c.size;
    }
    // The reserve counts the bytes still to come after a resume.
    Fs.SetFreeSpace(reserve + 100);
    (void)WriteRaw(P("resumed.bin"), 8, 2, std::string(4, 'r'), false);
    Link->Close();
    ASSERT_TRUE(WaitIdle());
    Link = ConnectKnown();
    // Four of the eight bytes are already on disk, so only four more are needed and they fit into
    // the five available. Counting the full eight would refuse the resume.
    Fs.SetFreeSpace(reserve + 5);
    auto ready = Ask(Ls::WriteRequest(P("resumed.bin"), 8, 2));
    EXPECT_TRUE(Ls::JsonBool(ready.get(), "ready")) << Error(ready);
    EXPECT_EQ(Ls::JsonInt(ready.get(), "offset"), 4);
}

TEST_F(OpsTest, MkdirMoveAndDelete) {
    // Neither n1 nor n2 exists yet, so one request must create both levels.
    auto answer = Ask(Ls::MkdirRequest(P("n1/n2")));
    EXPECT_TRUE(Ls::JsonBool(answer.get(), "ok"));
    EXPECT_TRUE(fs::is_directory(Shared / "n1" / "n2"));
    EXPECT_EQ(Ls::JsonInt(answer.get(), "i"), static_cast<std::int64_t>(NodeOf(P("n1/n2"))));
    EXPECT_TRUE(Ls::JsonBool(Ask(Ls::MkdirRequest(P("n1/n2"))).get(), "ok")); // exists: fine
    EXPECT_EQ(Error(Ask(Ls::MkdirRequest(P("a.txt")))), "exists");

    struct TCase {
        const char* from;
        const char* to;
        const char* expect;
    };
    // The order matters: the five refused moves must leave a.txt where it is, because the last one
    // renames it. The target is checked like the source, with ".." and through the link.
    const TCase moves[] = {
        {"missing.txt", "m.txt", "notFound"},   {"a.txt", "sub/b.txt", "exists"},
        {"a.txt", "nowhere/a.txt", "notFound"}, {"a.txt", "../Outside/a.txt", "badPath"},
        {"a.txt", "escape/a.txt", "badPath"},   {"a.txt", "renamed.txt", ""},
    };
    for (const auto& c : moves) {
        EXPECT_EQ(Error(Ask(Ls::MoveRequest(P(c.from), P(c.to)))), c.expect) << c.from << c.to;
    }
    EXPECT_EQ(ReadFileAt(Shared / "renamed.txt"), "hello");
    EXPECT_FALSE(fs::exists(Shared / "a.txt"));
    EXPECT_FALSE(fs::exists(Outside / "a.txt"));

    answer = Ask(Ls::DeleteRequest(P("sub")));
    EXPECT_TRUE(Ls::JsonBool(answer.get(), "ok"));
    // The folder went to the Trash with its contents, and the answer says so by leaving "bin" out.
    EXPECT_FALSE(answer->contains("bin"));
    EXPECT_FALSE(fs::exists(Shared / "sub"));
    EXPECT_TRUE(fs::exists(Home / ".local" / "share" / "Trash" / "files" / "sub" / "b.txt"));
    EXPECT_EQ(Error(Ask(Ls::DeleteRequest(P("sub")))), "notFound");

    // The rename is the first event, so neither the mkdir requests nor the refused moves produced
    // one.
    ASSERT_TRUE(Rec.WaitFor([&] { return Rec.Events.size() >= 2; }, 1s));
    EXPECT_EQ(Rec.Events[0].text, "Renamed by Client: \"a.txt\" is now \"renamed.txt\"");
    EXPECT_EQ(Rec.Events[0].icon, Ls::IconInfo);
    EXPECT_EQ(Rec.Events[0].title, "Shared");
    EXPECT_EQ(Rec.Events[1].text, "Moved to the Trash by Client: sub");
    EXPECT_EQ(Rec.Events[1].icon, Ls::IconDeleted);
    EXPECT_EQ(Rec.Events[1].kind, Ls::EventInfo);
}

TEST_F(OpsTest, PathsOutsideTheSharedFoldersAreRefusedAndUntouched) {
    // Taken before the first request, as the reference for the comparison at the end.
    auto before = OutsideListing();
    const std::string message = "This folder is not shared with Client";
    // Covers climbing out with "..", passing through a linked folder to an existing and to a new
    // name, a linked file, and a plain absolute path. "Shared2" begins with the same letters as
    // the shared folder, so comparing paths as bare text prefixes would let it in.
    const std::string paths[] = {
        P("../Outside/secret.txt"),
        P("sub/../../Outside/new.txt"),
        P("escape/secret.txt"),
        P("escape/new.txt"),
        P("secret-link"),
        (Outside / "secret.txt").string(),
        (Root / "Shared2" / "x.txt").string(),
    };
    for (const auto& path : paths) {
        // The refusal must come before any look at the target: a "tree" of a file outside answers
        // "badPath" and not "notFound", which would give away what is there. The move has a valid
        // destination, so only its source can be the reason for the refusal.
        for (auto request :
             {Ls::ReadRequest(path, 0), Ls::WriteRequest(path, 3, 0), Ls::MkdirRequest(path),
              Ls::DeleteRequest(path), Ls::TreeRequest(path), Ls::MoveRequest(path, P("moved"))}) {
            std::string op = Ls::JsonStr(&request, "op");
            auto answer = Ask(request);
            EXPECT_EQ(Error(answer), "badPath") << op << " " << path;
            EXPECT_EQ(Ls::JsonStr(answer.get(), "message"), message) << op << " " << path;
        }
    }
    // Without a path at all.
    Ls::TJson bare = Ls::TJson::object();
    bare["op"] = "tree";
    EXPECT_EQ(Error(Ask(bare)), "badPath");
    EXPECT_EQ(OutsideListing(), before);
    EXPECT_FALSE(fs::exists(Shared / "moved"));
}

TEST_F(OpsTest, PairsReplacesTheSharedListAndItsWatches) {
    fs::create_directories(Root / "Second");
    Ls::TJson request = Ls::TJson::object();
    request["op"] = "pairs";
    request["folders"] = Ls::TJson::array();
    // The one usable entry. The bare number and the entry with an empty path that follow are
    // skipped without failing the request, which leaves exactly one stored folder.
    request["folders"].push_back({{"path", (Root / "Second").string()}, {"id", 9}, {"peer", "/p"}});
    request["folders"].push_back(7);
    request["folders"].push_back({{"path", ""}, {"peer", "/q"}});
    EXPECT_TRUE(Ls::JsonBool(Ask(request).get(), "ok"));
    Ls::TPhone stored;
    ASSERT_TRUE(Store->FindPhone(ClientId, stored));
    ASSERT_EQ(stored.shared.size(), 1u);
    EXPECT_EQ(stored.shared[0], (Ls::TShared{(Root / "Second").string(), "/p", 9}));
    EXPECT_EQ(Server->WatchedFolders(), std::vector<std::string>{(Root / "Second").string()});
    EXPECT_EQ(Rec.DevicesChanged, 1);
    // The old folder is no longer reachable, at once.
    EXPECT_EQ(Error(Ask(Ls::ReadRequest(P("a.txt"), 0))), "badPath");
    // The same list again (another "id" only): nothing changes.
    request["folders"][0]["id"] = 10;
    EXPECT_TRUE(Ls::JsonBool(Ask(request).get(), "ok"));
    EXPECT_EQ(Rec.DevicesChanged, 1);
    // An empty list withdraws every folder.
    request["folders"] = Ls::TJson::array();
    EXPECT_TRUE(Ls::JsonBool(Ask(request).get(), "ok"));
    EXPECT_TRUE(Server->WatchedFolders().empty());
    EXPECT_EQ(Rec.DevicesChanged, 2);
}

// Four computers write at once to a volume with room for two of the files:
// the bytes promised to writes in flight count against the reserve, so two
// are refused, and what a write has put on disk is promised no more.
// Four writes of `Size` bytes ask for room for two at once.
void OpsTest::SharePromisedSpace(std::int64_t Size) {
    // With a Size of 4 MiB the volume shows the reserve plus 8 MiB plus 1000 bytes. Two promised
    // writes use up the 8 MiB, leave 1000 bytes to spare, and a third cannot fit.
    std::int64_t free = Ls::ServerFreeReserve + 2 * Size + 1000;
    Fs.SetFreeSpace(free);
    std::vector<std::unique_ptr<Ls::TLink>> links;
    std::vector<std::thread> writers;
    // One slot per thread, made before the threads start, so they need no lock. A slot ends as ""
    // for a ready write or "no:" plus the error word for a refused one; it is read only after the
    // joins.
    std::vector<std::string> words(4);
    links.push_back(std::move(Link));
    for (int i = 1; i < 4; ++i) links.push_back(ConnectKnown());
    for (int i = 0; i < 4; ++i) {
        writers.emplace_back([&, i] {
            auto answer =
                links[i]->Request(Ls::WriteRequest(P("big" + std::to_string(i)), Size, 1));
            words[i] = answer ? Error(answer) : "none";
            if (!answer || !Ls::JsonBool(answer.get(), "ready")) words[i] = "no:" + words[i];
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(std::count(words.begin(), words.end(), ""), 2);
    EXPECT_EQ(std::count(words.begin(), words.end(), "no:noSpace"), 2);
    // One ready write sends half its bytes, which the volume now shows as
    // used: they move from promised to used, counted once, and the 1000
    // spare bytes are still all there is.
    const auto ready = std::find(words.begin(), words.end(), "") - words.begin();
    const std::string half(Size / 2, 'h');
    // The volume shrinks before the data is sent. Until the server has written the half, those
    // bytes count twice, as used and as promised, which can only refuse too much. The other order
    // could briefly show space that is not there.
    free -= Size / 2;
    Fs.SetFreeSpace(free);
    ASSERT_TRUE(links[ready]->SendData(half.data(), half.size()));
    // New requests must go over the refused links, because the two ready ones are in the middle of
    // a write.
    std::vector<std::size_t> refused;
    for (std::size_t i = 0; i < 4; ++i) {
        if (words[i] == "no:noSpace") refused.push_back(i);
    }
    // Needs no waiting: one byte more than the spare 1000 is too much both before and after the
    // half is written.
    EXPECT_EQ(Error(links[refused[0]]->Request(Ls::WriteRequest(P("third"), 1001, 1))), "noSpace");
    const auto until = std::chrono::steady_clock::now() + 3s;
    Ls::TJsonPtr fits;
    // Repeats while the server is still writing the half. Once it is on disk, 1.5 times Size is
    // promised, the volume has 1.5 times Size plus 1000 above the reserve, and exactly 1000 bytes
    // fit. Any other answer, a lost link or three seconds end the loop.
    for (;;) {
        fits = links[refused[1]]->Request(Ls::WriteRequest(P("fourth"), 1000, 1));
        if (!fits || Error(fits) != "noSpace" || std::chrono::steady_clock::now() > until) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(Ls::JsonBool(fits.get(), "ready")) << Error(fits);
    // Hands the fixture its link back; the other three close when the vector goes.
    Link = std::move(links[0]);
}

TEST_F(OpsTest, ConcurrentWritesShareTheFreeSpaceTheyArePromised) {
    // Four files of 4 MiB each, of which one write then sends 2 MiB.
    SharePromisedSpace(4 * 1048576);
}

// Large enough to be written on a writer thread: bytes leave the promise as
// that thread writes them, not when the next part arrives.
TEST_F(OpsTest, LargeWritesReleaseTheirPromiseAsTheyAreWritten) {
    SharePromisedSpace(12 * 1048576);
}

// An interrupted write's temporary stays for a resume, but not for good: a
// listing removes those of the server's own form once they are three days old.
TEST_F(OpsTest, AbandonedTemporariesGoAfterThreeDays) {
    // The first two names have the server's form: sixteen hex digits, two numbers and ".tmp". The
    // third shares only the prefix and the ending, so it must stay however old it is.
    const std::string old = ".lssync-0123456789abcdef-5-1.tmp";
    const std::string young = ".lssync-fedcba9876543210-5-1.tmp";
    const std::string other = ".lssync-notours.tmp";
    for (const std::string& name : {old, young, other}) WriteFileAt(Shared / "sub" / name, "12345");
    // Sets the modification time back, which is the age the listing goes by.
    const auto age = [&](const std::string& name, std::chrono::hours hours) {
        const auto when = fs::file_time_type::clock::now() - hours;
        fs::last_write_time(Shared / "sub" / name, when);
    };
    age(old, 4 * 24h);
    age(young, 24h);
    age(other, 4 * 24h);
    // Asks for the shared folder while the temporaries lie in "sub", so the clean-up must reach
    // every folder the listing walks through, and be done before the answer arrives.
    auto answer = Ask(Ls::TreeRequest(P("")));
    ASSERT_TRUE(answer);
    EXPECT_FALSE(fs::exists(Shared / "sub" / old));
    EXPECT_TRUE(fs::exists(Shared / "sub" / young));
    EXPECT_TRUE(fs::exists(Shared / "sub" / other));
}

} // namespace Ls::Test
