// Frames and sealed messages between two real ends over loopback.

#include <chrono>

#include "LinkTestSupport.h"

namespace Ls::Test {

namespace {

// Joins two TLink ends over loopback and checks what the receiving end returns, which word it
// leaves in LastError, and whether the link and its keys survive. A test uses the message calls on
// both ends, or pushes raw lengths and hand-sealed bodies through one end so that the other meets
// input SendMessage would not produce. In a keyed pair, a sends with the key filled with 1, so a
// body sealed under it passes for a's. Counters start at 0 and must advance in step.
class LinkFraming : public ::testing::Test {
protected:
    const Ls::TLinkTiming Timing = ShortTiming();
};

// Sends a raw 4-byte length, as a misbehaving peer would.
void SendLength(Ls::TLink& link, std::uint32_t length) {
    // Most significant byte first: 129 goes out as 00 00 00 81. SendFrame would not do, as it
    // announces the true size of a body.
    const std::uint8_t header[4] = {std::uint8_t(length >> 24), std::uint8_t(length >> 16),
                                    std::uint8_t(length >> 8), std::uint8_t(length)};
    ASSERT_TRUE(link.SendAll(header, 4));
}

// Makes the body a keyed end would put in a frame. The plaintext must already begin with the type
// byte, and sealing adds a 16-byte tag: {3, 'a', 'b'} becomes 19 bytes.
Ls::TBytes Seal(std::uint8_t keyFill, std::uint64_t counter, const Ls::TBytes& plain) {
    Ls::TGcmKey key(Key(keyFill));
    Ls::TBytes sealed;
    EXPECT_TRUE(key.Seal(counter, plain.data(), plain.size(), sealed));
    return sealed;
}

} // namespace

TEST_F(LinkFraming, MessagesTravelBothWaysWithTheirTypes) {
    Ls::TLink a(Timing), b(Timing);
    KeyedPair(a, b);
    const std::string text = "hello";
    ASSERT_TRUE(a.SendMessage(3, text.data(), text.size()));
    // A null payload is valid with size 0. It is received into a vector that still holds "hello",
    // so the empty check also proves that old contents are dropped.
    ASSERT_TRUE(a.SendMessage(6, nullptr, 0));
    std::uint8_t type = 0;
    Ls::TBytes payload;
    ASSERT_TRUE(b.ReceiveMessage(type, payload));
    EXPECT_EQ(type, 3);
    EXPECT_EQ(std::string(payload.begin(), payload.end()), text);
    ASSERT_TRUE(b.ReceiveMessage(type, payload));
    EXPECT_EQ(type, 6);
    EXPECT_TRUE(payload.empty());
    ASSERT_TRUE(b.SendMessage(255, "x", 1));
    ASSERT_TRUE(a.ReceiveMessage(type, payload));
    EXPECT_EQ(type, 255);
}

// A text sealed where it lies arrives as the same message SendMessage sends,
// small or large, and the counters stay in step for what follows.
TEST_F(LinkFraming, ATextSentInPlaceArrivesAsAnyMessage) {
    Ls::TLink a(Timing), b(Timing);
    KeyedPair(a, b);
    std::string large(3 * 1048576 + 5, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = char('a' + i % 26);
    // The copies are for comparing later: sealing in place overwrites the string's own memory.
    const std::string largeSent = large;
    std::string small = "{\"items\":[]}";
    const std::string smallSent = small;
    // A 3 MiB send can fill the socket buffers and block, so it needs a thread other than the
    // receiving one. The peer is declared after everything it uses, so its destructor joins before
    // those objects go.
    TPeer sender([&] {
        EXPECT_TRUE(a.SendMessageInPlace(4, large));
        EXPECT_TRUE(a.SendMessageInPlace(4, small));
        EXPECT_TRUE(a.SendMessage(6, "x", 1));
    });
    std::uint8_t type = 0;
    Ls::TBytes payload;
    ASSERT_TRUE(b.ReceiveMessage(type, payload));
    EXPECT_EQ(type, 4);
    EXPECT_TRUE(std::string(payload.begin(), payload.end()) == largeSent);
    ASSERT_TRUE(b.ReceiveMessage(type, payload));
    EXPECT_EQ(std::string(payload.begin(), payload.end()), smallSent);
    ASSERT_TRUE(b.ReceiveMessage(type, payload));
    EXPECT_EQ(type, 6);
    EXPECT_EQ(std::string(payload.begin(), payload.end()), "x");
}

TEST_F(LinkFraming, FrameLengthsOutsideTheLimitAreBadFrames) {
    struct TCase {
        const char* name;
        std::uint32_t length;
        std::size_t largest;
    };
    const TCase cases[] = {
        {"zero length", 0, Ls::MessageLargest},
        {"message limit + 1", std::uint32_t(Ls::MessageLargest + 1), Ls::MessageLargest},
        {"largest 32-bit length", 0xFFFFFFFFu, Ls::MessageLargest},
        {"first frame of 129", 129, Ls::FirstFrameLargest},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ls::TLink a(Timing), b(Timing);
        Connect(a, b);
        // No body follows. A receiver that waited for one would time out with "connection lost",
        // so "bad frame" shows that the length alone was judged.
        SendLength(a, c.length);
        Ls::TBytes out;
        EXPECT_FALSE(b.ReceiveFrame(out, c.largest));
        EXPECT_EQ(b.LastError, "bad frame");
        EXPECT_FALSE(b.IsOpen());
        // Refused from the length alone: nothing was reserved for the body.
        EXPECT_EQ(out.capacity(), 0u);
    }
}

TEST_F(LinkFraming, ZeroLengthMessageFrameClosesAKeyedLink) {
    Ls::TLink a(Timing), b(Timing);
    KeyedPair(a, b);
    SendLength(a, 0);
    std::uint8_t type = 0;
    Ls::TBytes payload;
    EXPECT_FALSE(b.ReceiveMessage(type, payload));
    EXPECT_EQ(b.LastError, "bad frame");
    EXPECT_FALSE(b.IsOpen());
    EXPECT_FALSE(b.HasKeys());
}

// The largest payload is 67108864 - 17 = 67108847 bytes. Together with the limit + 1 case above,
// this fixes the boundary from both sides.
TEST_F(LinkFraming, MessageOfExactlyTheLimitIsAccepted) {
    Ls::TLink a(Timing), b(Timing);
    KeyedPair(a, b);
    // Sealed body = type byte + payload + 16-byte tag = 64 MiB exactly.
    const Ls::TBytes payload(Ls::MessageLargest - 17, 0x5A);
    TPeer sender([&] { EXPECT_TRUE(a.SendMessage(5, payload.data(), payload.size())); });
    std::uint8_t type = 0;
    Ls::TBytes got;
    ASSERT_TRUE(b.ReceiveMessage(type, got));
    EXPECT_EQ(type, 5);
    EXPECT_EQ(got.size(), payload.size());
}

TEST_F(LinkFraming, TamperedOrEmptySealedBodiesCannotBeDecrypted) {
    struct TCase {
        const char* name;
        Ls::TBytes body;
    };
    // Key 1 and counter 0 are what b expects of a first message, so only the flipped bit can cause
    // the refusal. Index 1 is the encrypted 'a'.
    Ls::TBytes flipped = Seal(1, 0, {3, 'a', 'b'});
    flipped[1] ^= 0x01;
    Ls::TBytes flippedTag = Seal(1, 0, {3, 'a', 'b'});
    flippedTag.back() ^= 0x80;
    const TCase cases[] = {
        {"bit flipped in the ciphertext", flipped},
        {"bit flipped in the tag", flippedTag},
        {"empty plaintext (16-byte body)", Seal(1, 0, {})},
        {"sealed with the wrong key", Seal(9, 0, {3})},
        {"shorter than a tag", Ls::TBytes(5, 0)},
    };
    // Each case needs a fresh pair, because a refusal closes the link and drops its keys. The
    // empty plaintext is sealed correctly but lacks a type byte, and is reported with the same
    // word.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ls::TLink a(Timing), b(Timing);
        KeyedPair(a, b);
        ASSERT_TRUE(a.SendFrame(c.body.data(), c.body.size()));
        std::uint8_t type = 0;
        Ls::TBytes payload;
        EXPECT_FALSE(b.ReceiveMessage(type, payload));
        EXPECT_EQ(b.LastError, "cannot decrypt");
        EXPECT_FALSE(b.IsOpen());
        EXPECT_FALSE(b.HasKeys());
    }
}

// The counter is not part of the frame: an empty plaintext seals to the bare 16-byte tag. The
// receiver therefore opens each body with its own count, and one sealed under 1 cannot be opened
// while 0 is due.
TEST_F(LinkFraming, CountersMustArriveInOrder) {
    const Ls::TBytes first = Seal(1, 0, {3, '0'});
    const Ls::TBytes second = Seal(1, 1, {3, '1'});
    {
        Ls::TLink a(Timing), b(Timing);
        KeyedPair(a, b);
        ASSERT_TRUE(a.SendFrame(first.data(), first.size()));
        ASSERT_TRUE(a.SendFrame(second.data(), second.size()));
        std::uint8_t type = 0;
        Ls::TBytes payload;
        EXPECT_TRUE(b.ReceiveMessage(type, payload));
        EXPECT_TRUE(b.ReceiveMessage(type, payload));
        EXPECT_EQ(payload, Ls::TBytes{'1'});
    }
    {
        Ls::TLink a(Timing), b(Timing);
        KeyedPair(a, b);
        ASSERT_TRUE(a.SendFrame(second.data(), second.size()));
        ASSERT_TRUE(a.SendFrame(first.data(), first.size()));
        std::uint8_t type = 0;
        Ls::TBytes payload;
        EXPECT_FALSE(b.ReceiveMessage(type, payload));
        EXPECT_EQ(b.LastError, "cannot decrypt");
    }
    {
        // A replayed message fails too: its counter is already used.
        Ls::TLink a(Timing), b(Timing);
        KeyedPair(a, b);
        ASSERT_TRUE(a.SendFrame(first.data(), first.size()));
        ASSERT_TRUE(a.SendFrame(first.data(), first.size()));
        std::uint8_t type = 0;
        Ls::TBytes payload;
        EXPECT_TRUE(b.ReceiveMessage(type, payload));
        EXPECT_FALSE(b.ReceiveMessage(type, payload));
    }
}

TEST_F(LinkFraming, MessagesWithoutKeysFailSilently) {
    Ls::TLink a(Timing), b(Timing);
    Connect(a, b);
    // A marker: if either call below touched LastError, it would be gone. Unlike a failed
    // decryption, a missing key leaves the link open.
    a.LastError = "earlier";
    EXPECT_FALSE(a.SendMessage(3, "x", 1));
    EXPECT_EQ(a.LastError, "earlier");
    EXPECT_TRUE(a.IsOpen());
    std::uint8_t type = 0;
    Ls::TBytes payload;
    EXPECT_FALSE(a.ReceiveMessage(type, payload));
    EXPECT_EQ(a.LastError, "earlier");
}

TEST_F(LinkFraming, AbortWakesABlockedReceiveInTheOwningThread) {
    Ls::TLink a(Timing), b(Timing);
    KeyedPair(a, b);
    const auto start = std::chrono::steady_clock::now();
    TPeer aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        b.Abort();
    });
    std::uint8_t type = 0;
    Ls::TBytes payload;
    EXPECT_FALSE(b.ReceiveMessage(type, payload));
    // A time-out also reports "connection lost", so only the elapsed time tells the two apart: the
    // abort comes after 150 ms, the socket time-out not before 5 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(b.LastError, "connection lost");
    EXPECT_FALSE(b.IsOpen());
    EXPECT_FALSE(b.HasKeys());
}

