// Known-answer vectors of the link protocol, computed by a second, independent
// implementation (tests/interop/lsproto.py) from fixed keys. Any peer that
// speaks the protocol — the phone app included — must produce these bytes, so
// a change here is a change of the wire protocol.

#include <gtest/gtest.h>

#include "crypto/LsCodec.h"
#include "crypto/LsCrypto.h"
#include "crypto/LsJson.h"
#include "link/LsLink.h"
#include "link/LsResponder.h"

namespace Ls::Test {
namespace {

// Runs the link's key agreement, key derivation, sealing and pairing address code on constant keys
// and compares the results with stored text, mostly hex. The fixture holds a long-term and an
// ephemeral key for each end, and its Material method turns them into session bytes for a given
// mode. One test checks those bytes and the codes shown for them, another cuts them into two
// direction keys and seals the first messages. The pairing test stands apart and needs no session.
Ls::TBytes Unhex(std::string_view hex) {
    Ls::TBytes out;
    // Stops before a lone last digit: "abc" gives the single byte 0xab.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

Ls::TBytes Text(std::string_view text) { return Ls::TBytes(text.begin(), text.end()); }

// The X25519 keys of RFC 7748 section 6.1 as the two long-term keys, and two
// fixed ephemeral keys (0x11 and 0x22 repeated, clamped on import).
struct GoldenLink : ::testing::Test {
    Ls::TX25519 Initiator{
        Unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")};
    Ls::TX25519 Responder{
        Unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb")};
    // X25519 clamping changes the first and last byte: 0x11 repeated becomes 0x10 at the start and
    // 0x51 at the end.
    Ls::TX25519 InitiatorEph{Ls::TBytes(32, 0x11)};
    Ls::TX25519 ResponderEph{Ls::TBytes(32, 0x22)};

    // The second input depends on the mode: the secret of the scanned address for QrLink, the
    // agreement of the long-term keys for Known, and PairSalt for CodeLink. Keys and hashes go in
    // with the initiator first, and both ends must keep to that order. Agreeing from the
    // initiator's side is enough, as X25519 gives the responder the same value.
    Ls::TBytes Material(Ls::TLinkMode mode, const Ls::TBytes& second, std::size_t length) {
        return Ls::DeriveSession(InitiatorEph.Agree(ResponderEph.Public()), second, mode,
                                 InitiatorEph.Public(), ResponderEph.Public(),
                                 Ls::Sha256(Initiator.Public()), Ls::Sha256(Responder.Public()),
                                 length);
    }
};

TEST_F(GoldenLink, KeysAndSecrets) {
    EXPECT_EQ(Ls::Hex(InitiatorEph.Public()),
              "7b4e909bbe7ffe44c465a220037d608ee35897d31ef972f07f74892cb0f73f13");
    EXPECT_EQ(Ls::Hex(ResponderEph.Public()),
              "0faa684ed28867b97f4a6a2dee5df8ce974e76b7018e3f22a1c4cf2678570f20");
    EXPECT_EQ(Ls::Hex(InitiatorEph.Agree(ResponderEph.Public())),
              "9e004098efc091d4ec2663b4e9f5cfd4d7064571690b4bea97ab146ab9f35056");
    EXPECT_EQ(Ls::Hex(Initiator.Agree(Responder.Public())),
              "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
}

TEST_F(GoldenLink, SessionMaterialAndCodesOfEveryMode) {
    struct TCase {
        Ls::TLinkMode mode;
        Ls::TBytes second;
        // 64 bytes are two 32-byte direction keys; CodeLink asks for four more, from which the
        // pair code comes.
        std::size_t length;
        const char* material;
        const char* recovery;
        // Empty for 64-byte material. For CodeLink the last four bytes, dc6d17a3, read as a
        // big-endian number are 3698136995, and its last six digits are the code 136 995.
        const char* pair;
    } cases[] = {
        {Ls::TLinkMode::QrLink, Ls::TBytes(32, 0x33), 64,
         "b3e61eae5e4429ccd9030994ab9f4507e83d50351878248f3fb022dd45fd6729"
         "881ab3c2186e8c59c1de23ad750c3562ad0b5e674667bedb4f93f44196b92f77",
         "453 589", ""},
        {Ls::TLinkMode::Known, Initiator.Agree(Responder.Public()), 64,
         "c70d7153b6609b4232522121a01d22cf563fd62bed32fdf79642a2806b83a4fe"
         "2c1e96a5be66525df3fa26c1fa4750ee17fec4cbdba07d2984e771d3466c1278",
         "097 161", ""},
        {Ls::TLinkMode::CodeLink, Ls::PairSalt(), 68,
         "597a7b5b935d666fbc202ddb81f851f55fbb2349dfaabd484be0b6c4cf6dad9f"
         "b2b99a4994a1d6812bc72e7dbfc669c43f3d1480e7a4e9bf24649d6678951677dc6d17a3",
         "186 685", "136 995"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        const Ls::TBytes material = Material(c.mode, c.second, c.length);
        EXPECT_EQ(Ls::Hex(material), c.material);
        EXPECT_EQ(Ls::RecoveryCode(material), c.recovery);
        EXPECT_EQ(Ls::PairCode(material), c.pair);
    }
    EXPECT_EQ(Ls::PairSalt(), Text("LarkspanPairingV1"));
}

TEST_F(GoldenLink, FirstFrameAndFirstSealedMessages) {
    // The frame has 70 bytes: four of magic, one for the version (01), one for the mode (02), then
    // the 32-byte hash of the long-term key and the 32-byte ephemeral key.
    EXPECT_EQ(Ls::Hex(Ls::FirstFrame(2, Ls::Sha256(Initiator.Public()), InitiatorEph.Public())),
              "4c5350430102300c9c9603b92a4b39ed3958bf9240114804db4fd373012c0ca4"
              "7432d63425ae7b4e909bbe7ffe44c465a220037d608ee35897d31ef972f07f74"
              "892cb0f73f13");

    const Ls::TBytes material =
        Material(Ls::TLinkMode::Known, Initiator.Agree(Responder.Public()), 64);
    // The first half seals what the initiator sends and the second half what the responder sends.
    // Swapping them would leave each end unable to open the other's messages.
    Ls::TGcmKey toResponder(Ls::TBytes(material.begin(), material.begin() + 32));
    Ls::TGcmKey toInitiator(Ls::TBytes(material.begin() + 32, material.begin() + 64));

    // The hello as this program writes it: key order, escaped "/", model "Linux".
    const Ls::TJson hello = {{"name", "Golden PC"},
                             {"key", Ls::Base64(Initiator.Public(), false)},
                             {"model", "Linux"},
                             {"port", 0}};
    const std::string helloText = Ls::JsonText(hello);
    // The slash in the Base64 key is written as \/, which is valid JSON but changes the sealed
    // bytes, so a peer must write it the same way to match this vector.
    EXPECT_EQ(helloText,
              R"({"name":"Golden PC","key":"hSDwCYkwp1R0i33ctD73Wg2\/Og0mOBr066SpjqqbTmo=",)"
              R"("model":"Linux","port":0})");

    struct TCase {
        Ls::TGcmKey& key;
        // Counts per direction. Both directions may start at 0 because each has its own key; under
        // one key a GCM counter must not repeat.
        std::uint64_t counter;
        std::uint8_t type;
        std::string payload;
        const char* sealed;
    } cases[] = {
        {toResponder, 0, Ls::MessageHello, helloText,
         "13b83535d8417df17687518c73e55396c6d4233d96558f356325eab7721e8b8f0a0e3d3bcf43a2a8"
         "9546ffc303fe5ba059afb4212a719ca020e3020e418dad44c3ae83467af6eaa6d2e8d0a0638675b1"
         "254afa8453c79218aeab557f9c58dfbb03a9c035d1bb64f1a34824e6af1ea2fa2453c191"},
        {toResponder, 1, Ls::MessageRequest, R"({"op":"bye"})",
         "c525202d3e0bc1b7dc57bd230b0f646e28a5a0318f03c1ca7422448870"},
        {toInitiator, 0, Ls::MessageAnswer, R"({"ok":true})",
         "13b00aff1d241346870df4e151103249a249471453ace32acb2473f3"},
    };
    for (TCase& c : cases) {
        SCOPED_TRACE(c.payload);
        // The type byte is sealed together with the payload. The 11 bytes of {"ok":true} become 12
        // with the type and 28 with the 16-byte GCM tag, or 56 hex digits.
        Ls::TBytes plain{c.type};
        plain.insert(plain.end(), c.payload.begin(), c.payload.end());
        Ls::TBytes sealed;
        ASSERT_TRUE(c.key.Seal(c.counter, plain.data(), plain.size(), sealed));
        EXPECT_EQ(Ls::Hex(sealed), c.sealed);
    }
}

TEST(GoldenPairing, AddressTokenAndParse) {
    const Ls::TX25519 computer(
        Unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    const Ls::TBytes secret(32, 0x33);
    EXPECT_EQ(Ls::PairingToken(secret), "de7531f1afc0c480");

    // The address uses URL-safe Base64 without padding: the key's slash becomes an underscore and
    // the final = is dropped. The name is percent-encoded UTF-8.
    const std::string address = "larkspan://pc?k=hSDwCYkwp1R0i33ctD73Wg2_Og0mOBr066SpjqqbTmo"
                                "&s=MzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzM&n=B%C3%BCro%20PC";
    Ls::TScannedAddress scanned;
    ASSERT_TRUE(Ls::ParsePairingAddress(address, scanned));
    EXPECT_EQ(scanned.key, computer.Public());
    EXPECT_EQ(scanned.secret, secret);
    EXPECT_EQ(scanned.name, "B\xC3\xBCro PC");

    // A fresh address has the same form: only the secret differs.
    const Ls::TPairingAddress made = Ls::MakePairingAddress(computer.Public(), "B\xC3\xBCro PC");
    const std::string prefix = "larkspan://pc?k=hSDwCYkwp1R0i33ctD73Wg2_Og0mOBr066SpjqqbTmo&s=";
    // Must hold before going on, since the offsets below are counted from the end of this prefix.
    ASSERT_EQ(made.address.substr(0, prefix.size()), prefix);
    // 32 bytes make 43 Base64 characters without padding, so the name starts right after them.
    EXPECT_EQ(made.address.substr(prefix.size() + 43), "&n=B%C3%BCro%20PC");
    EXPECT_EQ(made.address.substr(prefix.size(), 43), Ls::Base64(made.secret, true));
    EXPECT_EQ(made.token, Ls::PairingToken(made.secret));
}

} // namespace
} // namespace Ls::Test
