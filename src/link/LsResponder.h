#pragma once
// The responder's side of the handshake, for every accepting end (the peer
// server, the phone simulator). The caller decides whom it accepts; these
// functions do the bytes:
//
//   ReceiveFirst   <- "LSPC" 1 mode H(initiator key) E(initiator)
//                     (mode 3: "LSPC" 2 3, and the commitment to E(initiator)
//                     in its place; SpeaksForm tells whether to go on)
//   Refuse         -> "LSPC" 1 code 0^64            (and the caller ends)
//   Accept         -> "LSPC" 1 0 H(own key) E(own)
//                  <- mode 3 only: "LSPC" 2 3 H(initiator key) E(initiator), the reveal
//                     keys installed (mirror roles)
//   ReceiveHello   <- {1: "name", "key", "model", "port"}
//   SendJson(MessageWelcome, ...)  -> {2: "name", "key", "model", "app", "port", ...}

#include <cstdint>
#include <string>

#include "link/LsLink.h"

namespace Ls {

// A parsed first frame. The reply frame has the same layout and is parsed
// the same way: there the mode byte is the reply code and the hash and the
// ephemeral key are the responder's.
struct TFirstFrame {
    std::uint8_t version = 0;
    std::uint8_t mode = 0; // raw byte: may be any value
    TBytes initiatorHash;  // SHA-256 of the initiator's long-term public key
    // Mode 3: the commitment until Accept has checked the reveal, then the key.
    TBytes initiatorEphemeral;
};

// Mode 3's commitment: SHA-256(CommitLabel | ephemeral public key | identity hash).
[[nodiscard]] TBytes Commitment(const TBytes& ephemeral, const TBytes& identityHash);

// The version byte a first frame of this mode carries: CodeLinkVersion for
// mode 3 (the committed form), ProtocolVersion for every other mode.
[[nodiscard]] std::uint8_t FormVersion(std::uint8_t mode);
// Whether this program speaks the form of that first frame: its version is
// its mode's. A responder answers any other with code 2 (protocol version),
// an earlier mode 3 in version 1 included.
[[nodiscard]] bool SpeaksForm(const TFirstFrame& first);

// The 70-byte frames, with any mode or code byte (tests send invalid ones).
// A first frame carries its mode's version; replies and refusals version 1.
[[nodiscard]] TBytes FirstFrame(std::uint8_t mode, const TBytes& ownHash, const TBytes& ephemeral);
[[nodiscard]] TBytes ReplyFrame(std::uint8_t code, const TBytes& ownHash, const TBytes& ephemeral);
[[nodiscard]] TBytes RefusalFrame(std::uint8_t code);
// False unless 70 bytes beginning with "LSPC" (version and mode are not judged).
[[nodiscard]] bool ParseFirstFrame(const TBytes& frame, TFirstFrame& out);

// Reads and parses the first frame. False (link closed, nothing sent) when it
// does not arrive or is not a Larkspan frame: such a caller gets no answer.
[[nodiscard]] bool ReceiveFirst(TLink& link, TFirstFrame& out);
// Sends a refusal frame with that reply code (1-4) and closes the link.
void Refuse(TLink& link, TLinkStatus code);

// What an accepted handshake derived.
struct TAccepted {
    std::string pairCode;     // mode 3 only
    std::string recoveryCode; // every mode
};
// Replies with code 0, own hash and a fresh ephemeral key, derives the session
// (68 bytes in mode 3, 64 otherwise) and installs the keys in responder roles.
// The second secret is the caller's: mode 2 the agreement of the two long-term
// keys, mode 1 the QR secret, mode 3 PairSalt(). False when the reply cannot
// be sent or an agreement fails (LastError says which; link closed).
// Mode 3 reads the initiator's reveal after the reply and ends the attempt
// ("bad reveal") unless it matches the commitment; `first` then carries the
// revealed key.
[[nodiscard]] bool Accept(TLink& link, TFirstFrame& first, const TX25519& ownKey,
                          const TBytes& secondSecret, TAccepted& out);

// The initiator's hello.
struct TPeerHello {
    TBytes key;        // 32 bytes, hashes to the first frame's hash
    std::string name;  // "Computer" when missing
    std::string model; // empty when missing
    std::int32_t port = 0;
};
// Receives the hello (type 1) and checks its key against the first frame's
// hash and, when knownKey is not empty, against that stored key. False when
// any check fails (the link is closed; the caller ends without answering).
[[nodiscard]] bool ReceiveHello(TLink& link, const TFirstFrame& first, const TBytes& knownKey,
                                TPeerHello& out);

// The lower-case hex identity of a device: SHA-256 of its public key.
[[nodiscard]] std::string DeviceId(const TBytes& publicKey);

} // namespace Ls
