// The handshake between two real ends: this program as initiator against the
// phone simulator and against scripted responders built from LsResponder.

#include "LinkTestSupport.h"

#include "crypto/LsJson.h"
#include "link/LsMessages.h"
#include "phonesim/LsPhoneSim.h"

namespace Ls::Test {

namespace {

// Gives each test a fresh phone simulator on a local port and a new key pair for the computer. The
// phone does not know that key until a test calls AddComputer or links by QR, so by default a
// handshake in known mode is refused.
class Handshake : public ::testing::Test {
protected:
    // Used by the simulator and by the links of the tests alike, so both ends run with the same
    // short timeouts.
    const Ls::TLinkTiming Timing = ShortTiming();
    void SetUp() override {
        Ls::TPhoneSimOptions options;
        options.Root = Temp / "root";
        options.StateDir = Temp / "state";
        options.Name = "Anna's iPhone";
        options.LinkTiming = Timing;
        fs::create_directories(options.Root);
        // If the phone does not start, this fatal failure in SetUp keeps the test body from
        // running against a missing peer.
        Phone = std::make_unique<Ls::TPhoneSim>(options);
        ASSERT_TRUE(Phone->Start()) << Phone->Error();
    }

    // Connects and runs the handshake in known mode, with no secret and with peerKey as the key
    // the phone is expected to hold. Returns 0 on success. A link that was refused can be passed
    // in again, as each call connects anew. The connection is checked with EXPECT because ASSERT
    // works only in functions returning void.
    Ls::TLinkStatus Known(Ls::TLink& link, const Ls::TBytes& peerKey, Ls::TPhoneHello& hello) {
        EXPECT_TRUE(link.Connect("127.0.0.1", Phone->Port(), 2000));
        return link.Handshake(Computer, "Desk", Ls::TLinkMode::Known, {}, peerKey, hello);
    }

