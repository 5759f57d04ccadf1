#pragma once
// The one way a file's incoming bytes reach the disk, for all three
// receivers (a download of the engine, a "write" of the peer server, a
// "write" of the phone simulator), and the one record of what became of a
// transfer.
//
// The data parts that follow a "read" answer, or a "ready" answer to a
// "write", are received into the file sink's buffers and written from
// there until the end marker. A write that fails stops the writing, never
// the reading: the stream is read to its end so that the link stays in step.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "crypto/LsJsonFwd.h"

namespace Ls {

class TLink;
class TLocalFile;

enum class TTransferOutcome : std::uint8_t {
    Done,         // every byte came and is in the file
    LinkFailed,   // no answer came, or the link broke or fell out of step
    PeerError,    // the peer answered with an error word; no bytes moved
    SizeMismatch, // more bytes came than allowed, or not as many as announced
    LocalWrite,   // the local file could not be opened or written whole
};

struct TTransferResult {
    // Out of line: the answer's type is complete only there.
    TTransferResult();
    ~TTransferResult();
    TTransferResult(TTransferResult&& other) noexcept;
    TTransferResult& operator=(TTransferResult&& other) noexcept;

    TTransferOutcome outcome = TTransferOutcome::LinkFailed;
    std::int64_t bytes = 0;   // data bytes that came (written or not)
    bool writeFailed = false; // a write failed or fell short, whatever the outcome says
    // Of TLink::Download: the peer's answer exactly as it came (null when
    // none did), and the reason in a word when the outcome is not Done:
    // the link's LastError, the peer's error word, "size mismatch" or
    // "cannot write file".
    std::unique_ptr<TJson> answer;
    std::string error;

    [[nodiscard]] bool Ok() const { return outcome == TTransferOutcome::Done; }
};

inline constexpr std::int64_t NoTransferLimit = std::numeric_limits<std::int64_t>::max();

// How a stream is received.
struct TReceiveRules {
    // The most data bytes allowed (below 0: none at all). Beyond it the
    // outcome is SizeMismatch: at once when stopAtLimit (the rest of the
    // stream is not read), else once the stream has ended (nothing more is
    // written meanwhile).
    std::int64_t limit = NoTransferLimit;
    bool stopAtLimit = false;
    // Test seam of the phone simulator: once this many bytes were taken the
    // connection is dropped (LinkFailed); -1 never.
    std::int64_t cutAfter = -1;
    // After each data part taken: its bytes and the bytes taken so far.
    std::function<void(std::int64_t count, std::int64_t total)> onPart;
    // With the bytes of each finished write, on the thread that wrote them.
    std::function<void(std::int64_t)> onWritten;
};

// Receives data parts until the end marker into `file` from `start` on
// (file may be null or not open: the parts are received and dropped, and
// the outcome is LocalWrite). LinkFailed when a receive fails or a message
// of another type arrives (the link is then out of step and closed).
// `expected`: the bytes the peer announced, a hint for how to write.
[[nodiscard]] TTransferResult ReceiveFileData(TLink& link, TLocalFile* file, std::int64_t start,
                                              std::int64_t expected, const TReceiveRules& rules);

} // namespace Ls
