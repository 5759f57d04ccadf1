#pragma once
// The local file of a transfer, behind a small seam so that the streaming
// code holds no platform calls, and the buffers the streams reuse.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Ls {

// Buffers and the payloads in them start on a page, so that a part is
// copied into the page cache a whole page at a time.
inline constexpr std::size_t IoAlignment = 4096;

// A growable, aligned byte buffer that keeps its memory between uses and
// never fills it with zeros: a stream part costs no allocation once the
// buffer has grown to the part size.
class TIoBuffer {
public:
    TIoBuffer() = default;
    ~TIoBuffer();
    TIoBuffer(const TIoBuffer&) = delete;
    TIoBuffer& operator=(const TIoBuffer&) = delete;
    TIoBuffer(TIoBuffer&& other) noexcept;
    TIoBuffer& operator=(TIoBuffer&& other) noexcept;

    [[nodiscard]] std::uint8_t* Data() { return Bytes; }
    [[nodiscard]] std::size_t Capacity() const { return Size; }
    // At least `count` bytes, keeping the first `keep` of them. False when
    // no memory is left.
    [[nodiscard]] bool Reserve(std::size_t count, std::size_t keep = 0);
    // Returns the memory.
    void Release();

private:
    std::uint8_t* Bytes = nullptr;
    std::size_t Size = 0;
};

class TTransferFile {
public:
    TTransferFile() = default;
    ~TTransferFile();
    TTransferFile(const TTransferFile&) = delete;
    TTransferFile& operator=(const TTransferFile&) = delete;

    // Offset < 1: create afresh, replacing a file there. Otherwise open or
    // create it and cut it at the offset, positioned there.
    [[nodiscard]] bool OpenForWrite(const std::string& path, std::int64_t offset);
    // Others may go on reading, writing and deleting it meanwhile.
    [[nodiscard]] bool OpenForRead(const std::string& path);
    [[nodiscard]] bool IsOpen() const { return FHandle >= 0; }
    [[nodiscard]] int Descriptor() const { return FHandle; }
    [[nodiscard]] bool Seek(std::int64_t position);
    [[nodiscard]] bool WriteAll(const void* data, std::size_t count);
    // Bytes read; 0 at the end, -1 on failure.
    [[nodiscard]] std::int64_t Read(void* data, std::size_t count);
    void Close();
    static void Remove(const std::string& path);

private:
    int FHandle = -1;
};

// Writes the parts of an incoming file in order, from the buffers they were
// received and decrypted in. A large file gets a writer thread with a few
// parts in flight, so that the disk works while the next part is received,
// and its bytes are sent on to the disk behind the writing, a window at a
// time, instead of all at the final fsync. That fsync stays what makes the
// file durable.
//
// Use: buffer = Next(); receive into it; Push(data, count) with data inside
// that buffer; at the end Finish().
class TFileSink {
public:
    // The descriptor stays the caller's; writing starts at `position`.
    // `expected`: bytes the peer announced (a hint; nothing is trusted).
    TFileSink(int fd, std::int64_t position, std::int64_t expected);
    ~TFileSink(); // Finish
    TFileSink(const TFileSink&) = delete;
    TFileSink& operator=(const TFileSink&) = delete;

    // A free buffer for the next part; waits while all are in flight.
    [[nodiscard]] TIoBuffer& Next();
    // The part just received into the buffer Next returned.
    void Push(const std::uint8_t* data, std::size_t count);
    // Waits until everything pushed is written; false when any write failed.
    [[nodiscard]] bool Finish();
    // False once a write failed; later parts are dropped unwritten.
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

    int FFd;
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
