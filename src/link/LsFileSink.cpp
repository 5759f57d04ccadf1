// The file sink: parts written in order through the local-file seam, on a
// writer thread for a large file.

#include "link/LsFileSink.h"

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

} // namespace

TFileSink::TFileSink(TLocalFile& file, std::int64_t position, std::int64_t expected)
    : FFile(file), FPosition(position), FThreaded(expected - position >= SinkThreadFrom),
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
    const bool ok = FFile.WriteAt(data, count, FPosition) == std::int64_t(count);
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
// and a failed write to the disk is reported by the caller's flush.
void TFileSink::WriteBehind() {
    while (FPosition - FStarted >= SinkWindow) {
        FFile.WriteBack(FStarted, SinkWindow, TWriteBack::Start);
        FStarted += SinkWindow;
        if (FStarted - FDropped <= SinkWindowsUnderWay * SinkWindow) continue;
        FFile.WriteBack(FDropped, SinkWindow, TWriteBack::Drop);
        FDropped += SinkWindow;
    }
}

} // namespace Ls
