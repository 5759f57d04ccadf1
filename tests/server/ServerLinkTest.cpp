// The server's life cycle and the road of one connection: first frame,
// refusals, linking by code with the user's consent, known computers, the
// session loop and its end, the connection limit and Stop's bound.

#include <atomic>
#include <poll.h>
#include <regex>
#include <set>
#include <thread>

#include "ServerFixture.h"
#include "crypto/LsJson.h"

namespace Ls::Test {

namespace {

// Runs the initiator's code pairing on its own thread.
struct TPairing {
    // The timing reaches the link before anything connects, so a test that wants the client's
    // hello to name a port passes ClientServerAt(port) here.
    explicit TPairing(const Ls::TLinkTiming& timing = {}) : Link(timing) {}
    Ls::TLink Link;
    std::string Code;
    // -9 marks a step that was never reached, apart from 0 for success and -1 for a pairing that
    // failed. If PairStart fails, Finish stays at -9.
    int Start = -9, Finish = -9;
    Ls::TPhoneHello Hello;
    std::thread Thread;

    // The key is captured by reference and must outlive the thread, while the port is copied. The
    // thread writes Start, Finish, Code and Hello without a lock, so a test may read them only
    // after Join. A failed connect leaves both results at -9.
    void Run(int port, const Ls::TX25519& key) {
        Thread = std::thread([this, port, &key] {
            if (!Link.Connect("127.0.0.1", port, 2000)) return;
            Start = Link.PairStart(key, Code);
            if (Start == 0) Finish = Link.PairFinish(key, "Client", Hello);
        });
    }
    // Makes the thread's results visible to the caller. It has to run before the object goes away,
    // because destroying a std::thread that is still joinable ends the program. A second call, or
    // one without Run, does nothing.
    void Join() {
        if (Thread.joinable()) Thread.join();
    }
};

// Sends one handmade first frame over a fresh link and returns the raw reply. An empty result
// means that no reply came, which is how the callers recognise a connection closed without an
// answer.
Ls::TBytes ReplyTo(int port, Ls::TBytes first) {
    Ls::TLink link;
    if (!link.Connect("127.0.0.1", port, 2000) || !link.WriteFirst(first)) return {};
    Ls::TBytes reply;
    if (!link.ReadFirst(reply)) return {};
    return reply;
}

// Poll also wakes for a hangup, so the read decides: 0 is an orderly close and -1 a reset, and
// both count as closed. A byte that arrives means the peer is still talking, and that byte is
// consumed. Running out of time gives false.
bool ClosedByPeer(int fd, int boundMs) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, boundMs) != 1) return false;
    char byte;
    return ::recv(fd, &byte, 1, 0) <= 0;
}

} // namespace

TEST_F(ServerTest, ListensOnTheFirstFreePortAndStopsAgain) {
    // Ports taken by other programs are skipped.
    std::vector<int> taken;
    // Walks the server's own range upwards and holds the first two ports it can get. Ports that
    // other programs already hold are passed over, so the two need not be neighbours.
    for (int port = Ls::ServerFirstPort; port <= Ls::ServerLastPort && taken.size() < 2; ++port) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1; // ports left in TIME_WAIT by earlier tests are still free
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        // With SO_REUSEADDR on both sides, Linux lets two sockets bind one port as long as neither
        // listens, so only a successful listen proves that the port is really held.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd, 1) == 0) {
            taken.push_back(fd);
        } else {
            ::close(fd);
        }
    }
    StartServer();
    // The port published for the server's own links must agree with the one it listens on, here
    // while it runs and below, as 0, after Stop.
    EXPECT_EQ(Server->OwnPort().Get(), Server->ListenPort());
    ASSERT_FALSE(taken.empty());
    for (int fd : taken) {
        sockaddr_in bound{};
        socklen_t size = sizeof bound;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
        // The held ports were the lowest that could be had, so a server that searches upwards must
        // end above each of them. The port comes back in network byte order, hence ntohs.
        EXPECT_GT(Server->ListenPort(), ntohs(bound.sin_port));
    }
    Server->Start(); // running: nothing happens
    EXPECT_TRUE(Server->Running());
    Server->Stop();
    // A second Stop on a stopped server must be harmless.
    Server->Stop();
    EXPECT_FALSE(Server->Running());
    EXPECT_EQ(Server->ListenPort(), 0);
    EXPECT_EQ(Server->OwnPort().Get(), 0);
    for (int fd : taken) ::close(fd);
    // A later Start works again.
    StartServer();
}

