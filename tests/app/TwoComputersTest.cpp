// Two headless programs on one machine, linked by code, keeping a folder pair
// in sync end to end: every kind of change made on either side arrives on the
// other (a rename as a rename, a deletion in the receiving side's Trash), a
// change is announced with "changed" once it settled and never to the
// computer that made it, a linked computer cannot reach past the shared
// folders, and a seventh connection is closed.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <vector>

#include "app/HeadlessSupport.h"
#include "crypto/LsJson.h"
#include "link/LsLink.h"
#include "link/LsMessages.h"
#include "server/LsServer.h"
#include "server/LsServerConst.h"
#include "sync/SyncTestUtil.h"

namespace Ls::Test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::uint64_t Inode(const std::string& path) {
    struct stat facts {};
    return ::stat(path.c_str(), &facts) == 0 ? std::uint64_t(facts.st_ino) : 0;
}

std::string TrashOf(const std::string& home, const std::string& name) {
    return home + "/.local/share/Trash/files/" + name;
}

int RawConnect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the other side closed the socket within ms.
bool ClosedByPeer(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return false;
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

class TwoComputers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(Dir.Path.empty()); }
    // What both programs printed, to tell from a failure which side stalled.
    void TearDown() override {
        if (!HasFailure()) return;
        for (const auto& [name, child] : {std::pair{"A", Pc.A.get()}, std::pair{"B", Pc.B.get()}}) {
            if (child == nullptr) continue;
            std::cerr << "--- " << name << " printed:\n";
            for (const std::string& line : child->Lines()) std::cerr << line << "\n";
        }
    }

    TTempDir Dir;
    TTwoComputers Pc{Dir.Path};
};

// One side's edits: a new file, a changed one, a renamed one and a deleted one.
struct TEdits {
    std::string side; // "a" or "b": the names carry it, so both rounds differ
    std::string Name(const std::string& what) const { return what + "-" + side + ".txt"; }
};

void SeedEdits(const std::string& folder, const TEdits& edits) {
    WriteText(folder + "/" + edits.Name("change"), "before");
    WriteText(folder + "/" + edits.Name("rename"), "renamed content " + edits.side);
    WriteText(folder + "/" + edits.Name("delete"), "to the trash " + edits.side);
}

void MakeEdits(const std::string& folder, const TEdits& edits) {
    WriteText(folder + "/" + edits.Name("new"), "new on " + edits.side);
    WriteText(folder + "/" + edits.Name("change"), "after, and longer");
    fs::rename(folder + "/" + edits.Name("rename"), folder + "/" + edits.Name("renamed"));
    fs::remove(folder + "/" + edits.Name("delete"));
}

// Whether the other side shows the edits: the rename kept the receiving
// side's file (its inode), the deleted file lies in the receiving side's Trash.
void ExpectEditsArrived(const std::string& folder, const std::string& home, const TEdits& edits,
                        std::uint64_t renamedInode) {
    const auto file = [&](const std::string& what) { return folder + "/" + edits.Name(what); };
    EXPECT_TRUE(WaitFor(
        [&] {
            return ReadText(file("new")) == "new on " + edits.side &&
                   ReadText(file("change")) == "after, and longer" && fs::exists(file("renamed")) &&
                   !fs::exists(file("rename")) && !fs::exists(file("delete"));
        },
        Long))
        << "side " << edits.side;
    EXPECT_EQ(ReadText(file("renamed")), "renamed content " + edits.side);
    EXPECT_EQ(Inode(file("renamed")), renamedInode) << "the rename arrived as a copy";
    EXPECT_TRUE(WaitFor([&] { return fs::exists(TrashOf(home, edits.Name("delete"))); }, Long));
    EXPECT_EQ(ReadText(TrashOf(home, edits.Name("delete"))), "to the trash " + edits.side);
}

