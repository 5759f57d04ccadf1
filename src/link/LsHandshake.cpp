// The initiator's handshake, written as its transcript:
//
//   -> "LSPC" 1 mode H(own key) E(own)                       (plain, 70 bytes)
//   <- "LSPC" 1 code H(peer key) E(peer)                     (plain, 70 bytes)
//      material = HKDF(E x E, second secret, label|mode|E_i|E_r|H_i|H_r)
//      send key = material[0..32), receive key = material[32..64)
//   -> hello   {"name", "key", "model", "port"}              (sealed, type 1)
//   <- welcome {"name", "key", "model", "app", "port", ...}  (sealed, type 2)
//
// Mode 2 binds the session with the agreement of both long-term keys, mode 1
// with the QR secret, mode 3 (LsPairing.cpp) with the fixed pairing salt; mode
// 3's first frame says version 2 and carries a commitment in place of E.

#include "core/LsText.h"
#include "link/LsLink.h"
#include "link/LsResponder.h"

#include "crypto/LsJson.h"
#include <cstdio>

namespace Ls {

namespace {

std::uint32_t BigEndian32(const std::uint8_t* p) {
    // Most significant byte first: 00 12 D6 87 reads as 1234567. Each byte is widened before its
    // shift, so a top byte of 0x80 or more does not shift into a sign bit.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

} // namespace

// The info string joins its parts without separators or lengths, so their order and fixed sizes
// are what keep it unambiguous: 14 label bytes, 1 mode byte and four 32-byte values, 143 in all.
// If the two ends differ in any of them, their keys differ, and the first sealed message fails to
// open.
TBytes DeriveSession(const TBytes& ephemeralSecret, const TBytes& secondSecret, TLinkMode mode,
                     const TBytes& initiatorEphemeral, const TBytes& responderEphemeral,
                     const TBytes& initiatorHash, const TBytes& responderHash, std::size_t length) {
    TBytes info(SessionLabel.begin(), SessionLabel.end());
    info.push_back(std::uint8_t(mode));
    for (const TBytes* part :
         {&initiatorEphemeral, &responderEphemeral, &initiatorHash, &responderHash}) {
        info.insert(info.end(), part->begin(), part->end());
    }
    return Hkdf(ephemeralSecret, secondSecret, info, length);
}

std::string ShortCode(std::uint32_t n) {
    // Keeps the last six decimal digits: 1234567 becomes 234567 and prints as "234 567", while 42
    // prints as "000 042".
    const unsigned value = n % 1000000u;
    char text[16];
    std::snprintf(text, sizeof text, "%03u %03u", value / 1000u, value % 1000u);
    return text;
}

TBytes PairSalt() { return TBytes(PairSaltText.begin(), PairSaltText.end()); }

std::string PairCode(const TBytes& material) {
    // The code is read from bytes 64 to 67, past both session keys, so showing it reveals no key
    // byte. The 64-byte material of modes 1 and 2 has no such bytes and gives an empty code.
    if (material.size() < CodeSessionLength) return {};
    return ShortCode(BigEndian32(material.data() + SessionLength));
}

std::string RecoveryCode(const TBytes& material) {
    // Only the first 64 bytes count, so 68-byte material gives the same code as its key part
    // alone.
    TBytes input(material.begin(), material.begin() + std::min(material.size(), SessionLength));
    TBytes digest;
    // The guard is set up before the digest exists, so the early return below is covered too.
    const auto wipe = WipeOnExit(input, digest);
    input.insert(input.end(), RecoveryLabel.begin(), RecoveryLabel.end());
    digest = Sha256(input);
    if (digest.size() < 4) return {};
    return ShortCode(BigEndian32(digest.data()));
}

bool TLink::SendHello(const TX25519& ownKey, const std::string& ownName) {
    TJson hello = TJson::object();
    hello["name"] = ownName;
    hello["key"] = Base64(ownKey.Public(), false);
    hello["model"] = std::string(HelloModel);
    hello["port"] = FTiming.OwnPort.Get();
    return SendJson(MessageHello, std::move(hello));
}

bool ParseWelcome(const TBytes& payload, std::string_view defaultName, TPhoneHello& out) {
    const std::optional<TJson> parsed = JsonParsePeer(FromUtf8(payload));
    if (!parsed || !parsed->is_object()) return false;
    const TJson& welcome = *parsed;
    TPhoneHello hello;
    hello.key = Unbase64(JsonStr(&welcome, "key"));
    if (hello.key.size() != KeySize) return false;
    hello.name = JsonStr(&welcome, "name", std::string(defaultName));
    hello.model = JsonStr(&welcome, "model");
    hello.app = JsonStr(&welcome, "app");
    hello.port = std::int32_t(JsonInt(&welcome, "port", 0));
    hello.recovery = JsonBool(&welcome, "recovery");
    hello.recoveryFolder = JsonStr(&welcome, "recoveryTarget") == "folder";
    // Filled last, from a local, so that a rejected welcome cannot leave a half-written result.
    out = std::move(hello);
    return true;
}

// Shared by Handshake and PairFinish: the welcome must arrive and carry the
// key whose hash the reply frame announced.
TLinkStatus TLink::ReceiveWelcome(const TBytes& peerHash, std::string_view defaultName,
                                  const char* missingWord, const char* mismatchWord,
                                  TPhoneHello& out) {
    std::uint8_t type = 0;
    TBytes payload;
    // A receive that failed has already closed the link with its own word; missingWord replaces
    // it, so a welcome that would not decrypt is also reported as missing.
    if (!ReceiveMessage(type, payload, IdentityMessageLargest) || type != MessageWelcome) {
        Fail(missingWord);
        return LinkFailed;
    }
    TPhoneHello welcome;
    // Ties the key in the sealed welcome to the hash from the plain reply, which also went into
    // the session keys.
    if (!ParseWelcome(payload, defaultName, welcome) || Sha256(welcome.key) != peerHash) {
        Fail(mismatchWord);
        return LinkFailed;
    }
    out = std::move(welcome);
    return LinkOk;
}

// Steps shared by Handshake and PairStart: send the first frame, read the
// reply and judge it. LinkOk with the reply, a refusal code, or LinkFailed.
TLinkStatus TLink::SendFirstAndReadReply(const TBytes& ownHash, const TBytes& ephemeral,
                                         TLinkMode mode, TFirstFrame& reply) {
    if (!WriteFirst(FirstFrame(std::uint8_t(mode), ownHash, ephemeral))) return LinkFailed;
    TBytes frame;
    if (!ReceiveFrame(frame, FirstFrameLargest)) return LinkFailed;
    if (!ParseFirstFrame(frame, reply)) {
        Fail("not Larkspan");
        return LinkFailed;
    }
    // In a reply this byte is the reply code: 3 comes back as LinkForgotten, while an unknown 9
    // becomes LinkFailed.
    if (reply.mode != LinkOk) {
        Close();
        return IsReplyCode(reply.mode) ? TLinkStatus(reply.mode) : LinkFailed;
    }
    return LinkOk;
}

TLinkStatus TLink::Handshake(const TX25519& ownKey, const std::string& ownName, TLinkMode mode,
                             const TBytes& qrSecret, const TBytes& knownKey, TPhoneHello& out) {
    TBytes ephemeralSecret, secondSecret, material, sendKey, receiveKey;
    const auto wipe = WipeOnExit(ephemeralSecret, secondSecret, material, sendKey, receiveKey);
    const TBytes ownPublic = ownKey.Public();
    const TBytes ownHash = Sha256(ownPublic);
    const TX25519 ephemeral;
    const TBytes ephemeralPublic = ephemeral.Public();
    // Checked before anything is sent, so the link is left open here, unlike in the failures
    // below.
    if (ownPublic.size() != KeySize || ephemeralPublic.size() != KeySize) {
        LastError = "no key";
        return LinkFailed;
    }
    TFirstFrame reply;
    if (const TLinkStatus status = SendFirstAndReadReply(ownHash, ephemeralPublic, mode, reply);
        status != LinkOk) {
        return status;
    }
    // In the reply the hash and the ephemeral key are the responder's.
    const TBytes& peerHash = reply.initiatorHash;
    const TBytes& peerEphemeral = reply.initiatorEphemeral;

    if (mode == TLinkMode::Known) {
        // Compared before the hello goes out, so another device never receives this computer's
        // name or key.
        if (Sha256(knownKey) != peerHash) {
            Fail("another iPhone");
            return LinkOtherDevice;
        }
        secondSecret = ownKey.Agree(knownKey);
    } else if (mode == TLinkMode::QrLink) {
        secondSecret = qrSecret;
    } else {
        secondSecret = ownKey.Agree(knownKey);
    }
    ephemeralSecret = ephemeral.Agree(peerEphemeral);
    // An empty secret stops the handshake before any key is derived from it.
    if (ephemeralSecret.empty() || secondSecret.empty()) {
        Fail("key agreement failed");
        return LinkFailed;
    }
    material = DeriveSession(ephemeralSecret, secondSecret, mode, ephemeralPublic, peerEphemeral,
                             ownHash, peerHash, SessionLength);
    if (material.size() != SessionLength) {
        Fail("key agreement failed");
        return LinkFailed;
    }
    sendKey = Slice(material, InitiatorKeyAt, KeySize);
    receiveKey = Slice(material, ResponderKeyAt, KeySize);
    // Both counters restart at zero here, so this must come before the hello, the first sealed
    // message.
    SetKeys(sendKey, receiveKey);
    const std::string recoveryCode = RecoveryCode(material);

    if (!SendHello(ownKey, ownName)) return LinkFailed;
    TPhoneHello welcome;
    // The first proof that the responder derived the same keys: with a different second secret its
    // welcome does not open, and the result is "no welcome".
    if (const TLinkStatus status =
            ReceiveWelcome(peerHash, "iPhone", "no welcome", "phone key mismatch", welcome);
        status != LinkOk) {
        return status;
    }
    if (mode == TLinkMode::Known && welcome.key != knownKey) {
        Fail("phone key mismatch");
        return LinkFailed;
    }
    out = std::move(welcome);
    // Set after the move, which would otherwise overwrite it with the empty code of the parsed
    // welcome.
    out.recoveryCode = recoveryCode;
    return LinkOk;
}

} // namespace Ls
