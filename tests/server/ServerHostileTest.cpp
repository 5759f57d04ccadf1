// The real server over loopback against hostile peers: a middleman in a code
// pairing, oversized and slow handshakes, and strangers that hold
// connections open.

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <poll.h>
#include <thread>

#include "ServerFixture.h"
#include "crypto/LsJson.h"
#include "link/LinkTestSupport.h"

namespace Ls::Test {

namespace {

// The code an initiator with this first frame would show, as a middleman
// computes it before its reply: it takes bytes 38-69 of the first frame for
// the initiator's key, which is all it has.
std::string PredictedCode(const Ls::TFirstFrame& first, const Ls::TX25519& middleEphemeral,
                          const Ls::TBytes& middleHash) {
    const Ls::TBytes material = Ls::DeriveSession(
        middleEphemeral.Agree(first.initiatorEphemeral), Ls::PairSalt(), Ls::TLinkMode::CodeLink,
        first.initiatorEphemeral, middleEphemeral.Public(), first.initiatorHash, middleHash, 68);
    return Ls::PairCode(material);
}

// A TCP connection from another loopback address (127.0.0.0/8 is all
// loopback), so that tests can play several hosts.
int ConnectFrom(const std::string& from, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool ClosedWithin(int fd, int boundMs) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, boundMs) != 1) return false;
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// A stranger's code pairing up to its keys: commitment, reply, reveal. A
// middleman already knows its code from the reply and need not reveal.
struct TStranger {
    Ls::TLink Link;
    Ls::TX25519 Key, Ephemeral;
    Ls::TBytes Material;
    int Code = -1; // the reply's code byte; -1: no reply

