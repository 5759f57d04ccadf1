#pragma once
// Writes the parts of an incoming file in order, from the buffers they were
// received and decrypted in. A large file gets a writer thread with a few
// parts in flight, so that the disk works while the next part is received,
// and its bytes are sent on to the disk behind the writing, a window at a
// time, instead of all at the final flush. That flush stays what makes the
// file durable.
//
// Use: buffer = Next(); receive into it; Push(data, count) with data inside
// that buffer; at the end Finish().

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "files/LsLocalFs.h"
#include "link/LsIoBuffer.h"

namespace Ls {

class TFileSink {
public:
    // The file stays the caller's; writing starts at `position`.
    // `expected`: bytes the peer announced (a hint; nothing is trusted).
    TFileSink(TLocalFile& file, std::int64_t position, std::int64_t expected);
    ~TFileSink(); // Finish
    TFileSink(const TFileSink&) = delete;
    TFileSink& operator=(const TFileSink&) = delete;

    // A free buffer for the next part; waits while all are in flight.
    [[nodiscard]] TIoBuffer& Next();
    // The part just received into the buffer Next returned.
    void Push(const std::uint8_t* data, std::size_t count);
    // Waits until everything pushed is written; false when any write failed.
    [[nodiscard]] bool Finish();
    // False once a write failed or fell short; later parts are dropped unwritten.
    [[nodiscard]] bool Good() const;
    // Bytes on the disk (or in its cache) so far.
    [[nodiscard]] std::int64_t Written() const;
    // Called with the bytes of each finished write, on the thread that wrote
    // them; set before the first Push.
    std::function<void(std::int64_t)> OnWritten;

private:
    struct TPart {
        std::size_t slot = 0;
        const std::uint8_t* data = nullptr;
        std::size_t count = 0;
    };
    void Write(const std::uint8_t* data, std::size_t count); // on the writer's thread
    void WriteBehind(); // after a write of a large file, on the writer's thread
    void Loop();

    TLocalFile& FFile;
    std::int64_t FPosition;
    bool FThreaded;
    std::int64_t FStarted; // the disk was asked for the bytes before this
    std::int64_t FDropped; // ... and has those before this, out of the cache
    std::vector<TIoBuffer> FSlots;
    std::size_t FCurrent = 0; // the slot Next handed out

    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TPart> FQueue;
    std::vector<bool> FBusy;
    bool FStopping = false;
    bool FFailed = false;
    std::int64_t FDone = 0;
    std::thread FWriter;
};

} // namespace Ls