TEST_F(TwoComputers, EveryKindOfChangeOnEitherSideArrivesOnTheOther) {
    const TEdits onA{"a"}, onB{"b"};
    SeedEdits(Pc.FolderA, onA);
    SeedEdits(Pc.FolderB, onB);
    ASSERT_TRUE(Pc.Start());
    // The first sync brings every file to both sides.
    for (const TEdits& edits : {onA, onB}) {
        for (const std::string& folder : {Pc.FolderA, Pc.FolderB}) {
            ASSERT_TRUE(
                WaitFor([&] { return fs::exists(folder + "/" + edits.Name("delete")); }, Long))
                << folder << " " << edits.side;
        }
    }

    // A's edits reach B: pushed by A's own sync after the quiet period.
    const std::uint64_t onBBefore = Inode(Pc.FolderB + "/" + onA.Name("rename"));
    MakeEdits(Pc.FolderA, onA);
    ExpectEditsArrived(Pc.FolderB, Pc.HomeB, onA, onBBefore);
    EXPECT_FALSE(Pc.B->WaitLineContaining("\"" + onA.Name("rename") + "\" is now \"" +
                                              onA.Name("renamed") + "\"",
                                          Long)
                     .empty());
    EXPECT_FALSE(fs::exists(TrashOf(Pc.HomeA, onA.Name("delete"))));

    // B's edits reach A: B announces them, A fetches them.
    const std::uint64_t onABefore = Inode(Pc.FolderA + "/" + onB.Name("rename"));
    MakeEdits(Pc.FolderB, onB);
    ExpectEditsArrived(Pc.FolderA, Pc.HomeA, onB, onABefore);
    EXPECT_FALSE(fs::exists(TrashOf(Pc.HomeB, onB.Name("delete"))));

    // And nothing came back: each side holds exactly the other's result.
    for (const TEdits& edits : {onA, onB}) {
        for (const char* what : {"new", "change", "renamed"}) {
            EXPECT_EQ(ReadText(Pc.FolderA + "/" + edits.Name(what)),
                      ReadText(Pc.FolderB + "/" + edits.Name(what)))
                << edits.Name(what);
        }
    }
    Pc.Stop();
}

// A third computer, C, played by the test with a peer server of its own: B
// knows it and shares its folder with it, so C hears every "changed" that B
// sends, and C's key opens sessions to B as a linked computer.
class Announcements : public TwoComputers {
protected:
    void SetUp() override {
        TwoComputers::SetUp();
        StoreC = std::make_unique<TStore>(Dir / "dataC");
        // C calls itself what B knows it as: a handshake's name is kept.
        ASSERT_TRUE(StoreC->SetComputerName("C"));
        const TX25519 keyC(StoreC->ComputerKey());
        KeyC = std::make_unique<TX25519>(StoreC->ComputerKey());
        TStore storeB(Pc.DataB);
        const TX25519 keyB(storeB.ComputerKey());
        ASSERT_TRUE(StoreC->PutPhone(Computer("B", keyB.Public(), 0, {})));
        ServerC = std::make_unique<TSyncServer>(*StoreC);
        ServerC->OnRemoteChanged = [this](const std::string&) {
            std::lock_guard lock(Lock);
            Notices.push_back(Clock::now());
        };
        ServerC->Start();
        ASSERT_GT(ServerC->ListenPort(), 0);
        ASSERT_TRUE(storeB.PutPhone(
            Computer("C", keyC.Public(), ServerC->ListenPort(), {TShared{Pc.FolderB, "/c", 0}})));
    }
    void TearDown() override {
        if (ServerC) ServerC->Stop();
        TwoComputers::TearDown();
    }

    static TPhone Computer(const std::string& name, const TBytes& key, int port,
                           std::vector<TShared> shared) {
        TPhone device;
        device.id = Hex(Sha256(key));
        device.name = name;
        device.model = "Linux";
        device.key = key;
        device.host = "127.0.0.1";
        device.port = port;
        device.isComputer = true;
        device.shared = std::move(shared);
        return device;
    }