// Servers of several programs starting at the same moment may bind one port
// together; only one can then listen there, and each of the others must go
// on to a further port rather than give up.
TEST_F(ServerTest, ServersStartingTogetherEachFindAPort) {
    // Whether two servers collide on a port depends on timing, so the start is repeated: 4 servers
    // over 25 rounds make 100 starts.
    constexpr int servers = 4, rounds = 25;
    std::vector<std::unique_ptr<Ls::TStore>> stores;
    // Declared after the stores, so the servers are destroyed before the stores they were built
    // on, the same order as in TearDown.
    std::vector<std::unique_ptr<Ls::TSyncServer>> started;
    for (int i = 0; i < servers; ++i) {
        stores.push_back(
            std::make_unique<Ls::TStore>((Root / ("data" + std::to_string(i))).string()));
        stores.back()->Load();
        started.push_back(std::make_unique<Ls::TSyncServer>(*stores.back()));
        ShortServerTiming(started.back()->Timing);
    }
    for (int round = 0; round < rounds; ++round) {
        // A starting gate: each thread takes one off and spins until the count is 0, so the four
        // Start calls begin as close together as possible. Without it the first server could be
        // listening before the last thread exists.
        std::atomic<int> waiting{servers};
        std::vector<std::thread> threads;
        for (auto& server : started) {
            threads.emplace_back([&waiting, &server] {
                waiting.fetch_sub(1);
                while (waiting.load() > 0) std::this_thread::yield();
                server->Start();
            });
        }
        for (auto& thread : threads) thread.join();
        // The set drops duplicates: two servers reporting the same port would leave 3 entries
        // instead of 4. Port 0 is looked for separately, since a single server without a port
        // would still count as a distinct entry.
        std::set<int> ports;
        for (auto& server : started) {
            EXPECT_TRUE(server->Running()) << "round " << round;
            ports.insert(server->ListenPort());
        }
        EXPECT_EQ(ports.size(), std::size_t(servers)) << "round " << round;
        EXPECT_EQ(ports.count(0), 0U) << "round " << round;
        for (auto& server : started) server->Stop();
        // Checked after the servers have stopped, so a failing round leaves none running and later
        // rounds do not repeat the same messages.
        if (HasFailure()) break;
    }
}

TEST_F(ServerTest, LinksANewComputerWhenTheUserAgrees) {
    // Filled on the server's thread while the client waits in PairFinish. It is read only after
    // Join, when the question has long been answered.
    Ls::TLinkRequest asked;
    Server->OnLinkRequest = [&](const Ls::TLinkRequest& request, Ls::TStopEvent&) {
        asked = request;
        return true;
    };
    StartServer();
    // No server of this test listens on 52629. The number only travels in the client's hello and
    // has to turn up in the stored record below.
    TPairing pairing(ClientServerAt(52629));
    pairing.Run(Server->ListenPort(), ClientKey);
    pairing.Join();
    ASSERT_EQ(pairing.Start, 0) << pairing.Link.LastError;
    ASSERT_EQ(pairing.Finish, 0) << pairing.Link.LastError;
    // Both screens show the same code; the welcome names this computer.
    EXPECT_EQ(asked.Code, pairing.Code);
    EXPECT_EQ(asked.Name, "Client");
    EXPECT_EQ(pairing.Hello.model, "Linux");
    EXPECT_EQ(pairing.Hello.app, "1.0");
    EXPECT_EQ(pairing.Hello.port, Server->ListenPort());
    EXPECT_EQ(pairing.Hello.key, ServerPublic());
    EXPECT_EQ(pairing.Hello.name, Store->ComputerName());

    Ls::TPhone stored;
    ASSERT_TRUE(Store->FindPhone(ClientId, stored));
    EXPECT_TRUE(stored.isComputer);
    EXPECT_EQ(stored.name, "Client");
    EXPECT_EQ(stored.model, "Linux");
    EXPECT_EQ(stored.key, ClientKey.Public());
    EXPECT_EQ(stored.host, "127.0.0.1");
    EXPECT_EQ(stored.port, 52629); // the "port" of the client's hello
    EXPECT_TRUE(stored.shared.empty());
    // The event is reported from the server's thread and may come after the client already has its
    // welcome, so it is waited for rather than read at once.
    ASSERT_TRUE(Rec.WaitFor([&] { return !Rec.Events.empty(); }, 2s));
    EXPECT_EQ(Rec.Events[0].text,
              "Linked with Client. Folder pairs can be added on either computer.");
    EXPECT_EQ(Rec.Events[0].phoneId, ClientId);
    EXPECT_EQ(Rec.DevicesChanged, 1);
    pairing.Link.Bye();
    EXPECT_TRUE(WaitIdle());
}

