// Linking a computer by code, the short codes, the QR address and IsSelf.

#include <atomic>
#include <chrono>

#include "LinkTestSupport.h"
#include "crypto/LsJson.h"
#include "files/LsPaths.h"

namespace Ls::Test {

namespace {

// Only the last bytes matter to most callers, so the rest is a filler of 0x11. The tail must not
// be longer than `size`, or the copy would start before the buffer; an empty tail leaves pure
// filler.
Ls::TBytes Material(std::size_t size, std::initializer_list<std::uint8_t> tail) {
    Ls::TBytes material(size, 0x11);
    std::copy(tail.begin(), tail.end(), material.end() - std::ptrdiff_t(tail.size()));
    return material;
}

// The responder of a code pairing: accepts, waits `delay`, then welcomes with `key`.
struct TCodeResponder {
    // Run fills Accepted and Hello on the peer's thread, so a test reads them only after joining
    // it. Own is made with the struct, which lets a test pass its public key as the welcome key.
    Ls::TX25519 Own;
    Ls::TAccepted Accepted;
    Ls::TPeerHello Hello;

    // The delay comes after the hello, so it falls into the initiator's wait in PairFinish and not
    // into the exchange of keys. `welcomeKey` is separate from Own so that a test can welcome with
    // a key other than the one announced in the reply. The result of the last send is dropped
    // because an initiator that has stopped waiting may already have closed. A failed ASSERT
    // leaves only this function, and the test goes on.
    void Run(Ls::TLink& server, std::chrono::milliseconds delay, const Ls::TBytes& welcomeKey) {
        Ls::TFirstFrame first;
        ASSERT_TRUE(Ls::ReceiveFirst(server, first));
        ASSERT_TRUE(Ls::Accept(server, first, Own, Ls::PairSalt(), Accepted));
        ASSERT_TRUE(Ls::ReceiveHello(server, first, {}, Hello));
        std::this_thread::sleep_for(delay);
        Ls::TJson welcome = Ls::TJson::object();
        welcome["name"] = "Office";
        welcome["model"] = "Linux";
        welcome["app"] = "1.0";
        welcome["key"] = Ls::Base64(welcomeKey, false);
        welcome["port"] = 52612;
        (void)server.SendJson(Ls::MessageWelcome, welcome);
    }
};

// A responder that accepts a code pairing, reads the hello and then sends a
// true welcome one byte every `gap`, until the initiator goes or `stop`.
void TrickleWelcome(Ls::TLink& server, std::chrono::milliseconds gap,
                    const std::atomic<bool>& stop) {
    // The handshake is done by hand here, because the welcome has to be available as raw sealed
    // bytes and SendJson would send it in one go. The order is fixed: first frame, reply, reveal,
    // hello, and only then the welcome.
    Ls::TFirstFrame first;
    ASSERT_TRUE(Ls::ReceiveFirst(server, first));
    const Ls::TX25519 own, ephemeral;
    const Ls::TBytes ownHash = Ls::Sha256(own.Public());
    ASSERT_TRUE(server.WriteFirst(Ls::ReplyFrame(0, ownHash, ephemeral.Public())));
    Ls::TBytes revealFrame, hello;
    Ls::TFirstFrame reveal;
    ASSERT_TRUE(server.ReadFirst(revealFrame));
    ASSERT_TRUE(Ls::ParseFirstFrame(revealFrame, reveal));
    // The hello is taken off the connection still sealed; its content is not needed, but the
    // initiator sends it before it waits for the welcome.
    ASSERT_TRUE(server.ReceiveFrame(hello, 4096));
    // The reveal supplies the initiator's real key, since the first frame held only a commitment
    // to it; the identity hash still comes from the first frame. The 68 bytes are two 32-byte keys
    // and the four bytes behind the pair code.
    const Ls::TBytes material = Ls::DeriveSession(
        ephemeral.Agree(reveal.initiatorEphemeral), Ls::PairSalt(), Ls::TLinkMode::CodeLink,
        reveal.initiatorEphemeral, ephemeral.Public(), first.initiatorHash, ownHash, 68);
    Ls::TJson welcome = Ls::TJson::object();
    welcome["name"] = "Office";
    welcome["key"] = Ls::Base64(own.Public(), false);
    const std::string text = Ls::JsonText(welcome);
    Ls::TBytes plain{Ls::MessageWelcome};
    plain.insert(plain.end(), text.begin(), text.end());
    Ls::TBytes sealed;
    // Bytes 32 to 63 are the key for the responder's direction. The welcome is the first message
    // sealed with it, hence counter 0; another key or counter would make it fail to open, and the
    // test would end for the wrong reason.
    const Ls::TBytes sendKey(material.begin() + 32, material.begin() + 64);
    ASSERT_TRUE(Ls::TGcmKey(sendKey).Seal(0, plain.data(), plain.size(), sealed));
    const std::uint32_t length = std::uint32_t(sealed.size());
    // The frame's length goes in front as four bytes, highest first, and counts the sealed bytes
    // with their tag but not itself.
    Ls::TBytes frame = {std::uint8_t(length >> 24), std::uint8_t(length >> 16),
                        std::uint8_t(length >> 8), std::uint8_t(length)};
    frame.insert(frame.end(), sealed.begin(), sealed.end());
    // The frame has about 90 bytes, so at a gap of 40 ms it would take around 3.6 seconds to
    // arrive in full. A failed send means the initiator has gone and ends the script quietly.
    for (std::size_t i = 0; i < frame.size() && !stop; ++i) {
        if (!server.SendAll(&frame[i], 1)) return;
        std::this_thread::sleep_for(gap);
    }
}

} // namespace

TEST(ShortCodes, PairCodeFromTheLastFourBytes) {
    struct TCase {
        Ls::TBytes material;
        const char* code;
    };
    // The last four bytes are read as one number, highest byte first, and its last six decimal
    // digits are the code. 0x000F423F is 999999, one more wraps to 000 000, 0xFFFFFFFF is
    // 4294967295 and leaves 967 295, and 0xA415 is 42005, which keeps its leading zero. Material
    // of 64 or 67 bytes lacks the full four bytes past the two keys and gives no code.
    const TCase cases[] = {
        {Material(68, {0x00, 0x0F, 0x42, 0x3F}), "999 999"},
        {Material(68, {0x00, 0x0F, 0x42, 0x40}), "000 000"},
        {Material(68, {0xFF, 0xFF, 0xFF, 0xFF}), "967 295"},
        {Material(68, {0x00, 0x00, 0xA4, 0x15}), "042 005"},
        {Material(64, {}), ""},
        {Material(67, {}), ""},
    };
    for (const TCase& c : cases) EXPECT_EQ(Ls::PairCode(c.material), c.code) << c.material.size();
}

TEST(ShortCodes, RecoveryCodeUsesTheFirst64BytesAndTheLabel) {
    // Six bytes more than the code uses, each different from its neighbours, so that a code which
    // took in the tail would differ from that of the first 64 bytes.
    Ls::TBytes material(70);
    for (std::size_t i = 0; i < material.size(); ++i) material[i] = std::uint8_t(i);
    const Ls::TBytes first64(material.begin(), material.begin() + 64);
    EXPECT_EQ(Ls::RecoveryCode(material), Ls::RecoveryCode(first64));
    Ls::TBytes input = first64;
    input.insert(input.end(), Ls::RecoveryLabel.begin(), Ls::RecoveryLabel.end());
    // The expected code is worked out again from its parts: the label follows the material, and
    // the digest's first four bytes, highest first, form the number that ShortCode shortens.
    const Ls::TBytes digest = Ls::Sha256(input);
    const std::uint32_t n = (std::uint32_t(digest[0]) << 24) | (std::uint32_t(digest[1]) << 16) |
                            (std::uint32_t(digest[2]) << 8) | digest[3];
    EXPECT_EQ(Ls::RecoveryCode(material), Ls::ShortCode(n));
    EXPECT_NE(Ls::RecoveryCode(first64), Ls::RecoveryCode(Ls::TBytes(64, 0)));
}

TEST(ShortCodes, SessionInfoIsLabelModeAndTheFourKeysInOrder) {
    // Every input has its own fill byte, so two of them exchanged or left out would change the
    // result.
    const Ls::TBytes ie(32, 1), re(32, 2), ih(32, 3), rh(32, 4), secret(32, 5), salt(32, 6);
    Ls::TBytes info(Ls::SessionLabel.begin(), Ls::SessionLabel.end());
    info.push_back(2);
    for (const Ls::TBytes* part : {&ie, &re, &ih, &rh}) {
        info.insert(info.end(), part->begin(), part->end());
    }
    // Four keys of 32 bytes make 128 and the mode one more, which leaves 14 for the label. A
    // change to any of these lengths changes the session keys, and both ends would have to change
    // together.
    ASSERT_EQ(info.size(), 143u);
    EXPECT_EQ(Ls::DeriveSession(secret, salt, Ls::TLinkMode::Known, ie, re, ih, rh, 64),
              Ls::Hkdf(secret, salt, info, 64));
    // The roles matter: swapping the two sides gives other keys.
    EXPECT_NE(Ls::DeriveSession(secret, salt, Ls::TLinkMode::Known, re, ie, rh, ih, 64),
              Ls::Hkdf(secret, salt, info, 64));
}

TEST(PairingAddress, CarriesKeySecretAndEncodedName) {
    Ls::TX25519 computer;
    const Ls::TPairingAddress a = Ls::MakePairingAddress(computer.Public(), "Büro PC");
    ASSERT_EQ(a.secret.size(), 32u);
    // Key and secret are in the URL form of Base64, and the name is percent-encoded from its UTF-8
    // bytes: ü becomes %C3%BC and the space %20.
    EXPECT_EQ(a.address, "larkspan://pc?k=" + Ls::Base64(computer.Public(), true) +
                             "&s=" + Ls::Base64(a.secret, true) + "&n=B%C3%BCro%20PC");
    EXPECT_EQ(a.address.find('='), std::string("larkspan://pc?k").size()); // no padding
    // The token is the first 16 hex digits, or 8 bytes, of the secret's hash, so it can name the
    // pairing without showing the secret.
    EXPECT_EQ(a.token, Ls::Hex(Ls::Sha256(a.secret)).substr(0, 16));
    // Each call draws a new secret, even for the same computer. A key that is not 32 bytes long
    // gives an empty address instead of one that cannot be used.
    EXPECT_NE(Ls::MakePairingAddress(computer.Public(), "x").secret, a.secret);
    EXPECT_TRUE(Ls::MakePairingAddress(Ls::TBytes(31, 0), "x").address.empty());

    Ls::TScannedAddress scanned;
    ASSERT_TRUE(Ls::ParsePairingAddress(a.address, scanned));
    EXPECT_EQ(scanned.key, computer.Public());
    EXPECT_EQ(scanned.secret, a.secret);
    EXPECT_EQ(scanned.name, "Büro PC");
    // The scheme and host are right here, but the key and secret are far too short; the next
    // address has another scheme.
    EXPECT_FALSE(Ls::ParsePairingAddress("larkspan://pc?k=abc&s=def", scanned));
    EXPECT_FALSE(Ls::ParsePairingAddress("https://pc?k=x", scanned));
}

TEST(CodePairing, BothEndsShowTheSameCodeAndLink) {
    const Ls::TLinkTiming timing = ShortTiming();
    Ls::TLink client(timing), server(timing);
    Connect(client, server);
    TCodeResponder responder;
    // The responder must already be running: PairStart blocks until the reply comes, so both ends
    // on one thread would wait for each other.
    TPeer peer([&] { responder.Run(server, {}, responder.Own.Public()); });
    Ls::TX25519 own;
    std::string code;
    ASSERT_EQ(client.PairStart(own, code), 0) << client.LastError;
    // Six digits with a space in the middle.
    EXPECT_EQ(code.size(), 7u);
    Ls::TPhoneHello hello;
    ASSERT_EQ(client.PairFinish(own, "Desk", hello), 0) << client.LastError;
    // Joining first makes the responder's fields complete and readable from this thread.
    peer.Join();
    EXPECT_EQ(code, responder.Accepted.pairCode);
    EXPECT_EQ(responder.Hello.name, "Desk");
    EXPECT_EQ(responder.Hello.model, "Linux");
    EXPECT_EQ(responder.Hello.key, own.Public());
    EXPECT_EQ(hello.key, responder.Own.Public());
    EXPECT_EQ(hello.name, "Office");
    EXPECT_EQ(hello.port, 52612);
    // Keyed both ways.
    ASSERT_TRUE(server.SendMessage(4, "{}", 2));
    std::uint8_t type = 0;
    Ls::TBytes payload;
    EXPECT_TRUE(client.ReceiveMessage(type, payload));
}

TEST(CodePairing, TheResponderKeyChangedInTransitGivesOtherCodes) {
    const Ls::TLinkTiming timing = ShortTiming();
    Ls::TLink client(timing), server(timing);
    Connect(client, server);
    Ls::TAccepted accepted;
    // A meddler between the two flips one bit of the responder's key in the reply.
    TPeer peer([&] {
        Ls::TFirstFrame first;
        ASSERT_TRUE(Ls::ReceiveFirst(server, first));
        const Ls::TX25519 own;
        const Ls::TX25519 ephemeral;
        // The initiator receives the changed key, while the responder goes on with the true one.
        // The two then differ both in the shared secret and in the keys mixed into the derivation.
        Ls::TBytes changed = ephemeral.Public();
        changed[0] ^= 1;
        ASSERT_TRUE(server.WriteFirst(Ls::ReplyFrame(0, Ls::Sha256(own.Public()), changed)));
        Ls::TBytes reveal;
        ASSERT_TRUE(server.ReadFirst(reveal));
        Ls::TFirstFrame revealed;
        ASSERT_TRUE(Ls::ParseFirstFrame(reveal, revealed));
        // Until the reveal, the field for the initiator's key holds the commitment, which is a
        // hash over that key and the identity hash.
        EXPECT_EQ(Ls::Commitment(revealed.initiatorEphemeral, revealed.initiatorHash),
                  first.initiatorEphemeral);
        const Ls::TBytes material = Ls::DeriveSession(
            ephemeral.Agree(revealed.initiatorEphemeral), Ls::PairSalt(), Ls::TLinkMode::CodeLink,
            revealed.initiatorEphemeral, ephemeral.Public(), first.initiatorHash,
            Ls::Sha256(own.Public()), 68);
        accepted.pairCode = Ls::PairCode(material);
    });
    Ls::TX25519 own;
    std::string code;
    // PairStart still succeeds, as nothing in the exchange itself tells the initiator of the
    // change. Only the comparison of the two codes by the users does, which is why they must
    // differ.
    ASSERT_EQ(client.PairStart(own, code), 0);
    peer.Join();
    ASSERT_EQ(accepted.pairCode.size(), 7u);
    EXPECT_NE(code, accepted.pairCode);
}

// The initiator's first frame commits to its key; the reveal after the reply
// must match it, or the responder ends the attempt without keys.
TEST(CodePairing, ARevealThatDoesNotMatchTheCommitmentEndsTheAttempt) {
    const Ls::TLinkTiming timing = ShortTiming();
    const Ls::TX25519 own, ephemeral, other;
    const Ls::TBytes hash = Ls::Sha256(own.Public());
    const Ls::TBytes commitment = Ls::Commitment(ephemeral.Public(), hash);
    struct TCase {
        const char* name;
        Ls::TBytes reveal;
        bool accepted;
    };
    Ls::TBytes flipped = Ls::FirstFrame(3, hash, ephemeral.Public());
    // The frame is 70 bytes long with the key at its end, so this flips a bit in the key's last
    // byte.
    flipped[69] ^= 1;
    // Apart from the run of x, each refused reveal is a well-formed frame with one thing changed,
    // so it is the comparison with the commitment or the first frame that has to catch it.
    const TCase cases[] = {
        {"the committed key", Ls::FirstFrame(3, hash, ephemeral.Public()), true},
        {"another key", Ls::FirstFrame(3, hash, other.Public()), false},
        {"one bit of the key", flipped, false},
        {"another identity", Ls::FirstFrame(3, Ls::Sha256(other.Public()), ephemeral.Public()),
         false},
        {"another mode", Ls::FirstFrame(2, hash, ephemeral.Public()), false},
        {"not a first frame", Ls::TBytes(70, 'x'), false},
        {"the commitment again", Ls::FirstFrame(3, hash, commitment), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ls::TLink client(timing), server(timing);
        Connect(client, server);
        bool keyed = false;
        TPeer peer([&] {
            Ls::TFirstFrame first;
            ASSERT_TRUE(Ls::ReceiveFirst(server, first));
            Ls::TAccepted accepted;
            keyed = Ls::Accept(server, first, Ls::TX25519(), Ls::PairSalt(), accepted);
            // Accept replaces the commitment in `first` with the revealed key, so later steps that
            // use `first` see the real one.
            if (keyed) {
                EXPECT_EQ(first.initiatorEphemeral, ephemeral.Public());
            }
        });
        // The client's frames are written by hand, since PairStart would always reveal the key it
        // committed to.
        ASSERT_TRUE(client.WriteFirst(Ls::FirstFrame(3, hash, commitment)));
        Ls::TBytes reply;
        ASSERT_TRUE(client.ReadFirst(reply));
        // Status 0 comes in every case: the responder has to answer before it can see the reveal,
        // so a bad one shows only afterwards.
        EXPECT_EQ(reply[5], 0);
        ASSERT_TRUE(client.WriteFirst(c.reveal));
        peer.Join();
        EXPECT_EQ(keyed, c.accepted);
        EXPECT_EQ(server.HasKeys(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(server.LastError, "bad reveal");
        }
    }
}

TEST(CodePairing, FinishWaitsForTheOtherUserWithinThePairingTimeout) {
    struct TCase {
        const char* name;
        int delayMs;
        bool ownKey; // the welcome carries the responder's announced key
        int result;
        const char* word;
    };
    // With a pairing wait of 800 ms, an answer after 300 ms is in time and one after 1500 ms is
    // not. The last case answers at once, so only the key, which does not fit the hash in the
    // reply, can make it fail.
    const TCase cases[] = {
        {"answered in time", 300, true, 0, ""},
        {"answered too late", 1500, true, -1, "declined"},
        {"welcome with another key", 0, false, -1, "key mismatch"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A socket time-out shorter than the wait proves the wait is raised.
        const Ls::TLinkTiming timing = ShortTiming(150, 800);
        Ls::TLink client(timing), server(timing);
        Connect(client, server);
        TCodeResponder responder;
        // The peer is declared after the links and the responder and so is destroyed first; its
        // destructor joins the thread while everything the script refers to still exists.
        TPeer peer([&] {
            responder.Run(server, std::chrono::milliseconds(c.delayMs),
                          c.ownKey ? responder.Own.Public() : Ls::TX25519().Public());
        });
        Ls::TX25519 own;
        std::string code;
        ASSERT_EQ(client.PairStart(own, code), 0);
        Ls::TPhoneHello hello;
        EXPECT_EQ(client.PairFinish(own, "Desk", hello), c.result);
        EXPECT_EQ(client.LastError, c.word);
        EXPECT_EQ(client.IsOpen(), c.result == 0);
    }
}

// The wait for the other user is one bound in all: a welcome whose bytes
// come one at a time, each well within the socket time-out, ends at the
// pairing wait rather than when its last byte arrives.
TEST(CodePairing, ATrickledWelcomeEndsAtThePairingWait) {
    const Ls::TLinkTiming timing = ShortTiming(400, 1000);
    Ls::TLink client(timing), server(timing);
    Connect(client, server);
    // Declared before the peer, whose thread reads it until it is joined.
    std::atomic<bool> stop{false};
    TPeer peer([&] { TrickleWelcome(server, std::chrono::milliseconds(40), stop); });
    Ls::TX25519 own;
    std::string code;
    ASSERT_EQ(client.PairStart(own, code), 0) << client.LastError;
    const auto begun = std::chrono::steady_clock::now();
    Ls::TPhoneHello hello;
    EXPECT_EQ(client.PairFinish(own, "Desk", hello), -1);
    const auto waited = std::chrono::steady_clock::now() - begun;
    // Ends the trickle, so that the join at the end of the scope does not depend on a send
    // failing.
    stop = true;
    EXPECT_EQ(client.LastError, "declined");
    EXPECT_FALSE(client.IsOpen());
    // The lower bound lies past the 400 ms socket time-out and leaves some slack below the 1000 ms
    // wait. The upper bound lies below the 3.6 seconds or so of the whole trickle, so waiting for
    // the last byte would fail it.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::milliseconds(2500));
}

// A computer of the earlier form speaks version 1 alone and refuses the
// committed form with code 2, which the asking side shows as "Update
// Larkspan on both computers"; it never gets as far as a code.
TEST(CodePairing, AComputerOfTheEarlierFormAnswersProtocolVersion) {
    const Ls::TLinkTiming timing = ShortTiming();
    Ls::TLink client(timing), server(timing);
    Connect(client, server);
    Ls::TFirstFrame first;
    TPeer peer([&] {
        ASSERT_TRUE(Ls::ReceiveFirst(server, first));
        if (first.version != Ls::ProtocolVersion) Ls::Refuse(server, Ls::LinkOutdated);
    });
    Ls::TX25519 own;
    std::string code;
    // A refusal comes back as the responder's own code, not as the -1 of a failed or declined
    // attempt, so the caller can choose the matching text.
    EXPECT_EQ(client.PairStart(own, code), Ls::LinkOutdated);
    peer.Join();
    EXPECT_EQ(first.version, Ls::CodeLinkVersion);
    EXPECT_EQ(first.mode, 3);
    EXPECT_TRUE(code.empty());
    EXPECT_FALSE(client.IsOpen());
    EXPECT_EQ(Ls::DeviceStateText(Ls::LinkOutdated, true), "Update Larkspan on both computers");
}

TEST(CodePairing, DeclineByClosingIsDeclined) {
    const Ls::TLinkTiming timing = ShortTiming();
    Ls::TLink client(timing), server(timing);
    Connect(client, server);
    TPeer peer([&] {
        Ls::TFirstFrame first;
        ASSERT_TRUE(Ls::ReceiveFirst(server, first));
        Ls::TAccepted accepted;
        ASSERT_TRUE(Ls::Accept(server, first, Ls::TX25519(), Ls::PairSalt(), accepted));
        Ls::TPeerHello hello;
        ASSERT_TRUE(Ls::ReceiveHello(server, first, {}, hello));
        // Closing only after the hello means the initiator already has its code and is waiting for
        // the welcome; the lost connection then counts as the other user's no.
        server.Close();
    });
    Ls::TX25519 own;
    std::string code;
    ASSERT_EQ(client.PairStart(own, code), 0);
    Ls::TPhoneHello hello;
    EXPECT_EQ(client.PairFinish(own, "Desk", hello), -1);
    EXPECT_EQ(client.LastError, "declined");
}

// The own server's port reaches a link through its timing record; copies
// share it, and another server's port is not this link's.
TEST(IsSelf, OnlyTheOwnServersPort) {
    Ls::TLinkTiming timing;
    const Ls::TLink serverless(timing);
    // Port 0 stands for no server, so it must not match even when the port asked about is 0 as
    // well.
    EXPECT_FALSE(serverless.IsSelf("localhost", 0));
    EXPECT_FALSE(serverless.IsSelf("127.0.0.1", 52611));

    // Make creates the shared record, and the link takes its copy of the timing after that. A port
    // set later through `timing` therefore reaches the link; a record made after the link would
    // not.
    timing.OwnPort = Ls::TOwnPort::Make();
    const Ls::TLink link(timing);
    EXPECT_FALSE(link.IsSelf("127.0.0.1", 52611)); // not listening yet
    timing.OwnPort.Set(52611);                     // the server starts after the link was made
    EXPECT_TRUE(link.IsSelf("LOCALHOST", 52611));
    EXPECT_TRUE(link.IsSelf("127.0.0.1", 52611));
    EXPECT_FALSE(link.IsSelf("127.0.0.1", 52612));
    EXPECT_FALSE(link.IsSelf("192.0.2.1", 52611)); // documentation address, never ours

    Ls::TLinkTiming other;
    other.OwnPort = Ls::TOwnPort::Make();
    other.OwnPort.Set(52612);
    EXPECT_FALSE(Ls::TLink(other).IsSelf("127.0.0.1", 52611));
    EXPECT_TRUE(link.IsSelf("127.0.0.1", 52611));
    // Back to 0, as when no server is listening: the address that matched a moment ago no longer
    // does.
    timing.OwnPort.Set(0);
    EXPECT_FALSE(link.IsSelf("127.0.0.1", 52611));
}

} // namespace Ls::Test
