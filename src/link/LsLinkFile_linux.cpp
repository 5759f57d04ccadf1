#include "link/LsLinkFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ls {

namespace {

// Files below this are written on the receiving thread: a thread and the
// write-behind only pay off once there is a stream.
constexpr std::int64_t SinkThreadFrom = 8 << 20;
constexpr std::size_t SinkSlots = 4;
// A large file's bytes are handed to the disk a window at a time as soon as
// the window is written, and a window's pages leave the cache once the disk
// has them, with SinkWindowsUnderWay windows under way meanwhile. The disk
// then works all through the copy and at several requests at once, the
// final fsync finds little left, and the copy reuses the same few pages of
// the cache instead of filling it (a fresh page costs more than a reused
// one, on a virtual machine many times more).
constexpr std::int64_t SinkWindow = 8 << 20;
constexpr std::int64_t SinkWindowsUnderWay = 2;

std::size_t RoundUp(std::size_t count) {
    return (count + IoAlignment - 1) / IoAlignment * IoAlignment;
}

// -1 on failure, else the bytes written (all of them).
ssize_t WriteAt(int fd, const std::uint8_t* data, std::size_t count, std::int64_t position) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = pwrite(fd, data + done, count - done, off_t(position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 1) return -1;
        done += std::size_t(n);
    }
    return ssize_t(done);
}

} // namespace

// ---- TIoBuffer ----

TIoBuffer::~TIoBuffer() { Release(); }

TIoBuffer::TIoBuffer(TIoBuffer&& other) noexcept : Bytes(other.Bytes), Size(other.Size) {
    other.Bytes = nullptr;
    other.Size = 0;
}

TIoBuffer& TIoBuffer::operator=(TIoBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        Bytes = other.Bytes;
        Size = other.Size;
        other.Bytes = nullptr;
        other.Size = 0;
    }
    return *this;
}

// A buffer is a mapping of its own. Growing moves its pages (mremap) rather
// than copying them into a fresh block, so a large message arriving chunk by
// chunk touches each page once, not once per growth step; and a released
// buffer goes back to the system whatever glibc's thresholds. Under
// AddressSanitizer buffers come from the allocator, so overruns are caught
// (GCC names it one way, Clang the other).
#if defined(__SANITIZE_ADDRESS__)
#define LS_ALLOCATOR_BUFFERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LS_ALLOCATOR_BUFFERS 1
#endif
#endif
#if defined(LS_ALLOCATOR_BUFFERS)
bool TIoBuffer::Reserve(std::size_t count, std::size_t keep) {
    if (count <= Size) return true;
    const std::size_t size = RoundUp(std::max(count, Size + Size / 2));
    auto* bytes = static_cast<std::uint8_t*>(std::aligned_alloc(IoAlignment, size));
    if (bytes == nullptr) return false;
    if (keep > 0 && Size > 0) std::memcpy(bytes, Bytes, std::min(keep, Size));
    std::free(Bytes);
    Bytes = bytes;
    Size = size;
    return true;
}

void TIoBuffer::Release() {
    std::free(Bytes);
    Bytes = nullptr;
    Size = 0;
}
#else
bool TIoBuffer::Reserve(std::size_t count, std::size_t /*keep: a moved mapping keeps all*/) {
    if (count <= Size) return true;
    // Grows by half again at least: fewer calls, and pages never touched
    // cost nothing. A mapping starts on a page, which is IoAlignment or
    // more, so the buffer stays aligned.
    const std::size_t size = RoundUp(std::max(count, Size + Size / 2));
    void* bytes = Bytes == nullptr ? mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : mremap(Bytes, Size, size, MREMAP_MAYMOVE);
    if (bytes == MAP_FAILED) return false;
    Bytes = static_cast<std::uint8_t*>(bytes);
    Size = size;
    return true;
}

void TIoBuffer::Release() {
    if (Bytes != nullptr) munmap(Bytes, Size);
    Bytes = nullptr;
    Size = 0;
}
#endif

// ---- TTransferFile ----

TTransferFile::~TTransferFile() { Close(); }

bool TTransferFile::OpenForWrite(const std::string& path, std::int64_t offset) {
    Close();
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (offset < 1 ? O_TRUNC : 0);
    FHandle = open(path.c_str(), flags, 0644);
    if (FHandle < 0) return false;
    struct stat info {};
    // A folder or device in the way is no target for file bytes.
    if (fstat(FHandle, &info) != 0 || !S_ISREG(info.st_mode)) {
        Close();
        return false;
    }
    if (offset > 0 && (ftruncate(FHandle, offset) != 0 || !Seek(offset))) {
        Close();
        return false;
    }
    return true;
}

