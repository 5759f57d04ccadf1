// The phone simulator answering the phone's share of the operation catalogue
// on a temporary folder.

#include "LinkTestSupport.h"

#include <sys/stat.h>

#include "crypto/LsJson.h"
#include "link/LsMessages.h"
#include "phonesim/LsPhoneSim.h"

namespace Ls::Test {

namespace {

// The inode number of the path itself: lstat does not follow a symbolic link, and a path that
// can't be looked up gives -1. The tests expect the ids in the simulator's answers to equal it.
std::int64_t Ino(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? std::int64_t(info.st_ino) : -1;
}

// Each test starts with a running simulator on its own temporary folder and a link that has
// finished its handshake. Members are destroyed in reverse order, so the link goes before the
// phone, and the phone before the folder it serves; keep that order when adding members.
class PhoneSim : public ::testing::Test {
protected:
    // Declared ahead of Link, whose initializer reads it.
    const Ls::TLinkTiming Timing = ShortTiming();
    void SetUp() override {
        Options.Root = Temp / "phone";
        Options.StateDir = Temp / "state";
        Options.LinkTiming = Timing;
        fs::create_directories(Options.Root);
        Phone = std::make_unique<Ls::TPhoneSim>(Options);
        ASSERT_TRUE(Phone->Start()) << Phone->Error();
        // The handshake below uses Known mode, so the phone is given this computer's public key
        // first.
        Phone->AddComputer(Computer.Public());
        Ls::TPhoneHello hello;
        ASSERT_TRUE(Link.Connect("127.0.0.1", Phone->Port(), 2000));
        ASSERT_EQ(
            Link.Handshake(Computer, "Desk", Ls::TLinkMode::Known, {}, Phone->PublicKey(), hello),
            0);
    }

    std::string File(const std::string& path) { return Temp / ("phone/" + path); }

    // The error word of a request's answer; "" on success.
    std::string Word(Ls::TJson request) {
        // Keeps the whole answer so that a test can check the word first and then read the fields
        // of the same answer. The next call replaces it, so take out what is needed before asking
        // again.
        Last = Link.Request(std::move(request));
        return Ls::JsonError(Last.get());
    }

    TTempDir Temp;
    Ls::TPhoneSimOptions Options;
    Ls::TX25519 Computer;
    std::unique_ptr<Ls::TPhoneSim> Phone;
    Ls::TLink Link{Timing};
    Ls::TJsonPtr Last;
};

} // namespace

TEST_F(PhoneSim, FoldersListsSubfoldersWithIdsAndMore) {
    fs::create_directories(File("Photos/2024"));
    fs::create_directories(File("Notes"));
    fs::create_directories(File(".hidden"));
    WriteFile(File("file.txt"), "x");
    ASSERT_EQ(Word(Ls::FoldersRequest()), "");
    const auto top = Ls::ReadFolders(Last.get());
    // Four entries were made but two are listed: the hidden folder and the plain file are left
    // out. The order goes by name, not by creation, as Photos was made before Notes.
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].path, "Notes");
    EXPECT_FALSE(top[0].more);
    EXPECT_EQ(top[1].path, "Photos");
    EXPECT_EQ(top[1].name, "Photos");
    EXPECT_TRUE(top[1].more);
    EXPECT_EQ(top[1].id, Ino(File("Photos")));
    ASSERT_EQ(Word(Ls::FoldersRequest("Photos")), "");
    const auto sub = Ls::ReadFolders(Last.get());
    ASSERT_EQ(sub.size(), 1u);
    // The path counts from the phone's root, not from the folder that was asked for, so it can go
    // straight into the next request.
    EXPECT_EQ(sub[0].path, "Photos/2024");
    EXPECT_EQ(Word(Ls::FoldersRequest("Nope")), "notFound");
}