TEST_F(ServerTest, NothingIsLinkedWithoutConsent) {
    struct TCase {
        const char* label;
        bool withPrompt;
        bool answer;
    };
    // A user who says no and a program that set no handler must look the same to the client: no
    // handler means no consent.
    for (const TCase c : {TCase{"declined", true, false}, TCase{"no prompt", false, false}}) {
        Server->OnLinkRequest = nullptr;
        if (c.withPrompt) {
            Server->OnLinkRequest = [&](const Ls::TLinkRequest&, Ls::TStopEvent&) {
                return c.answer;
            };
        }
        StartServer();
        TPairing pairing;
        pairing.Run(Server->ListenPort(), ClientKey);
        pairing.Join();
        EXPECT_EQ(pairing.Start, 0) << c.label;
        // PairStart succeeds in both cases because it only exchanges keys and yields the code. The
        // question comes after the client's hello, so the refusal shows up in PairFinish.
        EXPECT_EQ(pairing.Finish, -1) << c.label;
        EXPECT_EQ(pairing.Link.LastError, "declined") << c.label;
        Ls::TPhone stored;
        EXPECT_FALSE(Store->FindPhone(ClientId, stored)) << c.label;
        Server->Stop();
    }
    // A declined attempt got as far as the question, so it is reported neither as a link nor as an
    // abandoned code.
    EXPECT_TRUE(Rec.Events.empty());
}

TEST_F(ServerTest, StopAnswersAnOpenPromptNoWithinTheBound) {
    std::atomic<bool> prompted{false}, cancelled{false};
    Server->OnLinkRequest = [&](const Ls::TLinkRequest&, Ls::TStopEvent& cancel) {
        prompted = true;
        // Wait returns true when it is cancelled and not timed out. Its 30 s are far beyond the
        // 5.5 s allowed below, so a Stop that failed to cancel the prompt would show up in the
        // time check too.
        cancelled = cancel.Wait(30000);
        return true; // a late "yes" after Stop must not link
    };
    StartServer();
    TPairing pairing;
    pairing.Run(Server->ListenPort(), ClientKey);
    // Stop has to arrive while the question is open. Called earlier, it would merely cut off the
    // handshake and the prompt would never be tested.
    auto until = std::chrono::steady_clock::now() + 5s;
    while (!prompted && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(prompted);
    auto before = std::chrono::steady_clock::now();
    Server->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5500ms);
    pairing.Join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(Server->Serving(), 0);
    // -1 and not -9: the pairing had passed PairStart and was waiting for the answer when Stop
    // ended it.
    EXPECT_EQ(pairing.Finish, -1);
    Ls::TPhone stored;
    EXPECT_FALSE(Store->FindPhone(ClientId, stored));
}

