#pragma once
// Every wire size, limit, label and time-out of the link protocol. Both ends
// of a link (this program, its peer server, the phone app) must agree on the
// protocol values byte for byte.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace Ls {

// Frames: a 4-byte big-endian length, then the body.
inline constexpr std::size_t FrameHeaderSize = 4;
inline constexpr std::size_t FirstFrameSize = 70;       // handshake first and reply frames
inline constexpr std::size_t FirstFrameLargest = 128;   // largest plain frame accepted
inline constexpr std::size_t MessageLargest = 67108864; // 64 MiB, largest sealed body accepted
// The hello and the welcome come before anyone has agreed to anything, in
// mode 3 from any stranger: their sealed body is held to this.
inline constexpr std::size_t IdentityMessageLargest = 4096;
inline constexpr std::size_t SocketChunk = 1048576;  // at most this much per send/recv call
inline constexpr std::size_t DataPartSize = 1048576; // file bytes per data part we send
// A frame buffer that one large message (a listing) grew past this is given
// back after it; file parts never need as much, so transfers keep theirs.
inline constexpr std::size_t BufferKeptLargest = 4 * DataPartSize;
// Messages from this size are sealed ahead and opened as they arrive on a
// thread beside the link's (TLinkCipher); below it a hand-over costs more
// than it saves. Such a message is received CipherPiece bytes at a time at
// most, and the thread takes what has arrived in pieces of at least
// CipherPieceLeast bytes.
inline constexpr std::size_t CipherFrom = 256 * 1024;
inline constexpr std::size_t CipherPiece = 128 * 1024;
inline constexpr std::size_t CipherPieceLeast = 64 * 1024;

// The handshake frame. Modes 1 and 2 and every reply frame say version 1;
// the committed form of mode 3 (below) has a version of its own, so that a
// peer of an earlier mode 3 is told "protocol version" before any code is
// shown, rather than failing later as if the other user had declined.
inline constexpr std::string_view ProtocolMagic = "LSPC";
inline constexpr std::uint8_t ProtocolVersion = 1;
inline constexpr std::uint8_t CodeLinkVersion = 2;
inline constexpr std::size_t KeySize = 32;
inline constexpr std::size_t SessionLength = 64;     // modes 1 and 2
inline constexpr std::size_t CodeSessionLength = 68; // mode 3: four more bytes for the pair code
// Offsets in the 70-byte first and reply frames: "LSPC", version, mode (in a
// reply: the reply code), the 32-byte key hash, the 32-byte ephemeral key.
inline constexpr std::size_t FrameVersionAt = 4;
inline constexpr std::size_t FrameModeAt = 5;
inline constexpr std::size_t FrameHashAt = 6;
inline constexpr std::size_t FrameEphemeralAt = FrameHashAt + KeySize;
static_assert(FrameEphemeralAt + KeySize == FirstFrameSize);
// Session material: the initiator's send key, then the responder's.
inline constexpr std::size_t InitiatorKeyAt = 0;
inline constexpr std::size_t ResponderKeyAt = KeySize;

// Fixed labels of the key schedule; every peer uses exactly these bytes.
inline constexpr std::string_view SessionLabel = "LarkspanLinkV1";      // 14 bytes
inline constexpr std::string_view PairSaltText = "LarkspanPairingV1";   // 17 bytes
inline constexpr std::string_view RecoveryLabel = "LarkspanRecoveryV1"; // 18 bytes
static_assert(SessionLabel.size() == 14 && PairSaltText.size() == 17 && RecoveryLabel.size() == 18);

// Mode 3 commits before it reveals, so that neither side can choose its
// ephemeral key after seeing the other's (a middleman could otherwise grind
// keys until both screens show the same six digits):
//   first frame  "LSPC" 2 3 H_i C     C = SHA-256(CommitLabel | E_i | H_i)
//   reply        "LSPC" 1 0 H_r E_r
//   reveal       "LSPC" 2 3 H_i E_i   (plain, 70 bytes, sent after the reply)
// The responder ends the attempt unless the reveal hashes to C with the same
// H_i. Modes 1 and 2 have no commitment and no reveal.
inline constexpr std::string_view CommitLabel = "LarkspanCommitV1"; // 16 bytes
static_assert(CommitLabel.size() == 16);

// Message types (the first plaintext byte of a sealed message).
inline constexpr std::uint8_t MessageHello = 1;
inline constexpr std::uint8_t MessageWelcome = 2;
inline constexpr std::uint8_t MessageRequest = 3;
inline constexpr std::uint8_t MessageAnswer = 4;
inline constexpr std::uint8_t MessageData = 5;
inline constexpr std::uint8_t MessageEnd = 6;

// The outcome of reaching a device, and on the wire the responder's reply
// code: 0 and 1-4 are the byte in the reply frame, the negative values never
// travel.
enum TLinkStatus : std::int32_t {
    LinkNotFound = -3,    // no answer anywhere, none found on the network
    LinkOtherDevice = -2, // a device answered but holds another key
    LinkFailed = -1,      // connection or protocol failure (the link's LastError says which)
    LinkOk = 0,           // accepted and keyed
    LinkBusy = 1,         // busy with another computer
    LinkOutdated = 2,     // protocol versions differ
    LinkForgotten = 3,    // the device does not know (or no longer knows) this computer
    LinkLocked = 4,       // locked with a passcode or by another user
};
// True for the codes a responder may put in its reply.
[[nodiscard]] constexpr bool IsReplyCode(int code) { return code >= LinkOk && code <= LinkLocked; }

// What this computer calls itself in hello messages.
inline constexpr std::string_view HelloModel = "Linux";

// The pairing address shown to phones as a QR code.
inline constexpr std::string_view PairingScheme = "larkspan://pc?k=";
inline constexpr std::size_t PairSecretSize = 32;
inline constexpr std::size_t PairTokenBytes = 8;

// Designed time-outs.
inline constexpr int SocketTimeoutMs = 60000;
inline constexpr int PairWaitMs = 150000;

// The port on which this program's own peer server listens, 0 while it does
// not. The server holds one and publishes its port there; the links that
// speak for the same program get copies, which share the value: their hello
// carries it and IsSelf compares with it. An empty one (a link of no
// server, as in most tests) reads 0. Every server has its own, so two
// servers in one process never see each other's port.
class TOwnPort {
public:
    [[nodiscard]] static TOwnPort Make() {
        TOwnPort made;
        made.FPort = std::make_shared<std::atomic<int>>(0);
        return made;
    }
    [[nodiscard]] int Get() const { return FPort ? FPort->load() : 0; }
    void Set(int port) {
        if (FPort) FPort->store(port);
    }

private:
    std::shared_ptr<std::atomic<int>> FPort;
};

// The time-outs of one link, given at its construction: the designed ones
// unless a test passes shorter ones, so that a 60 s or 150 s wait can be
// exercised in a fraction of a second.
struct TLinkTiming {
    int SocketTimeoutMs = Ls::SocketTimeoutMs; // each send and receive
    int PairWaitMs = Ls::PairWaitMs;           // the other user's consent to a code link, in all
    // NOTE: not a time, but given with them so that it reaches every link a
    // part of the program opens: where this program's server listens.
    TOwnPort OwnPort;
};

} // namespace Ls
