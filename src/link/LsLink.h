#pragma once
// One encrypted TCP connection to a phone or another computer.
//
// A link is a stream of length-prefixed frames. The first frame each way is
// the plain handshake frame; after the handshake every frame is one message
// sealed with AES-256-GCM under a per-direction key and counter. On top of
// messages sit JSON requests and answers and streamed file contents.
//
// A link belongs to one thread at a time; other threads only call Abort.
// Failures are results (false, -1, null) with a short word in LastError.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "crypto/LsCodec.h"
#include "crypto/LsCrypto.h"
#include "crypto/LsJsonFwd.h"
#include "link/LsIoBuffer.h"
#include "link/LsLinkCipher.h"
#include "link/LsLinkConst.h"
#include "link/LsTransfer.h"

namespace Ls {

// The mode byte of the first frame.
enum class TLinkMode : std::uint8_t {
    QrLink = 1,   // linking a phone by QR code: the QR secret binds the session
    Known = 2,    // a device linked before: its long-term key binds the session
    CodeLink = 3, // linking a computer by comparing a code on both screens
};

// What the initiator learned about the responder from its welcome.
struct TPhoneHello {
    TBytes key;       // 32 bytes
    std::string name; // "iPhone" (handshake) or "Computer" (code pairing) when missing
    std::string model;
    std::string app;
    std::int32_t port = 0;
    bool recovery = false;       // the phone asks for a passcode reset
    bool recoveryFolder = false; // ... of one folder rather than of the app
    std::string recoveryCode;    // this session's recovery code, for the user to compare
};

// The welcome's fields, the name defaulting to defaultName. False unless the
// payload is a JSON object whose "key" decodes to 32 bytes; out is then untouched.
[[nodiscard]] bool ParseWelcome(const TBytes& payload, std::string_view defaultName,
                                TPhoneHello& out);

struct TFirstFrame; // LsResponder.h
class TFolder;      // files/LsLocalFs.h
class TLocalFile;

// Session material of a handshake: HKDF over the ephemeral secret, salted with
// the mode's second secret, with the label, mode and both sides' keys as info.
// Initiator values come first whichever side calls it.
[[nodiscard]] TBytes DeriveSession(const TBytes& ephemeralSecret, const TBytes& secondSecret,
                                   TLinkMode mode, const TBytes& initiatorEphemeral,
                                   const TBytes& responderEphemeral, const TBytes& initiatorHash,
                                   const TBytes& responderHash, std::size_t length);

// Short codes, "%03u %03u".
[[nodiscard]] TBytes PairSalt();
// Empty when the material is shorter than 68 bytes.
[[nodiscard]] std::string PairCode(const TBytes& material);
[[nodiscard]] std::string RecoveryCode(const TBytes& material);
[[nodiscard]] std::string ShortCode(std::uint32_t n);

// The QR pairing address of this computer and the token a phone advertises
// (TXT "p") once it scanned it.
struct TPairingAddress {
    std::string address; // "larkspan://pc?k=...&s=...&n=..."
    TBytes secret;       // the 32-byte pairing secret, the second secret of mode 1
    std::string token;   // 16 lower-case hex characters
};
// Empty address when the public key is not 32 bytes or no randomness is available.
[[nodiscard]] TPairingAddress MakePairingAddress(const TBytes& publicKey, std::string_view name);
[[nodiscard]] std::string PairingToken(const TBytes& secret);
// The phone's side: what a scanned address carries. False unless it has the
// scheme and both keys decode to 32 bytes.
struct TScannedAddress {
    TBytes key;
    TBytes secret;
    std::string name;
};
[[nodiscard]] bool ParsePairingAddress(std::string_view address, TScannedAddress& out);

#ifdef _WIN32
using TSocket = std::uintptr_t;
inline constexpr TSocket InvalidSocket = ~TSocket(0);
#else
using TSocket = int;
inline constexpr TSocket InvalidSocket = -1;
#endif

// An answer owned by the caller; null means no (valid) answer arrived.
using TJsonPtr = std::unique_ptr<TJson>;

class TLink {
public:
    std::string LastError;                     // word of the last failure; later successes keep it
    std::function<void(std::int64_t)> OnBytes; // file bytes moved (Download, Upload)

    // The time-outs stay those of timing for the link's life.
    explicit TLink(const TLinkTiming& timing = {});
    ~TLink();
    TLink(const TLink&) = delete;
    TLink& operator=(const TLink&) = delete;