TEST_F(ServerTest, FirstFramesThatAreRefusedOrIgnored) {
    AddClient();
    StartServer();
    int port = Server->ListenPort();
    Ls::TX25519 ephemeral;
    Ls::TBytes hash = Ls::Sha256(ClientKey.Public());
    Ls::TX25519 stranger;
    Ls::TBytes strangerHash = Ls::Sha256(stranger.Public());

    Ls::TBytes version2 = Ls::FirstFrame(2, hash, ephemeral.Public());
    // Byte 4 of a first frame is its version. The frames below are built whole and then have just
    // this byte changed, so that nothing else can be the cause of the refusal.
    version2[4] = 2;
    // Mode 3 as computers sent it before it had a version of its own: with
    // the key itself, or with the commitment in its place.
    Ls::TBytes earlierCode = Ls::FirstFrame(3, hash, ephemeral.Public());
    earlierCode[4] = 1;
    Ls::TBytes earlierCommitted = Ls::FirstFrame(3, hash, Ls::Commitment(ephemeral.Public(), hash));
    earlierCommitted[4] = 1;
    Ls::TBytes code3 = Ls::FirstFrame(3, hash, ephemeral.Public());
    code3[4] = 3;
    struct TCase {
        const char* label;
        Ls::TBytes first;
        int code; // -1: closed without an answer
    };
    // Most of these frames carry the hash of the linked client, so being known does not help: a
    // wrong version is told "outdated", and modes 1 and 7 are told "forgotten". Frames with
    // foreign leading bytes or a byte too few get no answer at all.
    const TCase cases[] = {
        {"version 2", version2, Ls::LinkOutdated},
        {"mode 3, version 1", earlierCode, Ls::LinkOutdated},
        {"mode 3, version 1, committed", earlierCommitted, Ls::LinkOutdated},
        {"mode 3, version 3", code3, Ls::LinkOutdated},
        {"mode 2, not linked", Ls::FirstFrame(2, strangerHash, ephemeral.Public()),
         Ls::LinkForgotten},
        {"mode 1", Ls::FirstFrame(1, hash, ephemeral.Public()), Ls::LinkForgotten},
        {"mode 7", Ls::FirstFrame(7, hash, ephemeral.Public()), Ls::LinkForgotten},
        {"not Larkspan", Ls::TBytes(70, 'X'), -1},
        {"69 bytes", Ls::TBytes(version2.begin(), version2.end() - 1), -1},
    };
    for (const auto& c : cases) {
        Ls::TBytes reply = ReplyTo(port, c.first);
        if (c.code < 0) {
            EXPECT_TRUE(reply.empty()) << c.label;
            continue;
        }
        ASSERT_EQ(reply.size(), 70u) << c.label;
        EXPECT_EQ(std::string(reply.begin(), reply.begin() + 4), "LSPC") << c.label;
        EXPECT_EQ(reply[4], 1) << c.label;
        EXPECT_EQ(reply[5], c.code) << c.label;
        // A refusal has the full 70 bytes: 4 of magic, 1 version, 1 code and 64 zeros. The zeros
        // stand where an accepting reply carries the server's key hash and ephemeral key, so a
        // refused caller learns neither.
        EXPECT_EQ(Ls::TBytes(reply.begin() + 6, reply.end()), Ls::TBytes(64, 0)) << c.label;
    }
    // A known phone (not a computer) is not served either.
    Ls::TPhone phone;
    // The same stranger was refused above for not being stored. Now its key is stored, so what
    // still refuses it is that the record is not marked as a computer.
    phone.id = Ls::DeviceId(stranger.Public());
    phone.name = "iPhone";
    phone.key = stranger.Public();
    ASSERT_TRUE(Store->PutPhone(phone));
    Ls::TBytes reply = ReplyTo(port, Ls::FirstFrame(2, strangerHash, ephemeral.Public()));
    ASSERT_EQ(reply.size(), 70u);
    EXPECT_EQ(reply[5], Ls::LinkForgotten);
    EXPECT_TRUE(WaitIdle());
    EXPECT_TRUE(Rec.Events.empty()) << "refused before any code: nothing abandoned";
}

