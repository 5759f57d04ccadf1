// Change notices between two real servers in one process: this computer (A,
// the fixture's server) shares a folder with computer B, whose own server
// receives "changed". B's operations on A go through a client link with B's
// key, as B's sync engine would send them.

#include <thread>

#include "ServerFixture.h"
#include "crypto/LsJson.h"

namespace Ls::Test {

namespace {

class NotifyTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        OtherStore = std::make_unique<Ls::TStore>((Root / "other-data").string());
        OtherStore->Load();
        Other = std::make_unique<Ls::TSyncServer>(*OtherStore);
        ShortServerTiming(Other->Timing);
        OtherRec.Wire(*Other);
        Ls::TX25519 otherKey(OtherStore->ComputerKey());
        OtherId = Ls::DeviceId(otherKey.Public());
        // B knows A.
        Ls::TPhone a;
        a.id = Ls::DeviceId(ServerPublic());
        a.name = "A";
        a.model = "Linux";
        a.key = ServerPublic();
        a.host = "127.0.0.1";
        a.isComputer = true;
        ASSERT_TRUE(OtherStore->PutPhone(a));
        AId = a.id;
        Other->Start();
        ASSERT_GT(Other->ListenPort(), 0);
        // A knows B, which pairs with A's shared folder.
        Ls::TPhone b;
        b.id = OtherId;
        b.name = "B";
        b.model = "Linux";
        b.key = otherKey.Public();
        b.host = "127.0.0.1";
        b.port = Other->ListenPort();
        b.isComputer = true;
        b.shared = {Ls::TShared{Shared.string(), "/b/Photos", 0}};
        ASSERT_TRUE(Store->PutPhone(b));
    }
    void TearDown() override {
        Server->Stop();
        Other.reset();
        OtherStore.reset();
        ServerTest::TearDown();
    }

    std::size_t Notices() {
        std::lock_guard lock(OtherRec.Lock);
        return OtherRec.Remote.size();
    }
    bool WaitNotices(std::size_t count, std::chrono::milliseconds bound) {
        return OtherRec.WaitFor([&] { return OtherRec.Remote.size() >= count; }, bound);
    }
    // A session of B with A.
    std::unique_ptr<Ls::TLink> ConnectAsOther() {
        Ls::TX25519 key(OtherStore->ComputerKey());
        // The hello names the port of B's server, as B's own links do.
        Ls::TLinkTiming timing;
        timing.OwnPort = Other->OwnPort();
        auto link = std::make_unique<Ls::TLink>(timing);
        EXPECT_TRUE(link->Connect("127.0.0.1", Server->ListenPort(), 2000));
        Ls::TPhoneHello hello;
        EXPECT_EQ(link->Handshake(key, "B", Ls::TLinkMode::Known, {}, ServerPublic(), hello), 0)
            << link->LastError;
        return link;
    }
    void StartAndTakeTheFirstNotice() {
        StartServer();
        ASSERT_TRUE(WaitNotices(1, 3s));
        ASSERT_EQ(OtherRec.Remote[0], AId);
    }

    std::unique_ptr<Ls::TStore> OtherStore;
    std::unique_ptr<Ls::TSyncServer> Other;
    TRecorder OtherRec;
    std::string OtherId, AId;
};

} // namespace

TEST_F(NotifyTest, StartTellsEverySharingComputerAtOnce) {
    auto before = std::chrono::steady_clock::now();
    StartServer();
    ASSERT_TRUE(WaitNotices(1, 3s));
    // Dated back by the quiet period: it leaves within a loop turn or two.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);
    EXPECT_EQ(OtherRec.Remote[0], AId);
    EXPECT_EQ(Server->WatchedFolders(), std::vector<std::string>{Shared.string()});
}

TEST_F(NotifyTest, ALocalChangeIsAnnouncedOnceAfterItSettles) {
    StartAndTakeTheFirstNotice();
    auto firstChange = std::chrono::steady_clock::now();
    // A burst: a change every 150 ms for over a second.
    for (int i = 0; i < 8; ++i) {
        WriteFileAt(Shared / ("burst" + std::to_string(i) + ".jpg"), "x");
        std::this_thread::sleep_for(150ms);
    }
    auto lastChange = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitNotices(2, 4s));
    auto noticed = std::chrono::steady_clock::now();
    EXPECT_GE(noticed - lastChange, std::chrono::milliseconds(Server->Timing.quietMs - 200));
    EXPECT_GE(noticed - firstChange, 1200ms);
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(Notices(), 2u); // one notice for the whole burst
}

TEST_F(NotifyTest, OwnWritesAreNotEchoedBack) {
    StartAndTakeTheFirstNotice();
    WriteFileAt(Root / "local.txt", "from B");
    {
        auto link = ConnectAsOther();
        std::string error;
        ASSERT_TRUE(link->Upload((Shared / "fromB.txt").string(), (Root / "local.txt").string(), 6,
                                 1700000000000, error))
            << error;
        auto made = link->Request(Ls::MkdirRequest((Shared / "NewFolder").string()));
        ASSERT_TRUE(made);
        link->Bye();
    }
    ASSERT_TRUE(WaitIdle());
    // A change inside the folder B made counts as B's too.
    WriteFileAt(Shared / "NewFolder" / "inside.txt", "x");
    // Through the echo window and the quiet period after it: nothing.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(Server->Timing.echoWindowMs + Server->Timing.quietMs + 300));
    EXPECT_EQ(Notices(), 1u);
    // After the window the same file changing again is announced.
    WriteFileAt(Shared / "fromB.txt", "changed here");
    EXPECT_TRUE(WaitNotices(2, 3s));
    auto book = Server->BookCopy();
    EXPECT_EQ(book.TouchedPaths.count(OtherId), 0u);
}

TEST_F(NotifyTest, ASessionHoldsItsNoticeBack) {
    StartAndTakeTheFirstNotice();
    auto link = ConnectAsOther();
    ASSERT_TRUE(link->Request(Ls::InfoRequest()));
    // Someone else changes the folder while B's session runs.
    WriteFileAt(Shared / "byUser.txt", "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(Server->Timing.quietMs + 500));
    EXPECT_EQ(Notices(), 1u);
    link->Bye();
    EXPECT_TRUE(WaitNotices(2, 2s));
}

TEST_F(NotifyTest, AnUnreachableComputerLosesItsNotice) {
    Other->Stop();
    StartServer();
    std::this_thread::sleep_for(600ms);
    auto book = Server->BookCopy();
    EXPECT_TRUE(book.NotifyDue.empty()); // taken and dropped, no retry loop
    // Stop with nothing pending returns at once.
    auto before = std::chrono::steady_clock::now();
    Server->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

} // namespace Ls::Test