TEST_F(PhoneSim, TreeIsDepthFirstWithBusyMarksAndFreeSpace) {
    WriteFile(File("P/b.txt"), "12345");
    WriteFile(File("P/A/inner.txt"), "1");
    WriteFile(File("P/Movie.mp4"), "mm");
    WriteFile(File("P/movie.MP4.crdownload"), "partial");
    WriteFile(File("P/Z/deep/z.txt"), "zz");
    Phone->SetFreeSpace(123456789);
    ASSERT_EQ(Word(Ls::TreeRequest("P")), "");
    const Ls::TTreeAnswer tree = Ls::ReadTree(Last.get());
    EXPECT_EQ(tree.id, Ino(File("P")));
    EXPECT_EQ(tree.free, 123456789);
    std::vector<std::string> paths;
    for (const Ls::TTreeItem& item : tree.items) paths.push_back(item.p);
    // The direct children of P come first, capitals before lower case, which puts Movie.mp4 and Z
    // ahead of b.txt. The contents of A follow, then those of Z down to its deepest file. The
    // paths are relative to P.
    const std::vector<std::string> expected = {"A",           "Movie.mp4", "Z",           "b.txt",
                                               "A/inner.txt", "Z/deep",    "Z/deep/z.txt"};
    EXPECT_EQ(paths, expected);
    const Ls::TTreeItem& movie = tree.items[1];
    // The unfinished movie.MP4.crdownload has no entry of its own. It marks Movie.mp4 as busy
    // instead, and the match ignores the difference in case.
    EXPECT_TRUE(movie.b);
    EXPECT_FALSE(tree.items[3].b);
    EXPECT_EQ(tree.items[3].s, 5);
    EXPECT_GT(tree.items[3].m, 0);
    EXPECT_EQ(tree.items[3].i, Ino(File("P/b.txt")));
    // Folders carry zero for both size and time, so neither can be used to tell whether a folder
    // has changed.
    EXPECT_TRUE(tree.items[0].d);
    EXPECT_EQ(tree.items[0].s, 0);
    EXPECT_EQ(tree.items[0].m, 0);
    // "b" appears only with the value true.
    EXPECT_FALSE(Last->at("items").at(3).contains("b"));
    EXPECT_EQ(Word(Ls::TreeRequest("Missing")), "notFound");
    // A request with no path member at all gets a different word from one that names a missing
    // folder.
    Ls::TJson noPath = Ls::TJson::object();
    noPath["op"] = "tree";
    EXPECT_EQ(Word(noPath), "badPath");
}

TEST_F(PhoneSim, IdsSurviveRenamesAndLocateFindsTheFolder) {
    fs::create_directories(File("Old/Sub"));
    ASSERT_EQ(Word(Ls::TreeRequest("Old")), "");
    const std::int64_t id = Ls::ReadTree(Last.get()).id;
    // A rename keeps the inode, so the id read under the old name must still be the one in the
    // move's answer.
    ASSERT_EQ(Word(Ls::MoveRequest("Old", "New")), "");
    EXPECT_EQ(Ls::ReadDone(Last.get()).i, id);
    ASSERT_EQ(Word(Ls::LocateRequest(id)), "");
    EXPECT_EQ(Ls::ReadLocate(Last.get()), "New");
    // Locating works below the top level too, and answers with the full path under the folder's
    // new parent.
    EXPECT_EQ(Word(Ls::LocateRequest(Ino(File("New/Sub")))), "");
    EXPECT_EQ(Ls::ReadLocate(Last.get()), "New/Sub");
    EXPECT_EQ(Word(Ls::LocateRequest(1)), "notFound");
}

TEST_F(PhoneSim, PlanAndPairsAreAcknowledgedAndRecorded) {
    EXPECT_EQ(Word(Ls::PlanRequest(3, 4096)), "");
    EXPECT_TRUE(Ls::ReadDone(Last.get()).ok);
    EXPECT_EQ(Word(Ls::PairsRequest({{"Photos", 42, "/home/a/Photos"}}, false)), "");
    EXPECT_TRUE(Ls::ReadDone(Last.get()).ok);
    const auto received = Phone->Received();
    // The handshake in SetUp leaves no entry here; the two requests are the whole list, in order
    // of arrival.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(Ls::JsonText(received[0]), R"({"op":"plan","files":3,"bytes":4096})");
    // The third value given for the pair, /home/a/Photos, does not appear in what the phone
    // received: only the path and the id are sent.
    EXPECT_EQ(Ls::JsonText(received[1]), R"({"op":"pairs","folders":[{"path":"Photos","id":42}]})");
}

