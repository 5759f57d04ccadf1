// Linking a computer by code (mode 3) and the QR address that links a phone.
//
//   PairStart:  -> "LSPC" 2 3 H(own key) C      C = SHA-256("LarkspanCommitV1" | E(own) | H(own key))
//               <- "LSPC" 1 0 H(peer key) E(peer)   (or a refusal: 1 busy, 2 version, 3 ...)
//               -> "LSPC" 2 3 H(own key) E(own)  the reveal, only now that E(peer) is fixed
//               material = HKDF(E x E, PairSalt, ...), 68 bytes; code = material[64..68)
//   (both users compare the code)
//   PairFinish: -> hello; <- welcome within 150 s in all, or the other user declined

#include "core/LsText.h"
#include "link/LsLink.h"
#include "link/LsResponder.h"

#include "crypto/LsJson.h"
#include <cctype>

namespace Ls {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string UrlDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out.push_back(char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

} // namespace

TLinkStatus TLink::PairStart(const TX25519& ownKey, std::string& code) {
    TBytes ephemeralSecret, material, sendKey, receiveKey;
    const auto wipe = WipeOnExit(ephemeralSecret, material, sendKey, receiveKey);
    const TBytes ownPublic = ownKey.Public();
    const TBytes ownHash = Sha256(ownPublic);
    FPairKey = std::make_unique<TX25519>();
    const TBytes ephemeralPublic = FPairKey->Public();
    if (ownPublic.size() != KeySize || ephemeralPublic.size() != KeySize) {
        LastError = "no key";
        return LinkFailed;
    }
    // The commitment goes first and the key only after the reply: a middleman
    // must pick its own key before it can know what code this side will show.
    TFirstFrame reply;
    if (const TLinkStatus status = SendFirstAndReadReply(
            ownHash, Commitment(ephemeralPublic, ownHash), TLinkMode::CodeLink, reply);
        status != LinkOk) {
        return status;
    }
    if (!WriteFirst(FirstFrame(std::uint8_t(TLinkMode::CodeLink), ownHash, ephemeralPublic))) {
        return LinkFailed;
    }
    // In the reply the hash and the ephemeral key are the responder's.
    FPeerHash = reply.initiatorHash;
    const TBytes& peerEphemeral = reply.initiatorEphemeral;
    ephemeralSecret = FPairKey->Agree(peerEphemeral);
    if (ephemeralSecret.empty()) {
        Fail("key agreement failed");
        return LinkFailed;
    }
    material = DeriveSession(ephemeralSecret, PairSalt(), TLinkMode::CodeLink, ephemeralPublic,
                             peerEphemeral, ownHash, FPeerHash, CodeSessionLength);
    if (material.size() != CodeSessionLength) {
        Fail("key agreement failed");
        return LinkFailed;
    }
    sendKey = Slice(material, InitiatorKeyAt, KeySize);
    receiveKey = Slice(material, ResponderKeyAt, KeySize);
    SetKeys(sendKey, receiveKey);
    code = PairCode(material);
    return LinkOk;
}

TLinkStatus TLink::PairFinish(const TX25519& ownKey, const std::string& ownName, TPhoneHello& out) {
    if (!SendHello(ownKey, ownName)) return LinkFailed;
    // The responder now asks its user, who needs time; but the whole wait is
    // one bound, however the welcome's bytes are spaced, or a peer that
    // trickles them would keep this side waiting (and a middleman's window
    // open) without end.
    SetTimeout(FTiming.PairWaitMs);
    SetDeadline(FTiming.PairWaitMs);
    TPhoneHello welcome;
    if (const TLinkStatus status =
            ReceiveWelcome(FPeerHash, "Computer", "declined", "key mismatch", welcome);
        status != LinkOk) {
        return status;
    }
    SetDeadline(0);
    SetTimeout(FTiming.SocketTimeoutMs);
    // Only a phone asks for a recovery; a computer linking by code has none.
    welcome.recovery = welcome.recoveryFolder = false;
    out = std::move(welcome);
    return LinkOk;
}

std::string PairingToken(const TBytes& secret) {
    const TBytes digest = Sha256(secret);
    if (digest.size() < PairTokenBytes) return {};
    return Hex(digest.data(), PairTokenBytes);
}

TPairingAddress MakePairingAddress(const TBytes& publicKey, std::string_view name) {
    TPairingAddress out;
    if (publicKey.size() != KeySize) return out;
    out.secret = Random(PairSecretSize);
    if (out.secret.size() != PairSecretSize) return {};
    out.token = PairingToken(out.secret);
    out.address = std::string(PairingScheme) + Base64(publicKey, true) +
                  "&s=" + Base64(out.secret, true) + "&n=" + UrlEncode(name);
    return out;
}

bool ParsePairingAddress(std::string_view address, TScannedAddress& out) {
    if (address.substr(0, PairingScheme.size()) != PairingScheme) return false;
    // The query after "larkspan://pc?": k=..&s=..&n=..
    std::string_view query = address.substr(PairingScheme.size() - 2);
    TScannedAddress scanned;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        const std::size_t eq = part.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = part.substr(0, eq), value = part.substr(eq + 1);
        if (key == "k") {
            scanned.key = Unbase64(value);
        } else if (key == "s") {
            scanned.secret = Unbase64(value);
        } else if (key == "n") {
            scanned.name = UrlDecode(value);
        }
    }
    if (scanned.key.size() != KeySize || scanned.secret.size() != PairSecretSize) return false;
    out = std::move(scanned);
    return true;
}

} // namespace Ls
