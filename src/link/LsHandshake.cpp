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
// with the QR secret, mode 3 (LsPairing.cpp) with the fixed pairing salt.

#include "core/LsText.h"
#include "link/LsLink.h"
#include "link/LsResponder.h"

#include "crypto/LsJson.h"
#include <cstdio>

namespace Ls {

namespace {

std::uint32_t BigEndian32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

} // namespace

TBytes DeriveSession(const TBytes& ephemeralSecret, const TBytes& secondSecret, TLinkMode mode,
                     const TBytes& initiatorEphemeral, const TBytes& responderEphemeral,
                     const TBytes& initiatorHash, const TBytes& responderHash, std::size_t length) {
    TBytes info(SessionLabel.begin(), SessionLabel.end());
    info.push_back(std::uint8_t(mode));
    for (const TBytes* part :
         {&initiatorEphemeral, &responderEphemeral, &initiatorHash, &responderHash})
        info.insert(info.end(), part->begin(), part->end());
    return Hkdf(ephemeralSecret, secondSecret, info, length);
}

std::string ShortCode(std::uint32_t n) {
    const unsigned value = n % 1000000u;
    char text[16];
    std::snprintf(text, sizeof text, "%03u %03u", value / 1000u, value % 1000u);
    return text;
}

TBytes PairSalt() { return TBytes(PairSaltText.begin(), PairSaltText.end()); }

std::string PairCode(const TBytes& material) {
    if (material.size() < CodeSessionLength) return {};
    return ShortCode(BigEndian32(material.data() + SessionLength));
}

std::string RecoveryCode(const TBytes& material) {
    TBytes input(material.begin(), material.begin() + std::min(material.size(), SessionLength));
    input.insert(input.end(), RecoveryLabel.begin(), RecoveryLabel.end());
    const TBytes digest = Sha256(input);
    Wipe(input);
    if (digest.size() < 4) return {};
    return ShortCode(BigEndian32(digest.data()));
}

bool TLink::SendHello(const TX25519& ownKey, const std::string& ownName) {
    TJson hello = TJson::object();
    hello["name"] = ownName;
    hello["key"] = Base64(ownKey.Public(), false);
    hello["model"] = std::string(HelloModel);
    hello["port"] = ServerPort();
    return SendJson(MessageHello, std::move(hello));
}

// Steps shared by Handshake and PairStart: send the first frame, read the
// reply and judge it. 0 with the reply, 1-4 refused, -1 failed.
int TLink::SendFirstAndReadReply(const TBytes& ownHash, const TBytes& ephemeral, TLinkMode mode,
                                 TBytes& reply) {
    if (!WriteFirst(FirstFrame(std::uint8_t(mode), ownHash, ephemeral))) return -1;
    if (!ReceiveFrame(reply, FirstFrameLargest)) return -1;
    if (reply.size() != FirstFrameSize ||
        !std::equal(ProtocolMagic.begin(), ProtocolMagic.end(), reply.begin())) {
        Fail("not Larkspan");
        return -1;
    }
    const int code = reply[5];
    if (code != ReplyAccepted) {
        Close();
        return code >= ReplyBusy && code <= ReplyLocked ? code : -1;
    }
    return 0;
}

int TLink::Handshake(const TX25519& ownKey, const std::string& ownName, TLinkMode mode,
                     const TBytes& qrSecret, const TBytes& knownKey, TPhoneHello& out) {
    const TBytes ownPublic = ownKey.Public();
    const TBytes ownHash = Sha256(ownPublic);
    const TX25519 ephemeral;
    const TBytes ephemeralPublic = ephemeral.Public();
    if (ownPublic.size() != KeySize || ephemeralPublic.size() != KeySize) {
        LastError = "no key";
        return -1;
    }
    TBytes reply;
    if (const int status = SendFirstAndReadReply(ownHash, ephemeralPublic, mode, reply);
        status != 0)
        return status;
    const TBytes peerHash = Slice(reply, 6, 32);
    const TBytes peerEphemeral = Slice(reply, 38, 32);

    TBytes secondSecret;
    if (mode == TLinkMode::Known) {
        if (Sha256(knownKey) != peerHash) {
            Fail("another iPhone");
            return -2;
        }
        secondSecret = ownKey.Agree(knownKey);
    } else if (mode == TLinkMode::QrLink) {
        secondSecret = qrSecret;
    } else {
        secondSecret = ownKey.Agree(knownKey);
    }
    TBytes ephemeralSecret = ephemeral.Agree(peerEphemeral);
    if (ephemeralSecret.empty() || secondSecret.empty()) {
        Wipe(ephemeralSecret);
        Wipe(secondSecret);
        Fail("key agreement failed");
        return -1;
    }
    TBytes material = DeriveSession(ephemeralSecret, secondSecret, mode, ephemeralPublic,
                                    peerEphemeral, ownHash, peerHash, SessionLength);
    Wipe(ephemeralSecret);
    Wipe(secondSecret);
    if (material.size() != SessionLength) {
        Fail("key agreement failed");
        return -1;
    }
    SetKeys(Slice(material, 0, 32), Slice(material, 32, 32));
    const std::string recoveryCode = RecoveryCode(material);
    Wipe(material);

    if (!SendHello(ownKey, ownName)) return -1;
    std::uint8_t type = 0;
    TBytes payload;
    if (!ReceiveMessage(type, payload, IdentityMessageLargest) || type != MessageWelcome) {
        Fail("no welcome");
        return -1;
    }
    const std::optional<TJson> parsed = JsonParsePeer(FromUtf8(payload));
    const TJson welcome = parsed && parsed->is_object() ? *parsed : TJson::object();
    const TBytes peerKey = Unbase64(JsonStr(&welcome, "key"));
    if (peerKey.size() != KeySize || Sha256(peerKey) != peerHash ||
        (mode == TLinkMode::Known && peerKey != knownKey)) {
        Fail("phone key mismatch");
        return -1;
    }
    out.key = peerKey;
    out.name = JsonStr(&welcome, "name", "iPhone");
    out.model = JsonStr(&welcome, "model");
    out.app = JsonStr(&welcome, "app");
    out.port = std::int32_t(JsonInt(&welcome, "port", 0));
    out.recovery = JsonBool(&welcome, "recovery");
    out.recoveryFolder = JsonStr(&welcome, "recoveryTarget") == "folder";
    out.recoveryCode = recoveryCode;
    return 0;
}

} // namespace Ls