    // --- Connection and framing ---
    // IPv4 only; the time-out applies to each resolved address.
    [[nodiscard]] bool Connect(const std::string& host, int port, int timeoutMs);
    void Attach(TSocket socket); // an accepted socket (server side)
    void SetTimeout(int ms);
    // One bound over all the sends and receives from now on, however the
    // peer spaces its bytes (ms from now; 0 lifts it). Passing it reads as
    // "connection lost", like a time-out.
    void SetDeadline(int ms);
    void Close();
    // Wakes a send or receive blocked in the owning thread; callable from any thread.
    void Abort();
    [[nodiscard]] bool IsOpen() const;
    [[nodiscard]] bool HasKeys() const { return FSendKey != nullptr && FReceiveKey != nullptr; }

    [[nodiscard]] bool SendAll(const void* data, std::size_t count);
    [[nodiscard]] bool ReceiveAll(void* data, std::size_t count);
    // What one receive call brings, 1..count bytes; 0 once the link failed
    // as ReceiveAll's would.
    [[nodiscard]] std::size_t ReceiveSome(void* data, std::size_t count);
    [[nodiscard]] bool SendFrame(const void* data, std::size_t count);
    [[nodiscard]] bool WriteFirst(const TBytes& bytes);
    // The length of the next frame, refused when outside 1..largest.
    [[nodiscard]] bool ReceiveLength(std::size_t& length, std::size_t largest);
    [[nodiscard]] bool ReceiveFrame(TBytes& out, std::size_t largest);
    [[nodiscard]] bool ReadFirst(TBytes& out);

    // --- Messages ---
    void SetKeys(const TBytes& sendKey, const TBytes& receiveKey);
    [[nodiscard]] bool SendMessage(std::uint8_t type, const void* data, std::size_t count);
    // A large text (a tree answer) sealed where it was written and sent from
    // there, not copied into a frame first. The text is spent: it may be
    // left sealed.
    [[nodiscard]] bool SendMessageInPlace(std::uint8_t type, std::string& text);
    [[nodiscard]] bool ReceiveMessage(std::uint8_t& type, TBytes& payload,
                                      std::size_t largest = MessageLargest);
    // The file streams' forms, which copy nothing and allocate nothing once
    // their buffers have grown. A message received into `buffer` from
    // `lead` on: the frame is read, opened in place, and its payload is
    // `data`/`count` inside the buffer (with lead IoAlignment - 1 it starts
    // on a page). A large message that fits the buffer as it is gets opened
    // on the cipher thread while its bytes arrive.
    [[nodiscard]] bool ReceiveInto(std::uint8_t& type, TIoBuffer& buffer, std::size_t lead,
                                   const std::uint8_t*& data, std::size_t& count,
                                   std::size_t largest = MessageLargest);
    // Room for the payload of the next data part (null when out of memory),
    // to be filled and then sent by SendDataSlot: a file is read straight
    // into the frame that goes out.
    // A large part is sealed on the cipher thread while the link's thread
    // sends the part before it and fills the next slot; it goes out with
    // the next part or message (or FlushData) at the latest, so false may
    // stand for the part before.
    [[nodiscard]] std::uint8_t* DataSlot(std::size_t count);
    [[nodiscard]] bool SendDataSlot(std::size_t count);
    // Sends the data part SendDataSlot still holds back, if any.
    [[nodiscard]] bool FlushData();

    // --- Handshake (initiator) ---
    // LinkOk: keyed, out filled; LinkBusy..LinkLocked: refused with that code;
    // LinkOtherDevice: mode 2 and the responder has another long-term key;
    // LinkFailed: any other failure (LastError).
    [[nodiscard]] TLinkStatus Handshake(const TX25519& ownKey, const std::string& ownName,
                                        TLinkMode mode, const TBytes& qrSecret,
                                        const TBytes& knownKey, TPhoneHello& out);
    // Whether host:port is this program's own server, as the link's OwnPort
    // (TLinkTiming) knows it: false whenever that reads 0.
    [[nodiscard]] bool IsSelf(const std::string& host, int port) const;

    // --- Linking a computer by code (initiator) ---
    // LinkOk with the pair code, a refusal code, or LinkFailed.
    [[nodiscard]] TLinkStatus PairStart(const TX25519& ownKey, std::string& code);
    // Sends the hello and waits for the other user's consent: the pairing
    // wait (150 s) in all, however the welcome's bytes are spaced.
    [[nodiscard]] TLinkStatus PairFinish(const TX25519& ownKey, const std::string& ownName,
                                         TPhoneHello& out);