TEST_F(PhoneSim, MkdirMoveAndDeleteAnswers) {
    WriteFile(File("file.txt"), "x");
    WriteFile(File("other.txt"), "y");
    struct TCase {
        const char* name;
        Ls::TJson request;
        const char* word;
    };
    // The cases run in order and build on each other. A/B must exist before the second mkdir,
    // file.txt must stay in place until the plain move, and the delete after that finds it missing
    // because it has moved. Deleting A then takes moved.txt along. Reordering the rows changes the
    // expected words.
    const TCase cases[] = {
        {"mkdir with parents", Ls::MkdirRequest("A/B/C"), ""},
        {"mkdir of an existing folder", Ls::MkdirRequest("A/B"), ""},
        {"mkdir where a file is", Ls::MkdirRequest("file.txt"), "exists"},
        {"move onto an existing file", Ls::MoveRequest("file.txt", "other.txt"), "exists"},
        {"move into a missing folder", Ls::MoveRequest("file.txt", "Nope/file.txt"), "notFound"},
        {"move of a missing item", Ls::MoveRequest("nope.txt", "x.txt"), "notFound"},
        {"move", Ls::MoveRequest("file.txt", "A/B/moved.txt"), ""},
        {"delete of a missing item", Ls::DeleteRequest("file.txt"), "notFound"},
        {"delete of a folder", Ls::DeleteRequest("A"), ""},
        {"unknown op",
         [] {
             Ls::TJson r = Ls::TJson::object();
             r["op"] = "frobnicate";
             return r;
         }(),
         "unknownOp"},
    };
    for (const TCase& c : cases) EXPECT_EQ(Word(c.request), c.word) << c.name;
    EXPECT_FALSE(fs::exists(File("A")));
    // Deleted items wait in Recently Deleted, outside the root.
    bool found = false;
    // The file was deleted as part of folder A, so it is looked for by name at any depth.
    for (const auto& entry : fs::recursive_directory_iterator(Temp / "state/Recently Deleted")) {
        found = found || entry.path().filename() == "moved.txt";
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(Word(Ls::MkdirRequest("D")), "");
    EXPECT_EQ(Ls::ReadDone(Last.get()).i, Ino(File("D")));
    // Sent without Word, because the full text of the answer is compared: its message names the
    // operation that was not known.
    const Ls::TJson unknown = *Link.Request([] {
        Ls::TJson r = Ls::TJson::object();
        r["op"] = "frobnicate";
        return r;
    }());
    EXPECT_EQ(Ls::JsonText(unknown), R"({"error":"unknownOp","message":"frobnicate"})");
}

TEST_F(PhoneSim, RecoverAnswersReadyOrTheInjectedWord) {
    Phone->SetRecoverReady(1800000000);
    ASSERT_EQ(Word(Ls::RecoverRequest(true)), "");
    EXPECT_EQ(Ls::ReadRecover(Last.get()), 1800000000);
    EXPECT_EQ(Word(Ls::RecoverRequest(false)), "");
    // The error is keyed by the operation's name here, while other tests key it by a path. It
    // takes precedence over the ready time set above.
    Phone->InjectError("recover", "noInternet");
    EXPECT_EQ(Word(Ls::RecoverRequest(true)), "noInternet");
}

TEST_F(PhoneSim, ReadFromAnOffsetAndBeyondTheEnd) {
    // With four-byte parts the ten bytes need at least three messages, so the loop below has to
    // join parts.
    Phone->SetPartSize(4);
    WriteFile(File("r.txt"), "0123456789");
    struct TCase {
        std::int64_t offset;
        std::string bytes;
    };
    // A negative offset reads from the start. An offset at or past the end is no error: the answer
    // still gives the full size of 10, and the stream holds no data, just its end message.
    const TCase cases[] = {{3, "3456789"}, {-5, "0123456789"}, {10, ""}, {99, ""}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.offset);
        ASSERT_EQ(Word(Ls::ReadRequest("r.txt", c.offset)), "");
        EXPECT_EQ(Ls::ReadReadAnswer(Last.get()).size, 10);
        std::string got;
        std::uint8_t type = 0;
        Ls::TBytes part;
        // Each stream must be read up to its end message, or the next case's request would find
        // leftovers of this one in place of its answer. The check of the type after the loop tells
        // a proper end from a lost link.
        while (Link.ReceivePart(type, part) && type == Ls::MessageData) {
            EXPECT_LE(part.size(), 4u);
            got.append(part.begin(), part.end());
        }
        EXPECT_EQ(type, Ls::MessageEnd);
        EXPECT_EQ(got, c.bytes);
    }
}

