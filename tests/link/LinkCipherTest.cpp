// Large messages, sealed ahead on the link's cipher thread and opened there
// while their bytes arrive: the same messages, in the same order, as the
// small ones the link's own thread seals; a tampered or cut-off message
// fails as any other, and leaves no plaintext behind.

#include <algorithm>
#include <chrono>
#include <cstring>

#include "LinkTestSupport.h"

#include "crypto/LsCrypto.h"

namespace Ls::Test {

namespace {

constexpr std::size_t Mib = 1 << 20;

Ls::TBytes Bytes(std::size_t size, std::uint8_t seed) {
    Ls::TBytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(seed + i * 13 + (i >> 11));
    return bytes;
}

// One data part through the slot, as the file streams send them.
bool SendPart(Ls::TLink& link, const Ls::TBytes& part) {
    std::uint8_t* slot = link.DataSlot(part.size());
    if (slot == nullptr) return false;
    std::memcpy(slot, part.data(), part.size());
    return link.SendDataSlot(part.size());
}

// A frame sealed here for counter 0 of key 1, with one bit of it flipped.
Ls::TBytes TamperedFrame(const Ls::TBytes& plain, std::size_t flipAt) {
    Ls::TGcmKey key(Key(1));
    Ls::TBytes sealed;
    EXPECT_TRUE(key.Seal(0, plain.data(), plain.size(), sealed));
    sealed[std::min(flipAt, sealed.size() - 1)] ^= 0x10;
    return sealed;
}

// Whether any 64 bytes of `plain` appear in the buffer's first `count` bytes.
bool HoldsPlaintext(const std::uint8_t* buffer, std::size_t count, const Ls::TBytes& plain) {
    for (std::size_t at = 1; at + 64 <= plain.size(); at += 64 * 1024) {
        const auto* first = plain.data() + at;
        if (std::search(buffer, buffer + count, first, first + 64) != buffer + count) return true;
    }
    return false;
}

} // namespace

// Parts above and below the cipher thread's threshold, and messages between
// them, arrive as sent, whether the receiving buffer is large enough to open
// them as they arrive or must first grow; the counters stay in step both ways.
TEST(LinkCipher, LargeAndSmallMessagesArriveInOrder) {
    Ls::TLink a(ShortTiming()), b(ShortTiming());
    KeyedPair(a, b);
    const std::vector<Ls::TBytes> parts = {
        Bytes(Mib, 1),
        Bytes(Ls::CipherFrom, 2),
        Bytes(Ls::CipherFrom - 1, 3),
        Bytes(3 * Mib + 7, 4),
        Bytes(100, 5),
        Bytes(Mib, 6),
    };
    TPeer sender([&] {
        for (std::size_t i = 0; i < parts.size(); ++i) {
            ASSERT_TRUE(SendPart(a, parts[i])) << i;
            if (i == 3) ASSERT_TRUE(a.SendMessage(Ls::MessageAnswer, "{}", 2));
        }
        ASSERT_TRUE(a.SendEnd());
    });
    Ls::TIoBuffer roomy; // opened as it arrives from the first message on
    ASSERT_TRUE(roomy.Reserve(8 * Mib));
    Ls::TIoBuffer growing; // grows with the first large message
    std::vector<Ls::TBytes> got;
    std::vector<std::uint8_t> types;
    for (std::size_t i = 0; i < parts.size() + 2; ++i) {
        std::uint8_t type = 0;
        const std::uint8_t* data = nullptr;
        std::size_t count = 0;
        ASSERT_TRUE(
            b.ReceiveInto(type, i % 2 == 0 ? roomy : growing, Ls::IoAlignment - 1, data, count))
            << i << ": " << b.LastError;
        types.push_back(type);
        got.emplace_back(data, data + count);
    }
    sender.Join();
    std::vector<Ls::TBytes> expected = parts;
    expected.insert(expected.begin() + 4, Ls::TBytes{'{', '}'});
    expected.emplace_back();
    std::vector<std::uint8_t> expectedTypes(expected.size(), Ls::MessageData);
    expectedTypes[4] = Ls::MessageAnswer;
    expectedTypes.back() = Ls::MessageEnd;
    EXPECT_EQ(types, expectedTypes);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == expected[i]) << i;
    // The other way, and on again, with both counters where they should be.
    const Ls::TBytes back = Bytes(2 * Mib, 9);
    ASSERT_TRUE(SendPart(b, back));
    ASSERT_TRUE(b.FlushData());
    std::uint8_t type = 0;
    Ls::TBytes payload;
    ASSERT_TRUE(a.ReceiveMessage(type, payload));
    EXPECT_TRUE(payload == back);
    ASSERT_TRUE(a.SendMessage(Ls::MessageRequest, "x", 1));
    ASSERT_TRUE(b.ReceiveMessage(type, payload));
    EXPECT_EQ(payload, Ls::TBytes{'x'});
}