    // Declared before Phone and so destroyed after it: the simulator is gone before its folders
    // are.
    TTempDir Temp;
    Ls::TX25519 Computer;
    std::unique_ptr<Ls::TPhoneSim> Phone;
};

// A responder that answers the first frame with these exact bytes.
void ReplyWith(Ls::TLink& server, const Ls::TBytes& reply) {
    Ls::TFirstFrame first;
    ASSERT_TRUE(Ls::ReceiveFirst(server, first));
    // Sends the bytes as they are, without Accept, so a test can answer with frames of the wrong
    // length or content.
    ASSERT_TRUE(server.WriteFirst(reply));
}

// A responder that accepts in the given mode and answers the hello with a welcome.
void AcceptAndWelcome(Ls::TLink& server, const Ls::TX25519& own, const Ls::TBytes& second,
                      const Ls::TJson& welcome, std::uint8_t welcomeType = Ls::MessageWelcome) {
    Ls::TFirstFrame first;
    ASSERT_TRUE(Ls::ReceiveFirst(server, first));
    Ls::TAccepted accepted;
    // Mixes `second` into the keys of this end. The client must use the same bytes, in QR mode the
    // secret, or neither end can read the other from here on.
    ASSERT_TRUE(Ls::Accept(server, first, own, second, accepted));
    Ls::TPeerHello hello;
    // The empty key means that none is stored for this computer, so the hello is checked only
    // against what the first frame announced.
    ASSERT_TRUE(Ls::ReceiveHello(server, first, {}, hello));
    // The type is a parameter so that a case can send a proper welcome under the wrong message
    // type.
    ASSERT_TRUE(server.SendJson(welcomeType, welcome));
}

// The smallest welcome that is accepted: the key alone, with the other fields left to their
// defaults.
Ls::TJson Welcome(const Ls::TBytes& key) {
    Ls::TJson welcome = Ls::TJson::object();
    welcome["key"] = Ls::Base64(key, false);
    return welcome;
}

} // namespace

TEST_F(Handshake, KnownModeKeysBothEndsAlikeAndFillsTheHello) {
    // Known mode needs this entry; without it the phone answers LinkForgotten.
    Phone->AddComputer(Computer.Public(), "Desk");
    Phone->SetRecovery(true, true);
    Ls::TLinkTiming timing = Timing;
    // Timing is const, so the port is set in a copy. OwnPort has to be made before it can be set.
    timing.OwnPort = Ls::TOwnPort::Make();
    timing.OwnPort.Set(52613);
    Ls::TLink link(timing);
    Ls::TPhoneHello hello;
    ASSERT_EQ(Known(link, Phone->PublicKey(), hello), 0) << link.LastError;
    EXPECT_EQ(hello.key, Phone->PublicKey());
    EXPECT_EQ(hello.name, "Anna's iPhone");
    EXPECT_EQ(hello.model, "iPhone14,2");
    EXPECT_EQ(hello.app, "1.0");
    EXPECT_EQ(hello.port, Phone->Port());
    EXPECT_TRUE(hello.recovery);
    EXPECT_TRUE(hello.recoveryFolder);
    // Rules out that the comparison below passes with two empty codes.
    EXPECT_EQ(hello.recoveryCode.size(), 7u);
    EXPECT_EQ(hello.recoveryCode, Phone->LastRecoveryCode());
    // Both directions open under the derived keys.
    const Ls::TJsonPtr answer = link.Request(Ls::PlanRequest(1, 2));
    ASSERT_TRUE(answer) << link.LastError;
    EXPECT_TRUE(Ls::JsonBool(answer.get(), "ok"));
    link.Bye();
    const auto received = Phone->Received();
    ASSERT_FALSE(received.empty());
    // The plan request is the first entry, so the messages of the handshake are not among those
    // the phone records.
    EXPECT_EQ(Ls::JsonStr(&received[0], "op"), "plan");
}

TEST_F(Handshake, QrModeLinksOnlyTheComputerOfTheAddressAndRemembersIt) {
    // The address string goes to the phone, while the computer keeps the token and the secret that
    // belong to it.
    const Ls::TPairingAddress address = Ls::MakePairingAddress(Computer.Public(), "Desk");
    ASSERT_TRUE(Phone->SetPairingAddress(address.address));
    EXPECT_EQ(Phone->PairingToken(), address.token);

    Ls::TX25519 stranger;
    Ls::TLink other(Timing);
    Ls::TPhoneHello hello;
    ASSERT_TRUE(other.Connect("127.0.0.1", Phone->Port(), 2000));
    // The secret is right but the key is not the one the address was made for. The refusal must
    // also leave the address in force, as the next handshake links with it.
    EXPECT_EQ(other.Handshake(stranger, "Other", Ls::TLinkMode::QrLink, address.secret, {}, hello),
              Ls::LinkForgotten);

    Ls::TLink link(Timing);
    ASSERT_TRUE(link.Connect("127.0.0.1", Phone->Port(), 2000));
    // The peer key is empty because the computer does not know the phone yet. It learns the key
    // from this handshake, in hello.key.
    ASSERT_EQ(link.Handshake(Computer, "Desk", Ls::TLinkMode::QrLink, address.secret, {}, hello), 0)
        << link.LastError;
    EXPECT_EQ(hello.key, Phone->PublicKey());
    EXPECT_EQ(hello.recoveryCode, Phone->LastRecoveryCode());
    EXPECT_FALSE(hello.recovery);
    link.Bye();
    ASSERT_EQ(Phone->Computers().size(), 1u);
    EXPECT_EQ(Phone->Computers()[0], Computer.Public());
    // The address serves for one link only: once it has been used, the token is gone.
    EXPECT_TRUE(Phone->PairingToken().empty());
    // From now on the computer is known.
    Ls::TLink again(Timing);
    // Nothing here calls AddComputer, so this succeeds only if linking by QR stored the computer's
    // key.
    EXPECT_EQ(Known(again, Phone->PublicKey(), hello), 0) << again.LastError;
}

TEST_F(Handshake, QrModeWithAnotherSecretFailsAtTheWelcome) {
    const Ls::TPairingAddress address = Ls::MakePairingAddress(Computer.Public(), "Desk");
    ASSERT_TRUE(Phone->SetPairingAddress(address.address));
    Ls::TLink link(Timing);
    Ls::TPhoneHello hello;
    ASSERT_TRUE(link.Connect("127.0.0.1", Phone->Port(), 2000));
    // The computer's key matches the address, so the phone does not refuse the first frame. The
    // wrong secret goes into the keys alone and shows only when the welcome cannot be opened.
    EXPECT_EQ(link.Handshake(Computer, "Desk", Ls::TLinkMode::QrLink, Ls::TBytes(32, 7), {}, hello),
              -1);
    EXPECT_EQ(link.LastError, "no welcome");
    EXPECT_FALSE(link.IsOpen());
    // A computer that failed to prove the secret must not be remembered.
    EXPECT_TRUE(Phone->Computers().empty());
}

TEST_F(Handshake, ThePhoneRefusesWhatItDoesNotKnow) {
    Ls::TLink link(Timing);
    Ls::TPhoneHello hello;
    // A marker: a refusal is told by the status alone and must leave LastError as it was.
    link.LastError = "before";
    EXPECT_EQ(Known(link, Phone->PublicKey(), hello), Ls::LinkForgotten);
    EXPECT_EQ(link.LastError, "before");
    EXPECT_FALSE(link.IsOpen());

    Phone->AddComputer(Computer.Public());
    // Applies even to a computer the phone knows, which the line above has just made this one.
    Phone->SetRefusal(Ls::LinkLocked);
    EXPECT_EQ(Known(link, Phone->PublicKey(), hello), Ls::LinkLocked);

    Phone->SetRefusal(0);
    std::string code;
    ASSERT_TRUE(link.Connect("127.0.0.1", Phone->Port(), 2000));
    // Phones never link by code, and the committed form of mode 3 says a
    // version that a phone does not speak.
    EXPECT_EQ(link.PairStart(Computer, code), Ls::LinkOutdated);

    // Another protocol version is refused with code 2.
    ASSERT_TRUE(link.Connect("127.0.0.1", Phone->Port(), 2000));
    Ls::TBytes first = Ls::FirstFrame(2, Ls::Sha256(Computer.Public()), Ls::TX25519().Public());
    // The version byte follows the four bytes of the magic. The computer is known and no refusal
    // is set by now, so this byte is what the phone objects to.
    first[4] = 2;
    ASSERT_TRUE(link.WriteFirst(first));
    Ls::TBytes reply;
    ASSERT_TRUE(link.ReadFirst(reply));
    // Compares the whole frame, so the refusal may carry nothing beyond its code.
    EXPECT_EQ(reply, Ls::RefusalFrame(Ls::LinkOutdated));
}

TEST_F(Handshake, KnownModeAgainstADeviceWithANewKeyIsAnotherIPhone) {
    Phone->AddComputer(Computer.Public());
    Ls::TLink link(Timing);
    Ls::TPhoneHello hello;
    // The phone knows this computer and would go on. It is the computer that breaks off, because
    // the phone cannot show that it holds the expected key, and the separate status -2 tells this
    // from a plain failure.
    EXPECT_EQ(Known(link, Ls::TX25519().Public(), hello), -2);
    EXPECT_EQ(link.LastError, "another iPhone");
    EXPECT_FALSE(link.IsOpen());
    EXPECT_FALSE(link.HasKeys());
}

TEST(HandshakeReplies, MalformedRepliesAndRefusals) {
    const Ls::TLinkTiming timing = ShortTiming();
    struct TCase {
        const char* name;
        Ls::TBytes reply;
        Ls::TLinkStatus result;
        const char* word; // LastError afterwards
    };
    // A well-formed refusal frame of 70 bytes, which the malformed cases spoil in one respect
    // each: the first four bytes, one byte too few, or one too many.
    Ls::TBytes wrongMagic = Ls::RefusalFrame(0);
    std::copy_n("XXXX", 4, wrongMagic.begin());
    Ls::TBytes short69 = Ls::RefusalFrame(0), long71 = Ls::RefusalFrame(0);
    short69.pop_back();
    long71.push_back(0);
    // Malformed replies fail with a word of their own in LastError. Well-formed refusals map to
    // their status and leave the word alone, and an unknown code such as 9 counts as a plain
    // failure.
    const TCase cases[] = {
        {"69 bytes", short69, Ls::LinkFailed, "not Larkspan"},
        {"71 bytes", long71, Ls::LinkFailed, "not Larkspan"},
        {"wrong magic", wrongMagic, Ls::LinkFailed, "not Larkspan"},
        {"busy", Ls::RefusalFrame(1), Ls::LinkBusy, "before"},
        {"version", Ls::RefusalFrame(2), Ls::LinkOutdated, "before"},
        {"unknown", Ls::RefusalFrame(3), Ls::LinkForgotten, "before"},
        {"locked", Ls::RefusalFrame(4), Ls::LinkLocked, "before"},
        {"code 9", Ls::RefusalFrame(9), Ls::LinkFailed, "before"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ls::TLink client(timing), server(timing);
        Connect(client, server);
        TPeer peer([&] { ReplyWith(server, c.reply); });
        client.LastError = "before";
        Ls::TX25519 own;
        Ls::TPhoneHello hello;
        EXPECT_EQ(
            client.Handshake(own, "Desk", Ls::TLinkMode::Known, {}, Ls::TX25519().Public(), hello),
            c.result);
        EXPECT_EQ(client.LastError, c.word);
        EXPECT_FALSE(client.IsOpen());
        std::string code;
        Ls::TLink pairClient(timing), pairServer(timing);
        Connect(pairClient, pairServer);
        // The same reply goes to PairStart on a second pair of links, since both ways of starting
        // must read it alike.
        TPeer pairPeer([&] { ReplyWith(pairServer, c.reply); });
        pairClient.LastError = "before";
        EXPECT_EQ(pairClient.PairStart(own, code), c.result);
        EXPECT_EQ(pairClient.LastError, c.word);
        // A refused start must not hand out a code that could be shown to the user.
        EXPECT_TRUE(code.empty());
    }
}

TEST(HandshakeReplies, WelcomeProblems) {
    const Ls::TLinkTiming timing = ShortTiming();
    Ls::TX25519 responder, other;
    // Both ends use this secret, so the keys agree and the welcome is the only thing wrong in each
    // case.
    const Ls::TBytes secret(32, 3);
    Ls::TJson noKey = Ls::TJson::object();
    noKey["name"] = "x";
    Ls::TJson shortKey = Ls::TJson::object();
    shortKey["key"] = Ls::Base64(Ls::TBytes(31, 1), false);
    struct TCase {
        const char* name;
        Ls::TJson welcome;
        std::uint8_t type;
        const char* word;
    };
    // A key that is missing, too short or another device's gives the same word. The last case has
    // the right key but the wrong message type, so it is not taken as a welcome at all.
    const TCase cases[] = {
        {"key of another device", Welcome(other.Public()), Ls::MessageWelcome,
         "phone key mismatch"},
        {"no key", noKey, Ls::MessageWelcome, "phone key mismatch"},
        {"31-byte key", shortKey, Ls::MessageWelcome, "phone key mismatch"},
        {"an answer instead", Welcome(responder.Public()), Ls::MessageAnswer, "no welcome"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ls::TLink client(timing), server(timing);
        Connect(client, server);
        TPeer peer([&] { AcceptAndWelcome(server, responder, secret, c.welcome, c.type); });
        Ls::TX25519 own;
        Ls::TPhoneHello hello;
        // No peer key is given, and still the foreign key is noticed: the key in the welcome must
        // be the one the responder used in the handshake.
        EXPECT_EQ(client.Handshake(own, "Desk", Ls::TLinkMode::QrLink, secret, {}, hello), -1);
        EXPECT_EQ(client.LastError, c.word);
        EXPECT_FALSE(client.IsOpen());
    }
}

TEST(HandshakeReplies, WelcomeDefaults) {
    const Ls::TLinkTiming timing = ShortTiming();
    Ls::TX25519 responder;
    const Ls::TBytes secret(32, 3);
    Ls::TLink client(timing), server(timing);
    Connect(client, server);
    TPeer peer([&] { AcceptAndWelcome(server, responder, secret, Welcome(responder.Public())); });
    Ls::TX25519 own;
    Ls::TPhoneHello hello;
    ASSERT_EQ(client.Handshake(own, "Desk", Ls::TLinkMode::QrLink, secret, {}, hello), 0);
    // A welcome without a name gets this general one; the other text fields stay empty and the
    // port 0.
    EXPECT_EQ(hello.name, "iPhone");
    EXPECT_EQ(hello.model, "");
    EXPECT_EQ(hello.app, "");
    EXPECT_EQ(hello.port, 0);
    EXPECT_FALSE(hello.recovery);
    EXPECT_FALSE(hello.recoveryFolder);
}

TEST(HandshakeResponder, HelloMustCarryTheAnnouncedKey) {
    const Ls::TLinkTiming timing = ShortTiming();
    Ls::TX25519 computer, responder;
    struct TCase {
        const char* name;
        Ls::TBytes helloKey;
        // The key stored for this computer, or empty if there is none.
        Ls::TBytes knownKey;
        bool accepted;
    };
    const Ls::TBytes stored = computer.Public();
    // The hello has to pass two checks: its key must match the hash announced in the first frame
    // and, if a key is stored, that key too. The last two cases each fail one of them.
    const TCase cases[] = {
        {"the announced key", computer.Public(), {}, true},
        {"the announced and stored key", computer.Public(), stored, true},
        {"a key other than announced", Ls::TX25519().Public(), {}, false},
        {"announced but not the stored key", computer.Public(), Ls::TX25519().Public(), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ls::TLink client(timing), server(timing);
        Connect(client, server);
        bool accepted = false;
        Ls::TPeerHello hello;
        // Runs on the peer's thread and writes `accepted` and `hello`, which the test may read
        // only after Join.
        TPeer peer([&] {
            Ls::TFirstFrame first;
            ASSERT_TRUE(Ls::ReceiveFirst(server, first));
            EXPECT_EQ(first.mode, 3);
            // The first frame carries only the hash of the computer's key. The key itself follows
            // in the hello, which is why the two can differ and must be compared.
            EXPECT_EQ(first.initiatorHash, Ls::Sha256(computer.Public()));
            Ls::TAccepted keys;
            // Pairing by code has no shared secret yet, so a fixed salt takes the place of the QR
            // secret.
            ASSERT_TRUE(Ls::Accept(server, first, responder, Ls::PairSalt(), keys));
            accepted = Ls::ReceiveHello(server, first, c.knownKey, hello);
        });
        std::string code;
        ASSERT_EQ(client.PairStart(computer, code), 0);
        Ls::TJson json = Ls::TJson::object();
        json["name"] = "Desk";
        json["key"] = Ls::Base64(c.helloKey, false);
        json["port"] = 52611;
        // Succeeds in the refused cases as well, because the responder judges the hello only after
        // it has been sent.
        ASSERT_TRUE(client.SendJson(Ls::MessageHello, json));
        peer.Join();
        EXPECT_EQ(accepted, c.accepted);
        // A refused hello also closes the responder's link, so nothing more can be exchanged over
        // it.
        EXPECT_EQ(server.IsOpen(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(hello.name, "Desk");
            EXPECT_EQ(hello.port, 52611);
        }
    }
}

TEST(HandshakeResponder, IgnoresAFirstFrameThatIsNotLarkspan) {
    const Ls::TLinkTiming timing = ShortTiming();
    Ls::TLink client(timing), server(timing);
    Connect(client, server);
    Ls::TBytes frame = Ls::FirstFrame(2, Ls::TBytes(32, 1), Ls::TBytes(32, 2));
    // One wrong byte in the magic is enough; the rest of the frame is well formed.
    frame[0] = 'X';
    ASSERT_TRUE(client.WriteFirst(frame));
    Ls::TFirstFrame first;
    EXPECT_FALSE(Ls::ReceiveFirst(server, first));
    EXPECT_FALSE(server.IsOpen());
    Ls::TBytes reply;
    EXPECT_FALSE(client.ReadFirst(reply)); // nothing was answered
}

// The welcome reader shared by the handshake and code pairing.
TEST(HandshakeWelcome, ParsesOnlyAnObjectWithA32ByteKey) {
    const Ls::TBytes key(32, 9);
    const std::string keyText = Ls::Base64(key, false);
    const auto bytes = [](const std::string& text) { return Ls::TBytes(text.begin(), text.end()); };
    struct TCase {
        const char* name;
        std::string payload;
        bool ok;
        const char* expectName;
        bool recovery;
    };
    const TCase cases[] = {
        // valid
        {"all fields",
         R"({"key":")" + keyText +
             R"(","name":"Anna","model":"iPhone 15","app":"2.1","port":7,"recovery":true,"recoveryTarget":"folder"})",
         true, "Anna", true},
        {"key only: the default name", R"({"key":")" + keyText + R"("})", true, "Default", false},
        // refused
        {"no key", R"({"name":"Anna"})", false, "", false},
        {"31-byte key", R"({"key":")" + Ls::Base64(Ls::TBytes(31, 9), false) + R"("})", false, "",
         false},
        {"key not text", R"({"key":5})", false, "", false},
        {"an array", "[1,2]", false, "", false},
        {"not JSON", "{\"key\":", false, "", false},
        {"empty", "", false, "", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ls::TPhoneHello out;
        // Marks the output, to show that a payload that is refused changes nothing in it.
        out.name = "untouched";
        ASSERT_EQ(Ls::ParseWelcome(bytes(c.payload), "Default", out), c.ok);
        if (!c.ok) {
            EXPECT_EQ(out.name, "untouched");
            continue;
        }
        EXPECT_EQ(out.key, key);
        EXPECT_EQ(out.name, c.expectName);
        EXPECT_EQ(out.recovery, c.recovery);
        // One column serves both flags, because the only payload with recovery set also names
        // "folder" as its target.
        EXPECT_EQ(out.recoveryFolder, c.recovery);
    }
}

} // namespace Ls::Test
