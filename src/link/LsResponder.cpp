// The responder's half of the handshake (see LsResponder.h for the transcript).

#include "link/LsResponder.h"

#include "core/LsText.h"
#include "crypto/LsJson.h"

namespace Ls {

namespace {

// Lays out magic, version, mode or code, hash and key. Short or empty fields are filled with zeros
// and long ones cut, so the frame's length is the same in every case.
TBytes Frame70(std::uint8_t version, std::uint8_t modeOrCode, const TBytes& hash,
               const TBytes& ephemeral) {
    TBytes frame(ProtocolMagic.begin(), ProtocolMagic.end());
    frame.push_back(version);
    frame.push_back(modeOrCode);
    TBytes h = hash, e = ephemeral;
    h.resize(KeySize, 0);
    e.resize(KeySize, 0);
    frame.insert(frame.end(), h.begin(), h.end());
    frame.insert(frame.end(), e.begin(), e.end());
    return frame;
}

} // namespace

// Linking by code has a version of its own; the other modes share ProtocolVersion.
std::uint8_t FormVersion(std::uint8_t mode) {
    return mode == std::uint8_t(TLinkMode::CodeLink) ? CodeLinkVersion : ProtocolVersion;
}

bool SpeaksForm(const TFirstFrame& first) { return first.version == FormVersion(first.mode); }

TBytes FirstFrame(std::uint8_t mode, const TBytes& ownHash, const TBytes& ephemeral) {
    return Frame70(FormVersion(mode), mode, ownHash, ephemeral);
}

// Carries ProtocolVersion whatever the mode, unlike FirstFrame, which picks the version by mode.
TBytes ReplyFrame(std::uint8_t code, const TBytes& ownHash, const TBytes& ephemeral) {
    return Frame70(ProtocolVersion, code, ownHash, ephemeral);
}

// The empty hash and key become zeros in Frame70, so a refusal is as long as a normal reply and
// can be read the same way.
TBytes RefusalFrame(std::uint8_t code) { return Frame70(ProtocolVersion, code, {}, {}); }

// Checks only the length and the magic; whether version and mode fit together is for SpeaksForm.
// The length is tested first, so that the comparison cannot run past a short frame. On false, out
// is untouched.
bool ParseFirstFrame(const TBytes& frame, TFirstFrame& out) {
    if (frame.size() != FirstFrameSize ||
        !std::equal(ProtocolMagic.begin(), ProtocolMagic.end(), frame.begin())) {
        return false;
    }
    out.version = frame[FrameVersionAt];
    out.mode = frame[FrameModeAt];
    out.initiatorHash = Slice(frame, FrameHashAt, KeySize);
    out.initiatorEphemeral = Slice(frame, FrameEphemeralAt, KeySize);
    return true;
}

bool ReceiveFirst(TLink& link, TFirstFrame& out) {
    TBytes frame;
    if (!link.ReadFirst(frame)) return false;
    if (!ParseFirstFrame(frame, out)) {
        link.Close();
        return false;
    }
    return true;
}

// The link is closed even when the refusal could not be written.
void Refuse(TLink& link, TLinkStatus code) {
    (void)link.WriteFirst(RefusalFrame(std::uint8_t(code)));
    link.Close();
}

// Both sides must join label, key and hash in this order: PairStart sends the result and
// ReceiveReveal computes it again from the revealed key.
TBytes Commitment(const TBytes& ephemeral, const TBytes& identityHash) {
    TBytes input(CommitLabel.begin(), CommitLabel.end());
    input.insert(input.end(), ephemeral.begin(), ephemeral.end());
    input.insert(input.end(), identityHash.begin(), identityHash.end());
    return Sha256(input);
}

namespace {

// Mode 3, after the reply: the reveal must be the first frame with the key
// whose commitment the first frame carried.
bool ReceiveReveal(TLink& link, TFirstFrame& first) {
    TBytes frame;
    if (!link.ReadFirst(frame)) return false;
    TFirstFrame reveal;
    if (!ParseFirstFrame(frame, reveal) || reveal.version != first.version ||
        reveal.mode != first.mode || reveal.initiatorHash != first.initiatorHash ||
        Commitment(reveal.initiatorEphemeral, reveal.initiatorHash) != first.initiatorEphemeral) {
        link.LastError = "bad reveal";
        link.Close();
        return false;
    }
    // Until here this field held the commitment. Accept needs the real key in it for the key
    // agreement and the derivation.
    first.initiatorEphemeral = reveal.initiatorEphemeral;
    return true;
}

} // namespace

// Replies with a fresh ephemeral key, derives the session from both secrets and sets the link's
// keys. In mode 3 it also changes first. The codes in out are set only on success.
bool Accept(TLink& link, TFirstFrame& first, const TX25519& ownKey, const TBytes& secondSecret,
            TAccepted& out) {
    TBytes ephemeralSecret, material, sendKey, receiveKey;
    // Declared after the buffers, so it runs before they are destroyed, on every return path.
    const auto wipe = WipeOnExit(ephemeralSecret, material, sendKey, receiveKey);
    const TBytes ownHash = Sha256(ownKey.Public());
    const TX25519 ephemeral;
    const TBytes ephemeralPublic = ephemeral.Public();
    if (ownHash.size() != KeySize || ephemeralPublic.size() != KeySize) {
        link.LastError = "no key";
        link.Close();
        return false;
    }
    if (!link.WriteFirst(ReplyFrame(LinkOk, ownHash, ephemeralPublic))) return false;
    const auto mode = TLinkMode(first.mode);
    // Must follow the reply: the initiator reveals its key only after reading it, so waiting for
    // the reveal first would leave both sides waiting.
    if (mode == TLinkMode::CodeLink && !ReceiveReveal(link, first)) return false;
    ephemeralSecret = ephemeral.Agree(first.initiatorEphemeral);
    // An empty second secret is refused too, so no session rests on the ephemeral keys alone.
    if (ephemeralSecret.empty() || secondSecret.empty()) {
        link.LastError = "key agreement failed";
        link.Close();
        return false;
    }
    const std::size_t length = mode == TLinkMode::CodeLink ? CodeSessionLength : SessionLength;
    // The initiator's key and hash come before the responder's, as in PairStart; another order
    // would give the two sides different keys.
    material = DeriveSession(ephemeralSecret, secondSecret, mode, first.initiatorEphemeral,
                             ephemeralPublic, first.initiatorHash, ownHash, length);
    if (material.size() != length) {
        link.LastError = "key agreement failed";
        link.Close();
        return false;
    }
    // Mirror roles: the responder sends with the initiator's receive key.
    sendKey = Slice(material, ResponderKeyAt, KeySize);
    receiveKey = Slice(material, InitiatorKeyAt, KeySize);
    link.SetKeys(sendKey, receiveKey);
    out.pairCode = PairCode(material);
    out.recoveryCode = RecoveryCode(material);
    return true;
}

// The key in the hello must have the hash that the first frame announced, which ties the identity
// to this handshake. A non-empty knownKey must match as well; an empty one accepts any key with
// that hash.
bool ReceiveHello(TLink& link, const TFirstFrame& first, const TBytes& knownKey, TPeerHello& out) {
    std::uint8_t type = 0;
    const TJsonPtr hello = link.ReceiveJson(type, IdentityMessageLargest);
    if (!hello || type != MessageHello) {
        link.Close();
        return false;
    }
    const TBytes key = Unbase64(JsonStr(hello.get(), "key"));
    if (key.size() != KeySize || Sha256(key) != first.initiatorHash ||
        (!knownKey.empty() && key != knownKey)) {
        link.Close();
        return false;
    }
    out.key = key;
    // Filled only after the key checks. A missing name becomes "Computer" and a missing port 0.
    out.name = JsonStr(hello.get(), "name", "Computer");
    out.model = JsonStr(hello.get(), "model");
    out.port = std::int32_t(JsonInt(hello.get(), "port", 0));
    return true;
}

std::string DeviceId(const TBytes& publicKey) { return Hex(Sha256(publicKey)); }

} // namespace Ls