    std::size_t NoticeCount() {
        std::lock_guard lock(Lock);
        return Notices.size();
    }
    Clock::time_point NoticeAt(std::size_t index) {
        std::lock_guard lock(Lock);
        return Notices.at(index);
    }
    // Waits until no notice came for quietMs (bounded); the count then.
    std::size_t Settled(int quietMs) {
        std::size_t count = NoticeCount();
        auto since = Clock::now();
        const auto end = since + std::chrono::milliseconds(Long);
        while (Clock::now() < end && Clock::now() - since < std::chrono::milliseconds(quietMs)) {
            std::this_thread::sleep_for(50ms);
            if (NoticeCount() != count) {
                count = NoticeCount();
                since = Clock::now();
            }
        }
        return count;
    }

    // Connects to B as C: the handshake's status, -10 when B is not reachable.
    int HandshakeAsC(TLink& link) {
        TStore storeB(Pc.DataB);
        if (!link.Connect("127.0.0.1", Pc.PortB, 3000)) return -10;
        TPhoneHello hello;
        return link.Handshake(*KeyC, "C", TLinkMode::Known, {},
                              TX25519(storeB.ComputerKey()).Public(), hello);
    }
    int HandshakeAsC() {
        TLink link;
        const int status = HandshakeAsC(link);
        if (status == 0) link.Bye();
        return status;
    }
    // A session with B as C.
    std::unique_ptr<TLink> SessionAsC() {
        auto link = std::make_unique<TLink>();
        EXPECT_EQ(HandshakeAsC(*link), 0) << link->LastError;
        return link;
    }

    std::unique_ptr<TStore> StoreC;
    std::unique_ptr<TX25519> KeyC;
    std::unique_ptr<TSyncServer> ServerC;
    std::mutex Lock;
    std::vector<Clock::time_point> Notices;
};

TEST_F(Announcements, AChangeIsAnnouncedOnceAfterItSettlesAndNeverToItsWriter) {
    ASSERT_TRUE(Pc.Start());
    // B announces itself to C at start, whether or not anything changed.
    ASSERT_TRUE(WaitFor([&] { return NoticeCount() >= 1; }, Long));
    std::size_t before = Settled(3000);

    // A burst of edits on B: one notice, 2 s after the last edit, and A syncs.
    Clock::time_point last;
    for (int i = 1; i <= 4; ++i) {
        WriteText(Pc.FolderB + "/burst.txt", "edit " + std::to_string(i));
        last = Clock::now();
        std::this_thread::sleep_for(400ms);
    }
    ASSERT_TRUE(WaitFor([&] { return NoticeCount() > before; }, Long));
    EXPECT_GE(NoticeAt(before) - last, 1900ms) << "announced before the edits settled";
    EXPECT_TRUE(WaitFor([&] { return ReadText(Pc.FolderA + "/burst.txt") == "edit 4"; }, Long));
    EXPECT_EQ(Settled(3000), before + 1) << "one notice for the burst";
    before = NoticeCount();

    // A's sync writes into B's folder: C, which did not write it, is told.
    WriteText(Pc.FolderA + "/from-a.txt", "A");
    ASSERT_TRUE(WaitFor([&] { return ReadText(Pc.FolderB + "/from-a.txt") == "A"; }, Long));
    EXPECT_TRUE(WaitFor([&] { return NoticeCount() > before; }, Long));
    before = Settled(3000);

    // C's own writes, folders, renames and deletions are not echoed to C,
    // while A, which did not make them, is told and syncs them.
    {
        auto link = SessionAsC();
        const std::string local = Dir / "c-file.txt";
        WriteText(local, "written by C");
        std::string error;
        auto written = link->Upload(Pc.FolderB + "/c-file.txt", local, 12, 1700000000000, error);
        ASSERT_TRUE(written && JsonBool(written.get(), "ok")) << error;
        ASSERT_TRUE(JsonBool(link->Request(MkdirRequest(Pc.FolderB + "/c-dir")).get(), "ok"));
        written = link->Upload(Pc.FolderB + "/c-dir/inner.txt", local, 12, 1700000000000, error);
        ASSERT_TRUE(written && JsonBool(written.get(), "ok")) << error;
        ASSERT_TRUE(JsonBool(
            link->Request(MoveRequest(Pc.FolderB + "/c-file.txt", Pc.FolderB + "/c-moved.txt"))
                .get(),
            "ok"));
        ASSERT_TRUE(JsonBool(link->Request(DeleteRequest(Pc.FolderB + "/from-a.txt")).get(), "ok"));
        link->Bye();
    }
    EXPECT_TRUE(WaitFor(
        [&] {
            return ReadText(Pc.FolderA + "/c-moved.txt") == "written by C" &&
                   ReadText(Pc.FolderA + "/c-dir/inner.txt") == "written by C" &&
                   !fs::exists(Pc.FolderA + "/from-a.txt");
        },
        Long));
    // B told A in the same turn of its notify loop in which it would have told C.
    EXPECT_EQ(Settled(3000), before) << "C was told about its own changes";
    Pc.Stop();
}