TEST_F(LinkFraming, PeerCloseAndTimeoutAreConnectionLost) {
    {
        Ls::TLink a(Timing), b(Timing);
        Connect(a, b);
        a.Close();
        Ls::TBytes out;
        EXPECT_FALSE(b.ReceiveFrame(out, 100));
        EXPECT_EQ(b.LastError, "connection lost");
        EXPECT_FALSE(b.IsOpen());
    }
    {
        Ls::TLink a(Timing), b(Timing);
        Connect(a, b);
        // Replaces the 5000 ms of the fixture. The other end stays open but silent, so only the
        // time-out can end the wait.
        b.SetTimeout(200);
        Ls::TBytes out;
        EXPECT_FALSE(b.ReceiveFrame(out, 100));
        EXPECT_EQ(b.LastError, "connection lost");
    }
}

TEST_F(LinkFraming, CloseDropsKeysAndCountersButKeepsTheWord) {
    Ls::TLink a(Timing), b(Timing);
    KeyedPair(a, b);
    ASSERT_TRUE(a.SendMessage(3, "x", 1));
    a.LastError = "kept";
    a.Close();
    EXPECT_FALSE(a.IsOpen());
    EXPECT_FALSE(a.HasKeys());
    EXPECT_EQ(a.LastError, "kept");
    Ls::TBytes none;
    EXPECT_FALSE(a.SendAll(none.data(), 0)); // a count of 0 reports whether the link is open
}