// Each server publishes its own port to the links that speak for it; two in
// one process never see each other's, and one stopping leaves the other's.
TEST_F(ServerTest, TwoServersInOneProcessEachKnowOnlyTheirOwnPort) {
    StartServer();
    Ls::TStore otherStore((Root / "other").string());
    otherStore.Load();
    Ls::TSyncServer other(otherStore);
    ShortServerTiming(other.Timing);
    other.Start();
    ASSERT_TRUE(other.Running());
    Ls::TLinkTiming mine, theirs;
    // The links hold the server's published port itself and not a number copied once: after
    // other.Stop() below, the link built earlier no longer takes the old port for its own.
    mine.OwnPort = Server->OwnPort();
    theirs.OwnPort = other.OwnPort();
    const Ls::TLink ours(mine), others(theirs);
    EXPECT_TRUE(ours.IsSelf("127.0.0.1", Server->ListenPort()));
    EXPECT_FALSE(ours.IsSelf("127.0.0.1", other.ListenPort()));
    EXPECT_TRUE(others.IsSelf("127.0.0.1", other.ListenPort()));
    EXPECT_FALSE(others.IsSelf("127.0.0.1", Server->ListenPort()));
    // Kept before Stop, because ListenPort is 0 afterwards and the check needs the port that used
    // to be the server's.
    const int otherPort = other.ListenPort();
    other.Stop();
    EXPECT_FALSE(others.IsSelf("127.0.0.1", otherPort));
    EXPECT_TRUE(ours.IsSelf("127.0.0.1", Server->ListenPort()));
}

TEST_F(ServerTest, KnownComputerSessionAndItsAddress) {
    Ls::TPhone client = AddClient();
    client.host = "10.9.9.9";
    client.port = 7;
    ASSERT_TRUE(Store->PutPhone(client));
    StartServer();
    {
        // Its hello carries the port of its own server: the new address is kept.
        auto link = ConnectKnown(ClientServerAt(52612));
        auto info = link->Request(Ls::InfoRequest());
        ASSERT_TRUE(info);
        EXPECT_EQ(Ls::JsonStr(info.get(), "model"), "Linux");
        EXPECT_EQ(Server->SessionCount(ClientId), 1);
        link->Bye();
    }
    // The server finishes a session on its own thread after Bye, so the stored record and the
    // counts are read only once it serves nobody.
    EXPECT_TRUE(WaitIdle());
    Ls::TPhone stored;
    ASSERT_TRUE(Store->FindPhone(ClientId, stored));
    EXPECT_EQ(stored.host, "127.0.0.1");
    EXPECT_EQ(stored.port, 52612);
    EXPECT_EQ(Server->SessionCount(ClientId), 0);
    EXPECT_EQ(Server->BookCopy().SessionEnded.count(ClientId), 1u);

    // A hello with port 0 keeps what is stored.
    client.host = "10.9.9.9";
    client.port = 7;
    ASSERT_TRUE(Store->PutPhone(client));
    {
        auto link = ConnectKnown(ClientServerAt(0));
        link->Bye();
    }
    EXPECT_TRUE(WaitIdle());
    ASSERT_TRUE(Store->FindPhone(ClientId, stored));
    EXPECT_EQ(stored.host, "10.9.9.9");
    EXPECT_EQ(stored.port, 7);
}