TEST_F(PhoneSim, WriteRefusals) {
    fs::create_directories(File("Folder"));
    Ls::TJson noSize = Ls::TJson::object();
    noSize["op"] = "write";
    noSize["path"] = "a.txt";
    EXPECT_EQ(Word(noSize), "badPath");
    // A refusal comes in place of the ready answer, so no file data follows it and the next
    // request can go out at once.
    EXPECT_FALSE(Last->contains("ready"));
    EXPECT_EQ(Word(Ls::WriteRequest("a.txt", -1, 0)), "badPath");
    EXPECT_EQ(Word(Ls::WriteRequest("Folder", 1, 0)), "exists");
    // Unlike mkdir, a write does not make missing parent folders.
    EXPECT_EQ(Word(Ls::WriteRequest("Nope/a.txt", 1, 0)), "notFound");
    // This leaves 10 bytes above the 104857600 that the phone keeps back, so a file of 11 bytes is
    // refused although far more than that is free.
    Phone->SetFreeSpace(104857600 + 10);
    EXPECT_EQ(Word(Ls::WriteRequest("a.txt", 11, 0)), "noSpace");
    Phone->SetFreeSpace(0);
    // With nothing free even an empty file is refused.
    EXPECT_EQ(Word(Ls::WriteRequest("a.txt", 0, 0)), "noSpace");
}

TEST_F(PhoneSim, InjectedErrorsApplyToTheirPathOnly) {
    WriteFile(File("bad.txt"), "x");
    WriteFile(File("good.txt"), "x");
    // Keyed by path, the error hits both the read and the delete of this file and leaves its
    // neighbour alone.
    Phone->InjectError("bad.txt", "failed");
    EXPECT_EQ(Word(Ls::ReadRequest("bad.txt", 0)), "failed");
    EXPECT_EQ(Word(Ls::DeleteRequest("bad.txt")), "failed");
    EXPECT_EQ(Word(Ls::DeleteRequest("good.txt")), "");
    Phone->ClearErrors();
    // Succeeds only if the refused delete above left the file where it was.
    EXPECT_EQ(Word(Ls::DeleteRequest("bad.txt")), "");
}

TEST_F(PhoneSim, PathsThatLeaveTheRootAreRefused) {
    const std::string outside = Temp / "outside";
    fs::create_directories(outside);
    WriteFile(outside + "/secret.txt", "secret");
    // A path through this link looks harmless as text but ends outside the root, so checking the
    // text alone would not catch it.
    fs::create_directory_symlink(outside, File("link"));
    WriteFile(File("in.txt"), "in");
    // Some paths climb out, are absolute or use backslashes; two go by the link. "./in.txt" would
    // name a file inside the root and is refused all the same, so a path must be in plain form,
    // with no dot or empty segments.
    const char* paths[] = {"../outside/secret.txt",
                           "a/../../outside/secret.txt",
                           "/etc/passwd",
                           "./in.txt",
                           "a//in.txt",
                           "..\\outside\\secret.txt",
                           "link/secret.txt",
                           "link",
                           ""};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Word(Ls::ReadRequest(path, 0)), "badPath");
        EXPECT_EQ(Word(Ls::WriteRequest(path, 1, 0)), "badPath");
        EXPECT_EQ(Word(Ls::DeleteRequest(path)), "badPath");
        // For the empty path this becomes "/new", an absolute path, so it is refused as well.
        EXPECT_EQ(Word(Ls::MkdirRequest(std::string(path) + "/new")), "badPath");
        EXPECT_EQ(Word(Ls::MoveRequest("in.txt", path)), "badPath");
        // For these two requests the empty path is valid and means the root itself, as the listing
        // at the end of this test shows.
        if (*path != '\0') {
            EXPECT_EQ(Word(Ls::TreeRequest(path)), "badPath");
            EXPECT_EQ(Word(Ls::FoldersRequest(path)), "badPath");
        }
    }
    EXPECT_EQ(ReadFile(outside + "/secret.txt"), "secret");
    EXPECT_TRUE(fs::exists(File("in.txt")));
    // Where a mkdir of "link/new" would have ended up had the link been followed.
    EXPECT_FALSE(fs::exists(outside + "/new"));
    // The link itself is left out of listings.
    ASSERT_EQ(Word(Ls::TreeRequest("")), "");
    // The one item is in.txt, so the refused writes and mkdirs left nothing under the root either.
    EXPECT_EQ(Ls::ReadTree(Last.get()).items.size(), 1u);
}