TEST_F(LinkFraming, ConnectFailuresHaveTheirWords) {
    Ls::TLink link(Timing);
    EXPECT_FALSE(link.Connect("::1", 1, 500)); // IPv6 only
    EXPECT_EQ(link.LastError, "address not found");
    EXPECT_FALSE(link.Connect("no-such-host.invalid", 1, 500));
    EXPECT_EQ(link.LastError, "address not found");
    int closedPort = 0;
    {
        // Borrows a port the system has just handed out. The listener closes at the end of the
        // block, so the connection attempt finds nobody there.
        TListener listener;
        closedPort = listener.Port;
    }
    EXPECT_FALSE(link.Connect("127.0.0.1", closedPort, 500));
    EXPECT_EQ(link.LastError, "no connection");
    EXPECT_FALSE(link.IsOpen());
}

// The buffer of a frame grows with the bytes that arrive: a peer that
// announces 64 MiB and sends ten bytes has not made this side reserve 64 MiB.
TEST(LinkLimits, AnAnnouncedLengthReservesNothingBeforeItsBytesArrive) {
    const Ls::TLinkTiming timing = ShortTiming();
    Ls::TLink client(timing), server(timing);
    Connect(client, server);
    // 0x04000000 is 67108864, exactly the message limit, so the length is accepted and the
    // receiver goes on to read the body.
    const std::uint8_t header[4] = {0x04, 0x00, 0x00, 0x00};
    ASSERT_TRUE(client.SendAll(header, 4));
    ASSERT_TRUE(client.SendAll("0123456789", 10));
    client.Close();
    Ls::TBytes out;
    EXPECT_FALSE(server.ReceiveFrame(out, Ls::MessageLargest));
    EXPECT_EQ(server.LastError, "connection lost");
    EXPECT_LE(out.capacity(), 2u * Ls::SocketChunk);
}

// A deadline bounds a whole exchange, not each receive.
TEST(LinkLimits, ADeadlineBoundsAllReceivesTogether) {
    const Ls::TLinkTiming timing = ShortTiming();
    Ls::TLink client(timing), server(timing);
    Connect(client, server);
    server.SetDeadline(600);
    TPeer peer([&] {
        // Twenty bytes at one per 100 ms take about 2 seconds, and no single gap comes near the
        // 5-second socket time-out. Only the 600 ms deadline can end the receive before the 1500
        // ms checked below.
        const std::uint8_t header[4] = {0, 0, 0, 20};
        (void)client.SendAll(header, 4);
        for (int i = 0; i < 20 && client.IsOpen(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            (void)client.SendAll("x", 1);
        }
    });
    const auto begun = std::chrono::steady_clock::now();
    Ls::TBytes out;
    EXPECT_FALSE(server.ReceiveFrame(out, 128));
    EXPECT_EQ(server.LastError, "connection lost");
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(1500));
    // Cuts the slow sender short, so that the join in the peer's destructor need not wait for the
    // remaining bytes.
    client.Abort();
}

} // namespace Ls::Test