TEST_F(ServerTest, TwoSessionsOfOneComputerAreCounted) {
    AddClient();
    StartServer();
    auto first = ConnectKnown();
    auto second = ConnectKnown();
    // An answered request proves that the server has entered the session loop, so both sessions
    // are counted before the number is read.
    ASSERT_TRUE(first->Request(Ls::InfoRequest()));
    ASSERT_TRUE(second->Request(Ls::InfoRequest()));
    EXPECT_EQ(Server->SessionCount(ClientId), 2);
    first->Bye();
    auto until = std::chrono::steady_clock::now() + 3s;
    // WaitIdle would not do here, as the second session keeps the server busy. The count itself is
    // polled, for at most 3 s.
    while (Server->SessionCount(ClientId) != 1 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(Server->SessionCount(ClientId), 1);
    second->Bye();
    EXPECT_TRUE(WaitIdle());
    EXPECT_EQ(Server->SessionCount(ClientId), 0);
}

TEST_F(ServerTest, SessionEndsAndReportsSyncedOnlyAfterFileWork) {
    WriteFileAt(Shared / "a.txt", "hello");
    AddClient();
    StartServer();
    {
        // Only "info" with a computer that shares nothing: no status.
        auto link = ConnectKnown();
        ASSERT_TRUE(link->Request(Ls::InfoRequest()));
        link->Bye();
    }
    EXPECT_TRUE(WaitIdle());
    EXPECT_TRUE(Rec.Statuses.empty());

    // Stores the client again under the same id, this time with a shared folder, so the next
    // session can do file work.
    AddClient({Shared.string()});
    {
        auto link = ConnectKnown();
        const Ls::TTransferResult copied =
            link->Download((Shared / "a.txt").string(), (Root / "copy.txt").string(), 0);
        ASSERT_TRUE(copied.Ok()) << copied.error;
        // A request that is not JSON of type 3 ends the session.
        ASSERT_TRUE(link->SendJson(Ls::MessageAnswer, Ls::InfoRequest()));
        // The wrong message type gets no error message back. The failed receive is the sign that
        // the server has closed the session, which must still count as synced because of the
        // download before it.
        std::uint8_t type = 0;
        EXPECT_FALSE(link->ReceiveJson(type));
    }
    EXPECT_TRUE(WaitIdle());
    ASSERT_TRUE(Rec.WaitFor([&] { return !Rec.Statuses.empty(); }, 2s));
    EXPECT_EQ(Rec.Statuses.back().first, ClientId);
    // The time of day differs from run to run, so only the shape is checked, as in "Synced at
    // 14:05".
    EXPECT_TRUE(
        std::regex_match(Rec.Statuses.back().second, std::regex("Synced at [0-2][0-9]:[0-5][0-9]")))
        << Rec.Statuses.back().second;
}

TEST_F(ServerTest, IdleSessionEndsAfterItsWait) {
    Server->Timing.sessionTimeoutMs = 300;
    AddClient();
    StartServer();
    auto link = ConnectKnown();
    EXPECT_EQ(Server->Serving(), 1);
    // More than twice the 300 ms a session may stay idle, with nothing sent in between.
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(WaitIdle());
    EXPECT_FALSE(link->Request(Ls::InfoRequest()));
}

TEST_F(ServerTest, SeventhConnectionIsClosedAtOnce) {
    AddClient();
    StartServer();
    std::vector<std::unique_ptr<Ls::TLink>> six;
    for (int i = 0; i < Ls::ServerMaxServing; ++i) six.push_back(ConnectKnown());
    ASSERT_EQ(Server->Serving(), Ls::ServerMaxServing);
    // The seventh gets no answer to its first frame: it is closed.
    Ls::TLink seventh;
    // Connecting still succeeds, since the kernel completes it before the server looks at the
    // connection. The limit shows only when the handshake gets no reply, as "connection lost" and
    // not as a refusal code.
    ASSERT_TRUE(seventh.Connect("127.0.0.1", Server->ListenPort(), 2000));
    Ls::TPhoneHello hello;
    EXPECT_EQ(
        seventh.Handshake(ClientKey, "Client", Ls::TLinkMode::Known, {}, ServerPublic(), hello),
        -1);
    EXPECT_EQ(seventh.LastError, "connection lost");
    // The six are still served.
    EXPECT_TRUE(six[0]->Request(Ls::InfoRequest()));
    // Places are given back on the server's side, so the test waits until none is taken before it
    // connects anew.
    for (auto& link : six) link->Bye();
    EXPECT_TRUE(WaitIdle());
    // Room again: a computer is served.
    auto link = ConnectKnown();
    EXPECT_TRUE(link->Request(Ls::InfoRequest()));
}

TEST_F(ServerTest, StopAbortsOpenSessionsWithinTheBound) {
    AddClient();
    StartServer();
    auto first = ConnectKnown();
    auto second = ConnectKnown();
    // This connection never sends a first frame. With one session that has answered a request and
    // one that has only shaken hands, Stop meets three different stages and must end them all.
    int raw = RawConnect(Server->ListenPort());
    ASSERT_TRUE(first->Request(Ls::InfoRequest()));
    auto before = std::chrono::steady_clock::now();
    Server->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_EQ(Server->Serving(), 0);
    EXPECT_FALSE(second->Request(Ls::InfoRequest()));
    EXPECT_TRUE(ClosedByPeer(raw, 1000));
    ::close(raw);
    EXPECT_EQ(Server->ListenPort(), 0);
    EXPECT_FALSE(Server->Running());
}

} // namespace Ls::Test