    // --- Requests and file streaming ---
    [[nodiscard]] bool SendJson(std::uint8_t type, TJson json);
    // Null unless the payload is a JSON object; type is set whenever a message arrived.
    [[nodiscard]] TJsonPtr ReceiveJson(std::uint8_t& type, std::size_t largest = MessageLargest);
    [[nodiscard]] bool SendData(const void* data, std::size_t count);
    [[nodiscard]] bool SendEnd();
    [[nodiscard]] bool ReceivePart(std::uint8_t& type, TBytes& bytes);
    [[nodiscard]] TJsonPtr ReceiveResponse();
    [[nodiscard]] TJsonPtr Request(TJson request);
    // The same request, its answer left as text inside the link's receive
    // buffer (valid until the next message arrives), for an answer so large
    // that its reader should not build a JSON value per entry. False when no
    // answer arrived; the link has then failed as Request's would.
    // `meanwhile` runs once the request is sent and before the answer is
    // read: work that need not wait for the answer is done while the peer
    // makes it.
    [[nodiscard]] bool RequestText(TJson request, std::string_view& text,
                                   const std::function<void()>& meanwhile = {});
    // An answer's text read as Request reads it; null, and the link failed,
    // when it is not a JSON object.
    [[nodiscard]] TJsonPtr AnswerJson(std::string_view text);
    // Gives back the memory of a frame buffer that a large message grew past
    // what file parts need; the text RequestText gave is gone with it.
    void TrimBuffers();
    // Fetches a peer file into the local file `name` of `folder` (never
    // reached through a link) from offset on; what became of it is in the
    // result alone, the peer's answer in it as it came.
    [[nodiscard]] TTransferResult Download(const std::string& peerPath, const TFolder& folder,
                                           const std::string& name, std::int64_t offset);
    // The same into a local path (its folder as the system finds it).
    [[nodiscard]] TTransferResult Download(const std::string& peerPath,
                                           const std::string& localPath, std::int64_t offset);
    // Sends a local file, resuming where the peer says; error is set only on
    // failure. A file that is not open is answered {"error":"localRead"}.
    [[nodiscard]] TJsonPtr Upload(const std::string& peerPath, TLocalFile& file, std::int64_t size,
                                  std::int64_t modified, std::string& error);
    [[nodiscard]] TJsonPtr Upload(const std::string& peerPath, const std::string& localPath,
                                  std::int64_t size, std::int64_t modified, std::string& error);
    void Bye();

private:
    void Fail(const char* word); // LastError := word, then Close
    [[nodiscard]] bool SendFileParts(TLocalFile& file, std::int64_t position, std::int64_t size);
    [[nodiscard]] bool SettleDownload(TTransferResult& result);
    [[nodiscard]] bool SendHello(const TX25519& ownKey, const std::string& ownName);
    [[nodiscard]] TLinkStatus SendFirstAndReadReply(const TBytes& ownHash, const TBytes& ephemeral,
                                                    TLinkMode mode, TFirstFrame& reply);
    [[nodiscard]] TLinkStatus ReceiveWelcome(const TBytes& peerHash, std::string_view defaultName,
                                             const char* missingWord, const char* mismatchWord,
                                             TPhoneHello& out);

    [[nodiscard]] bool WaitReady(short events); // false once the deadline has passed

    const TLinkTiming FTiming;
    TSocket FSocket = InvalidSocket;
    mutable std::mutex FMutex;  // guards replacing and closing FSocket
    std::int64_t FDeadline = 0; // steady-clock ms; 0: none
    std::unique_ptr<TX25519> FPairKey;
    TBytes FPeerHash;
    std::unique_ptr<TGcmKey> FSendKey;
    std::unique_ptr<TGcmKey> FReceiveKey;
    std::uint64_t FSendCounter = 0;
    std::uint64_t FReceiveCounter = 0;
    TIoBuffer Outgoing; // the frame being sent, reused by every message
    TIoBuffer Incoming; // the frame being received by ReceiveMessage
    TIoBuffer Held;     // a data part being sealed ahead, sent after the next is handed over
    std::size_t FHeldBytes = 0; // Held's whole frame; 0 when nothing is held
    // Made for the first large message; declared last, so that its thread
    // has ended before the keys and buffers it works on go.
    std::unique_ptr<TLinkCipher> FCipher;
    [[nodiscard]] TLinkCipher& Cipher();
    void DropHeld(); // forgets a held part, once the cipher thread is done with it
    [[nodiscard]] bool SendSealed(std::uint8_t type, std::size_t count); // from Outgoing
    // Writes the length and type of a frame with `count` payload bytes to
    // `header` (FrameHeaderSize + 1 bytes); the counter to seal it with.
    [[nodiscard]] std::uint64_t StartFrame(std::uint8_t type, std::uint8_t* header,
                                           std::size_t count);
    // StartFrame, then seals the type and the `count` bytes at `data` in
    // place, the tag to `tag`.
    [[nodiscard]] bool SealFrame(std::uint8_t type, std::uint8_t* header, std::uint8_t* data,
                                 std::size_t count, std::uint8_t* tag);
    // The rest of ReceiveInto for a message that fits the buffer as it is:
    // opened on the cipher thread while its bytes arrive.
    [[nodiscard]] bool ReceiveOpening(std::uint8_t* body, std::size_t length,
                                      std::uint64_t counter);
};

} // namespace Ls