bool TTransferFile::OpenForRead(const std::string& path) {
    Close();
    FHandle = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (FHandle < 0) return false;
    struct stat info {};
    if (fstat(FHandle, &info) != 0 || S_ISDIR(info.st_mode)) {
        Close();
        return false;
    }
    posix_fadvise(FHandle, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

bool TTransferFile::Seek(std::int64_t position) {
    return FHandle >= 0 && lseek(FHandle, off_t(position), SEEK_SET) == off_t(position);
}

bool TTransferFile::WriteAll(const void* data, std::size_t count) {
    auto* p = static_cast<const char*>(data);
    while (count > 0) {
        const ssize_t written = write(FHandle, p, count);
        if (written < 0 && errno == EINTR) continue;
        if (written < 1) return false;
        p += written;
        count -= std::size_t(written);
    }
    return true;
}

std::int64_t TTransferFile::Read(void* data, std::size_t count) {
    for (;;) {
        const ssize_t got = read(FHandle, data, count);
        if (got < 0 && errno == EINTR) continue;
        return got < 0 ? -1 : std::int64_t(got);
    }
}

void TTransferFile::Close() {
    if (FHandle >= 0) close(FHandle);
    FHandle = -1;
}

void TTransferFile::Remove(const std::string& path) { unlink(path.c_str()); }

// ---- TFileSink ----

TFileSink::TFileSink(int fd, std::int64_t position, std::int64_t expected)
    : FFd(fd), FPosition(position), FThreaded(expected - position >= SinkThreadFrom),
      FStarted(position), FDropped(position), FSlots(FThreaded ? SinkSlots : 1),
      FBusy(FSlots.size(), false) {
    if (FThreaded) FWriter = std::thread([this] { Loop(); });
}

TFileSink::~TFileSink() { (void)Finish(); }

TIoBuffer& TFileSink::Next() {
    if (!FThreaded) return FSlots[0];
    std::unique_lock lock(FLock);
    for (;;) {
        for (std::size_t i = 0; i < FSlots.size(); ++i) {
            if (!FBusy[i]) {
                FCurrent = i;
                return FSlots[i];
            }
        }
        FChanged.wait(lock);
    }
}

void TFileSink::Push(const std::uint8_t* data, std::size_t count) {
    if (!FThreaded) {
        Write(data, count);
        return;
    }
    {
        std::lock_guard lock(FLock);
        FBusy[FCurrent] = true;
        FQueue.push_back({FCurrent, data, count});
    }
    FChanged.notify_all();
}

bool TFileSink::Finish() {
    if (FWriter.joinable()) {
        {
            std::lock_guard lock(FLock);
            FStopping = true;
        }
        FChanged.notify_all();
        FWriter.join();
    }
    std::lock_guard lock(FLock);
    return !FFailed;
}

bool TFileSink::Good() const {
    std::lock_guard lock(FLock);
    return !FFailed;
}

std::int64_t TFileSink::Written() const {
    std::lock_guard lock(FLock);
    return FDone;
}

void TFileSink::Loop() {
    std::unique_lock lock(FLock);
    for (;;) {
        FChanged.wait(lock, [this] { return FStopping || !FQueue.empty(); });
        if (FQueue.empty()) return; // stopping, and everything is written
        const TPart part = FQueue.front();
        FQueue.pop_front();
        lock.unlock();
        Write(part.data, part.count);
        lock.lock();
        FBusy[part.slot] = false;
        FChanged.notify_all();
    }
}

void TFileSink::Write(const std::uint8_t* data, std::size_t count) {
    {
        std::lock_guard lock(FLock);
        if (FFailed) return;
    }
    const bool ok = WriteAt(FFd, data, count, FPosition) == ssize_t(count);
    {
        std::lock_guard lock(FLock);
        if (!ok) {
            FFailed = true;
            return;
        }
        FPosition += std::int64_t(count);
        FDone += std::int64_t(count);
    }
    if (FThreaded) WriteBehind();
    if (OnWritten) OnWritten(std::int64_t(count));
}

// Only hints: a file system that takes none of them loses speed, not bytes,
// and a failed write to the disk is reported by the caller's fsync.
void TFileSink::WriteBehind() {
    while (FPosition - FStarted >= SinkWindow) {
        (void)sync_file_range(FFd, off_t(FStarted), off_t(SinkWindow), SYNC_FILE_RANGE_WRITE);
        FStarted += SinkWindow;
        if (FStarted - FDropped <= SinkWindowsUnderWay * SinkWindow) continue;
        (void)sync_file_range(FFd, off_t(FDropped), off_t(SinkWindow),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                  SYNC_FILE_RANGE_WAIT_AFTER);
        (void)posix_fadvise(FFd, off_t(FDropped), off_t(SinkWindow), POSIX_FADV_DONTNEED);
        FDropped += SinkWindow;
    }
}

} // namespace Ls