TEST_F(PhoneSim, ByeEndsTheSession) {
    Link.Bye();
    Ls::TPhoneHello hello;
    ASSERT_TRUE(Link.Connect("127.0.0.1", Phone->Port(), 2000));
    ASSERT_EQ(Link.Handshake(Computer, "Desk", Ls::TLinkMode::Known, {}, Phone->PublicKey(), hello),
              0);
    EXPECT_EQ(Word(Ls::PlanRequest(1, 1)), "");
    // One handshake from SetUp and one from this test: the count runs across sessions.
    EXPECT_EQ(Phone->Handshakes(), 2);
    // The record also spans sessions, so the first one's bye stands ahead of the plan.
    EXPECT_EQ(Ls::JsonStr(&Phone->Received()[0], "op"), "bye");
}

TEST_F(PhoneSim, KeepsItsKeyAndTheComputersItKnows) {
    const Ls::TBytes key = Phone->PublicKey();
    Link.Bye();
    // Stopped before a second simulator starts on the same root and state folder.
    Phone->Stop();
    // The mask drops bits outside the owner, group and other permissions; what remains must be
    // exactly read and write for the owner.
    EXPECT_EQ(fs::status(Temp / "state/phone.key").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Built from the same options and given no computer, so its key and its list of computers can
    // only come from the state folder.
    Ls::TPhoneSim again(Options);
    ASSERT_TRUE(again.Start());
    EXPECT_EQ(again.PublicKey(), key);
    ASSERT_EQ(again.Computers().size(), 1u);
    EXPECT_EQ(again.Computers()[0], Computer.Public());
}

// A phone that announces fewer bytes than it sends, and drops the link after
// a while: the download stops at the first byte beyond the announcement,
// before it is written, and no oversized temporary stays for a resume.
TEST_F(PhoneSim, ADownloadStopsWhenThePhoneSendsMoreThanItAnnounced) {
    const std::string content = Pattern(3 * 1048576);
    WriteFile(File("big.bin"), content);
    struct TCase {
        const char* name;
        std::int64_t offset; // a temporary already this long
        std::int64_t announced;
    };
    const TCase cases[] = {
        {"a fresh download", 0, 1000},
        {"a resumed download", 500, 1000},
        {"announced zero", 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case ends with the link closed, so each one after the first needs a new connection
        // and handshake.
        if (!Link.IsOpen()) {
            Ls::TPhoneHello hello;
            ASSERT_TRUE(Link.Connect("127.0.0.1", Phone->Port(), 2000));
            ASSERT_EQ(Link.Handshake(Computer, "Desk", Ls::TLinkMode::Known, {}, Phone->PublicKey(),
                                     hello),
                      0);
        }
        Phone->SetPartSize(64 * 1024);
        Phone->AnnounceSize(c.announced);
        // A backstop: a download that read on past the announcement would run into a lost link
        // after 2 MiB, not the size mismatch expected below.
        Phone->DropAfterBytes(2 * 1048576, "big.bin");
        const std::string temp = Temp / ".big.bin.part";
        if (c.offset > 0) WriteFile(temp, content.substr(0, std::size_t(c.offset)));
        std::int64_t counted = 0;
        Link.OnBytes = [&](std::int64_t n) { counted += n; };
        const Ls::TTransferResult got = Link.Download("big.bin", temp, c.offset);
        // The callback refers to a counter local to this round, while the link lives on, so it
        // must not stay set.
        Link.OnBytes = nullptr;
        EXPECT_EQ(got.outcome, Ls::TTransferOutcome::SizeMismatch);
        EXPECT_EQ(got.error, "size mismatch");
        EXPECT_FALSE(fs::exists(temp));
        // For the resumed case at most 500 new bytes may be counted on top of the 500 already
        // there.
        EXPECT_LE(c.offset + counted, c.announced);
        // The phone's remaining parts are never read, so the link is out of step and can't carry
        // another request.
        EXPECT_FALSE(Link.IsOpen());
    }
    Phone->AnnounceSize(-1);
}

} // namespace Ls::Test