    bool Start(int port, const std::string& from = "127.0.0.1", bool reveal = true) {
        const int fd = ConnectFrom(from, port);
        if (fd < 0) return false;
        Link.Attach(fd);
        const Ls::TBytes hash = Ls::Sha256(Key.Public());
        if (!Link.WriteFirst(Ls::FirstFrame(3, hash, Ls::Commitment(Ephemeral.Public(), hash)))) {
            return false;
        }
        Ls::TBytes reply;
        if (!Link.ReadFirst(reply) || reply.size() != 70) return false;
        Code = reply[5];
        if (Code != 0 || !reveal) return Code == 0;
        if (!Link.WriteFirst(Ls::FirstFrame(3, hash, Ephemeral.Public()))) return false;
        const Ls::TBytes peerHash(reply.begin() + 6, reply.begin() + 38);
        const Ls::TBytes peerEphemeral(reply.begin() + 38, reply.end());
        Material = Ls::DeriveSession(Ephemeral.Agree(peerEphemeral), Ls::PairSalt(),
                                     Ls::TLinkMode::CodeLink, Ephemeral.Public(), peerEphemeral,
                                     hash, peerHash, 68);
        Link.SetKeys(Ls::TBytes(Material.begin(), Material.begin() + 32),
                     Ls::TBytes(Material.begin() + 32, Material.begin() + 64));
        return true;
    }
};

// Silent strangers, three from each of six addresses, each reopened as soon
// as the server closes it: together more than the server's waiting places.
class TSilentCrowd {
public:
    explicit TSilentCrowd(int port) : FPort(port), FThread([this] { Run(); }) {}
    ~TSilentCrowd() {
        FStop = true;
        FThread.join();
        for (const auto& [from, fd] : FSlots) {
            if (fd >= 0) ::close(fd);
        }
    }
    [[nodiscard]] int Reopened() const { return FReopened.load(); }

private:
    void Run() {
        for (int i = 0; i < 18; ++i)
            FSlots.emplace_back("127.0.0." + std::to_string(2 + i / 3), -1);
        while (!FStop) {
            for (auto& [from, fd] : FSlots) {
                if (fd >= 0 && !ClosedWithin(fd, 0)) continue;
                if (fd >= 0) {
                    ::close(fd);
                    ++FReopened;
                }
                fd = ConnectFrom(from, FPort);
                // No faster than the server accepts: a full accept queue
                // would hold this thread in connect() for a second.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    const int FPort;
    std::vector<std::pair<std::string, int>> FSlots;
    std::atomic<bool> FStop{false};
    std::atomic<int> FReopened{0};
    std::thread FThread; // last: it runs on the members above
};

} // namespace

// A middleman between two computers links with the real server under its own
// key and answers the initiator under a key it grinds to match the server's
// code. The initiator commits to its key before the middleman must choose,
// so no choice of the middleman's can be aimed at the initiator's code.
TEST_F(ServerTest, AMiddlemanWhoRelaysAndRekeysCannotMakeTheCodesMatch) {
    // Written on the server's connection thread, read here.
    std::mutex codeLock;
    std::string serverCode;
    Server->OnLinkRequest = [&](const Ls::TLinkRequest& request, Ls::TStopEvent&) {
        std::lock_guard lock(codeLock);
        serverCode = request.Code;
        return false; // the two users see different codes and refuse
    };
    StartServer();

    // The middleman links with the server as an initiator of its own.
    Ls::TX25519 middleKey;
    Ls::TLink toServer;
    ASSERT_TRUE(toServer.Connect("127.0.0.1", Server->ListenPort(), 2000));
    std::string middleCode;
    ASSERT_EQ(toServer.PairStart(middleKey, middleCode), 0) << toServer.LastError;

    // The initiator the users see: it believes it talks to the server.
    TListener middle;
    Ls::TX25519 initiatorKey;
    std::string initiatorCode;
    int started = -9;
    std::thread initiator([&] {
        Ls::TLink link;
        if (!link.Connect("127.0.0.1", middle.Port, 2000)) return;
        started = link.PairStart(initiatorKey, initiatorCode);
    });
    Ls::TLink fromInitiator;
    fromInitiator.Attach(middle.Accept());
    Ls::TFirstFrame first;
    ASSERT_TRUE(Ls::ReceiveFirst(fromInitiator, first));
    ASSERT_EQ(first.mode, 3);

    // Grinds its key towards the initiator until the code it can compute
    // agrees with the server's code in the last digit (a full match would
    // take about a million tries; the point is what the computed code is worth).
    const Ls::TBytes middleHash = Ls::Sha256(middleKey.Public());
    std::unique_ptr<Ls::TX25519> chosen;
    std::string predicted;
    for (int tries = 0; tries < 2000 && !chosen; ++tries) {
        auto candidate = std::make_unique<Ls::TX25519>();
        const std::string code = PredictedCode(first, *candidate, middleHash);
        if (code.back() == middleCode.back()) {
            predicted = code;
            chosen = std::move(candidate);
        }
    }
    ASSERT_TRUE(chosen);
    ASSERT_TRUE(fromInitiator.WriteFirst(Ls::ReplyFrame(0, middleHash, chosen->Public())));
    // The initiator reveals its key only now.
    Ls::TBytes revealFrame;
    ASSERT_TRUE(fromInitiator.ReadFirst(revealFrame));
    Ls::TFirstFrame reveal;
    ASSERT_TRUE(Ls::ParseFirstFrame(revealFrame, reveal));
    initiator.join();
    ASSERT_EQ(started, 0);

    // The middleman's hello reaches the server's user with the server's code.
    Ls::TPhoneHello hello;
    EXPECT_EQ(toServer.PairFinish(middleKey, "Client", hello), -1);
    std::lock_guard lock(codeLock);
    EXPECT_EQ(serverCode, middleCode);

    EXPECT_NE(predicted, initiatorCode) << "the middleman knew the initiator's code in advance";
    EXPECT_NE(initiatorCode, serverCode);
    EXPECT_TRUE(Store->Phones().empty());
}

// Before anyone has agreed to anything, a stranger's hello is held to a few
// KiB: a larger one, or the mere announcement of one, ends the connection
// without a question to the user.
TEST_F(ServerTest, AStrangersOversizedHelloIsRefusedBeforeItArrives) {
    int asked = 0;
    Server->OnLinkRequest = [&](const Ls::TLinkRequest&, Ls::TStopEvent&) {
        ++asked;
        return false;
    };
    StartServer();
    {
        // 60 MiB announced, nothing sent: closed at once, nothing reserved.
        TStranger stranger;
        ASSERT_TRUE(stranger.Start(Server->ListenPort()));
        const std::uint8_t header[4] = {0x03, 0xC0, 0x00, 0x00};
        ASSERT_TRUE(stranger.Link.SendAll(header, sizeof header));
        Ls::TBytes none;
        EXPECT_FALSE(stranger.Link.ReceiveFrame(none, 128));
    }
    // A hello of 6 KiB (a long name) is refused; the same hello with a name
    // that fits is asked about. Neither gets an answer on the link.
    for (const std::size_t nameLength : {std::size_t(6000), std::size_t(1000)}) {
        TStranger stranger;
        ASSERT_TRUE(stranger.Start(Server->ListenPort()));
        Ls::TJson hello = Ls::TJson::object();
        hello["name"] = std::string(nameLength, 'n');
        hello["key"] = Ls::Base64(stranger.Key.Public(), false);
        hello["model"] = "Linux";
        hello["port"] = 0;
        ASSERT_TRUE(stranger.Link.SendJson(Ls::MessageHello, hello));
        std::uint8_t type = 0;
        Ls::TBytes payload;
        EXPECT_FALSE(stranger.Link.ReceiveMessage(type, payload)) << nameLength;
    }
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(WaitIdle());
}

// The first frame and the handshake have one deadline in all: a byte now and
// then does not keep a connection.
TEST_F(ServerTest, ASlowFirstFrameEndsAtTheHandshakeDeadline) {
    Server->Timing.handshakeMs = 1000;
    StartServer();
    const int fd = RawConnect(Server->ListenPort());
    ASSERT_GE(fd, 0);
    const Ls::TBytes frame = Ls::FirstFrame(3, Ls::TBytes(32, 1), Ls::TBytes(32, 2));
    const std::uint8_t header[4] = {0, 0, 0, 70};
    ASSERT_EQ(::send(fd, header, 4, MSG_NOSIGNAL), 4);
    const auto begun = std::chrono::steady_clock::now();
    bool closed = false;
    for (std::size_t i = 0; i < frame.size() && !closed; ++i) {
        (void)::send(fd, &frame[i], 1, MSG_NOSIGNAL);
        closed = ClosedWithin(fd, 300);
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
    ::close(fd);
    EXPECT_TRUE(WaitIdle());
}

// Twelve strangers hold connections open, silent or halfway through a code
// pairing; a linked computer is still served at once.
TEST_F(ServerTest, AKnownComputerIsServedWhileTwelveStrangersHoldConnections) {
    Server->OnLinkRequest = [&](const Ls::TLinkRequest&, Ls::TStopEvent& cancel) {
        cancel.Wait(10000);
        return false;
    };
    AddClient();
    StartServer();
    std::vector<int> silent;
    std::vector<std::unique_ptr<TStranger>> pairing;
    for (int i = 0; i < 6; ++i) {
        // Two each from three addresses: silent ones.
        const int fd = ConnectFrom("127.0.0." + std::to_string(2 + i / 2), Server->ListenPort());
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
    }
    for (int i = 0; i < 6; ++i) {
        auto stranger = std::make_unique<TStranger>();
        if (stranger->Start(Server->ListenPort(), "127.0.0." + std::to_string(5 + i / 2))) {
            Ls::TJson hello = Ls::TJson::object();
            hello["name"] = "Stranger";
            hello["key"] = Ls::Base64(stranger->Key.Public(), false);
            (void)stranger->Link.SendJson(Ls::MessageHello, hello);
        }
        pairing.push_back(std::move(stranger));
    }
    // One address cannot hold more than a few connections that have not
    // proven who they are.
    const int third = ConnectFrom("127.0.0.2", Server->ListenPort());
    const int fourth = ConnectFrom("127.0.0.2", Server->ListenPort());
    EXPECT_FALSE(ClosedWithin(third, 200));
    EXPECT_TRUE(ClosedWithin(fourth, 2000));
    ::close(third);
    ::close(fourth);

    const auto begun = std::chrono::steady_clock::now();
    auto link = ConnectKnown();
    EXPECT_TRUE(link->Request(Ls::InfoRequest()));
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
    link->Bye();
    for (int fd : silent) ::close(fd);
    Server->Stop();
}

// A middleman who drops every code attempt whose code does not match the
// other screen's and tries again gets one attempt at a time and a few a
// window, whatever address it uses: the others are told "busy", a linked
// computer is served all the while, and the user hears of the attempts that
// went before asking, before any question.
TEST_F(ServerTest, CodeLinkingIsOneAttemptAtATimeAndAFewAWindow) {
    std::vector<std::string> seenWhenAsked;
    Server->OnLinkRequest = [&](const Ls::TLinkRequest&, Ls::TStopEvent&) {
        std::lock_guard lock(Rec.Lock);
        for (const auto& event : Rec.Events) seenWhenAsked.push_back(event.text);
        return false;
    };
    AddClient();
    StartServer();
    const int port = Server->ListenPort();

    TStranger holding;
    ASSERT_TRUE(holding.Start(port));
    TStranger second;
    EXPECT_FALSE(second.Start(port, "127.0.0.2"));
    EXPECT_EQ(second.Code, Ls::LinkBusy) << "one attempt at a time, server-wide";
    {
        auto link = ConnectKnown();
        EXPECT_TRUE(link->Request(Ls::InfoRequest())) << "linked computers are not held up";
        link->Bye();
    }
    holding.Link.Close(); // gone before asking: counted, and told at once
    ASSERT_TRUE(Rec.WaitFor([&] { return !Rec.Events.empty(); }, 3s));
    {
        std::lock_guard lock(Rec.Lock);
        EXPECT_EQ(Rec.Events[0].text, Ls::AbandonedCodeText(1, "127.0.0.1"));
        EXPECT_EQ(Rec.Events[0].kind, Ls::EventWarning);
        EXPECT_EQ(Rec.Events[0].phoneId, "");
        EXPECT_EQ(Rec.Events[0].title, "Link a computer");
    }
    ASSERT_TRUE(WaitIdle());

    // Gone right after the reply, the code known: counted too, told later.
    TStranger quick;
    ASSERT_TRUE(quick.Start(port, "127.0.0.3", false));
    quick.Link.Close();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Rec.Events.size(), 1u);

    // The third of the window reaches the user, after the note of the second.
    Ls::TLink asking;
    ASSERT_TRUE(asking.Connect("127.0.0.1", port, 2000));
    std::string code;
    ASSERT_EQ(asking.PairStart(ClientKey, code), 0) << asking.LastError;
    Ls::TPhoneHello hello;
    EXPECT_EQ(asking.PairFinish(ClientKey, "Client", hello), -1);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(seenWhenAsked, (std::vector<std::string>{Ls::AbandonedCodeText(1, "127.0.0.1"),
                                                       Ls::AbandonedCodeText(1, "127.0.0.3")}));

    // The window is spent: every further attempt is busy, from anywhere.
    for (const char* from : {"127.0.0.1", "127.0.0.4", "127.0.0.5"}) {
        TStranger late;
        EXPECT_FALSE(late.Start(port, from)) << from;
        EXPECT_EQ(late.Code, Ls::LinkBusy) << from;
    }
    EXPECT_TRUE(Store->Phones().size() == 1) << "only the linked client";
}

// The one code attempt there may be at a time is not held with a trickle:
// its hello has the pairing wait in all.
TEST_F(ServerTest, ATrickledHelloHoldsTheCodeAttemptOnlyForThePairingWait) {
    Server->Timing.linkPromptMs = 800;
    Server->OnLinkRequest = [](const Ls::TLinkRequest&, Ls::TStopEvent&) { return false; };
    StartServer();
    TStranger trickling;
    ASSERT_TRUE(trickling.Start(Server->ListenPort()));
    const auto begun = std::chrono::steady_clock::now();
    const std::uint8_t header[4] = {0, 0, 1, 0};
    bool closed = false;
    for (int i = 0; i < 60 && !closed; ++i) {
        closed = !trickling.Link.SendAll(&header[i % 4], 1); // a hello of 256 bytes, never whole
        if (i == 2) {
            TStranger other;
            EXPECT_FALSE(other.Start(Server->ListenPort(), "127.0.0.2"));
            EXPECT_EQ(other.Code, Ls::LinkBusy);
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(WaitIdle());
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
    TStranger next;
    EXPECT_TRUE(next.Start(Server->ListenPort(), "127.0.0.3"));
    EXPECT_EQ(next.Code, 0);
}

// Strangers that never speak are closed after a few seconds (here shortened),
// well before the handshake's bound.
TEST_F(ServerTest, ASilentCallerIsClosedAtTheFirstFrameWait) {
    Server->Timing.firstFrameMs = 300;
    Server->Timing.handshakeMs = 5000;
    StartServer();
    const int fd = RawConnect(Server->ListenPort());
    ASSERT_GE(fd, 0);
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_TRUE(ClosedWithin(fd, 3000));
    const auto waited = std::chrono::steady_clock::now() - begun;
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 2s);
    ::close(fd);
}

// Silent strangers from six addresses fill every waiting place and reopen
// each connection the server closes; a linked computer gets every handshake
// through, as the oldest waiting stranger makes room for each newcomer.
TEST_F(ServerTest, ALinkedComputerGetsThroughWhileSilentStrangersKeepReconnecting) {
    Server->Timing.firstFrameMs = 1000;
    AddClient();
    StartServer();
    TSilentCrowd crowd(Server->ListenPort());
    std::this_thread::sleep_for(300ms); // every waiting place taken
    int through = 0;
    for (int i = 0; i < 20; ++i) {
        Ls::TLink link;
        Ls::TPhoneHello hello;
        if (link.Connect("127.0.0.1", Server->ListenPort(), 2000) &&
            link.Handshake(ClientKey, "Client", Ls::TLinkMode::Known, {}, ServerPublic(), hello) ==
                Ls::LinkOk &&
            link.Request(Ls::InfoRequest())) {
            ++through;
        }
        link.Bye();
    }
    EXPECT_EQ(through, 20);
    EXPECT_GT(crowd.Reopened(), 0) << "the crowd was there";
}

} // namespace Ls::Test