// A large message that fails its tag while it is opened as it arrives:
// "cannot decrypt", the link closed and keyless, and none of what was
// opened left in the buffer.
TEST(LinkCipher, ATamperedLargeMessageCannotBeDecryptedAndLeavesNoPlaintext) {
    Ls::TBytes plain = Bytes(2 * Mib, 7);
    plain[0] = Ls::MessageData;
    struct TCase {
        const char* name;
        std::size_t flipAt;
    };
    const TCase cases[] = {
        {"a bit flipped in the first piece", 10},
        {"a bit flipped in the middle", Mib},
        {"a bit flipped in the tag", plain.size() + 5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ls::TLink a(ShortTiming()), b(ShortTiming());
        KeyedPair(a, b);
        const Ls::TBytes frame = TamperedFrame(plain, c.flipAt);
        TPeer sender([&] { ASSERT_TRUE(a.SendFrame(frame.data(), frame.size())); });
        Ls::TIoBuffer buffer;
        ASSERT_TRUE(buffer.Reserve(4 * Mib));
        std::uint8_t type = 0;
        const std::uint8_t* data = nullptr;
        std::size_t count = 0;
        EXPECT_FALSE(b.ReceiveInto(type, buffer, 0, data, count));
        sender.Join();
        EXPECT_EQ(b.LastError, "cannot decrypt");
        EXPECT_FALSE(b.IsOpen());
        EXPECT_FALSE(b.HasKeys());
        EXPECT_FALSE(HoldsPlaintext(buffer.Data(), frame.size(), plain));
    }
}

// A peer that stops halfway through a large message, by closing or by
// going quiet until this side aborts: "connection lost", at once, with the
// part opened so far wiped.
TEST(LinkCipher, ALargeMessageCutOffIsConnectionLost) {
    Ls::TBytes plain = Bytes(2 * Mib, 3);
    plain[0] = Ls::MessageData;
    Ls::TGcmKey key(Key(1));
    Ls::TBytes sealed;
    ASSERT_TRUE(key.Seal(0, plain.data(), plain.size(), sealed));
    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "aborted while waiting" : "closed by the peer");
        Ls::TLink a(ShortTiming()), b(ShortTiming());
        KeyedPair(a, b);
        const std::uint8_t header[4] = {
            std::uint8_t(sealed.size() >> 24), std::uint8_t(sealed.size() >> 16),
            std::uint8_t(sealed.size() >> 8), std::uint8_t(sealed.size())};
        TPeer peer([&] {
            ASSERT_TRUE(a.SendAll(header, sizeof header));
            ASSERT_TRUE(a.SendAll(sealed.data(), Mib + 12345));
            if (!abort) {
                a.Close();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            b.Abort();
        });
        Ls::TIoBuffer buffer;
        ASSERT_TRUE(buffer.Reserve(4 * Mib));
        std::uint8_t type = 0;
        const std::uint8_t* data = nullptr;
        std::size_t count = 0;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(b.ReceiveInto(type, buffer, 0, data, count));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        peer.Join();
        EXPECT_EQ(b.LastError, "connection lost");
        EXPECT_FALSE(b.IsOpen());
        EXPECT_FALSE(HoldsPlaintext(buffer.Data(), sealed.size(), plain));
    }
}

// A part held back while it is sealed goes out with whatever the link does
// next; when that cannot be sent, the next call says so.
TEST(LinkCipher, APartHeldBackIsSentNextOrItsFailureReported) {
    {
        Ls::TLink a(ShortTiming()), b(ShortTiming());
        KeyedPair(a, b);
        const Ls::TBytes part = Bytes(Mib, 4);
        ASSERT_TRUE(SendPart(a, part));
        // A receive first sends what is held: the peer may be waiting for it.
        TPeer peer([&] {
            std::uint8_t type = 0;
            Ls::TBytes payload;
            ASSERT_TRUE(b.ReceiveMessage(type, payload));
            EXPECT_TRUE(payload == part);
            ASSERT_TRUE(b.SendMessage(Ls::MessageAnswer, "{}", 2));
        });
        std::uint8_t type = 0;
        Ls::TBytes payload;
        EXPECT_TRUE(a.ReceiveMessage(type, payload));
        EXPECT_EQ(type, Ls::MessageAnswer);
    }
    {
        Ls::TLink a(ShortTiming()), b(ShortTiming());
        KeyedPair(a, b);
        b.Close();
        // Large parts fill the socket's buffers until a send meets the close.
        bool sent = true;
        for (int i = 0; i < 64 && sent; ++i) sent = SendPart(a, Bytes(Mib, 1));
        if (sent) sent = a.SendEnd();
        EXPECT_FALSE(sent);
        EXPECT_EQ(a.LastError, "connection lost");
        EXPECT_FALSE(a.IsOpen());
        EXPECT_TRUE(a.FlushData()); // nothing is held any more
    }
}

} // namespace Ls::Test