TEST_F(Announcements, PathsOutsideTheSharedFolderAreRefusedAndASeventhConnectionIsClosed) {
    ASSERT_TRUE(Pc.Start());
    const std::string outside = Dir / "outside";
    WriteText(outside + "/secret.txt", "secret");
    fs::create_directory_symlink(outside, Pc.FolderB + "/escape");
    fs::create_symlink(outside + "/secret.txt", Pc.FolderB + "/secret-link");
    WriteText(Pc.FolderB + "/inside.txt", "inside");
    // B announces its new file and A syncs it; then both are idle.
    ASSERT_TRUE(WaitFor([&] { return ReadText(Pc.FolderA + "/inside.txt") == "inside"; }, Long));
    const std::string message = "This folder is not shared with C";
    {
        auto link = SessionAsC();
        const std::string paths[] = {
            Pc.FolderB + "/../outside/secret.txt",
            Pc.FolderB + "/sub/../../outside/new.txt",
            Pc.FolderB + "/escape/secret.txt",
            Pc.FolderB + "/escape/new.txt",
            Pc.FolderB + "/secret-link",
            outside + "/secret.txt",
            Pc.FolderB + "2/x.txt",
        };
        for (const std::string& path : paths) {
            for (TJson request : {ReadRequest(path, 0), WriteRequest(path, 3, 0),
                                  MkdirRequest(path), DeleteRequest(path), TreeRequest(path),
                                  MoveRequest(path, Pc.FolderB + "/moved.txt"),
                                  MoveRequest(Pc.FolderB + "/inside.txt", path)}) {
                const std::string op = JsonStr(&request, "op");
                auto answer = link->Request(request);
                ASSERT_TRUE(answer) << op << " " << path << ": " << link->LastError;
                EXPECT_EQ(JsonError(answer.get()), "badPath") << op << " " << path;
                if (op != "move") {
                    EXPECT_EQ(JsonStr(answer.get(), "message"), message) << op << " " << path;
                }
            }
        }
        link->Bye();
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(outside)) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"secret.txt"});
    EXPECT_EQ(ReadText(outside + "/secret.txt"), "secret");
    EXPECT_EQ(ReadText(Pc.FolderB + "/inside.txt"), "inside");
    EXPECT_FALSE(fs::exists(Pc.FolderB + "/moved.txt"));

    // Six connections are served at once; B closes a seventh at once.
    std::vector<int> six;
    for (int i = 0; i < ServerMaxServing; ++i) {
        six.push_back(RawConnect(Pc.PortB));
        ASSERT_GE(six.back(), 0);
    }
    const int seventh = RawConnect(Pc.PortB);
    ASSERT_GE(seventh, 0);
    EXPECT_TRUE(ClosedByPeer(seventh, 5000));
    EXPECT_FALSE(ClosedByPeer(six.front(), 200)) << "the six wait for their first frame";
    ::close(seventh);
    for (const int fd : six) ::close(fd);
    // B serves again once they are gone.
    EXPECT_TRUE(WaitFor([&] { return HandshakeAsC() == 0; }, Long));
    Pc.Stop();
}

} // namespace
} // namespace Ls::Test
