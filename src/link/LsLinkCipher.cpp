/*
 * Runs one worker thread that seals queued messages and opens one incoming message while it is
 * still arriving. The caller queues work under FLock and signals FWork; Loop takes it, does the
 * cryptography with the lock released, then posts the outcome and signals FDone. Seal results come
 * back in queueing order. An open goes OpenStart, Arrived as bytes come in, then Opened or Cancel,
 * which resets it for the next.
 */
#include "link/LsLinkCipher.h"

#include <algorithm>

#include "link/LsLinkConst.h"

namespace Ls {

// FThread is declared last in the class, so the lock, conditions and queues exist before Loop
// first touches them.
TLinkCipher::TLinkCipher() : FThread([this] { Loop(); }) {}

TLinkCipher::~TLinkCipher() {
    // Cancel goes first: a thread waiting in RunOpen for more bytes takes no seals, and Drain
    // would wait forever.
    Cancel();
    Drain();
    {
        std::lock_guard lock(FLock);
        FStop = true;
    }
    FWork.notify_all();
    FThread.join();
}

void TLinkCipher::Seal(TGcmKey& key, std::uint64_t counter, std::uint8_t* head, std::uint8_t* data,
                       std::size_t count, std::uint8_t* tag) {
    {
        std::lock_guard lock(FLock);
        FSeals.push_back({&key, counter, head, data, count, tag});
        ++FUnaccounted;
    }
    FWork.notify_one();
}

bool TLinkCipher::Sealed() {
    std::unique_lock lock(FLock);
    if (FUnaccounted == 0) return false;
    FDone.wait(lock, [this] { return !FResults.empty(); });
    const bool ok = FResults.front();
    FResults.pop_front();
    --FUnaccounted;
    return ok;
}

void TLinkCipher::Drain() {
    std::unique_lock lock(FLock);
    // Compares counts rather than testing FSeals, because a seal being worked on is in neither
    // queue.
    FDone.wait(lock, [this] { return FResults.size() == FUnaccounted; });
    FResults.clear();
    FUnaccounted = 0;
}

void TLinkCipher::OpenStart(TGcmKey& key, std::uint64_t counter, std::uint8_t* data,
                            std::size_t count) {
    {
        std::lock_guard lock(FLock);
        FOpen = TOpen{};
        FOpen.key = &key;
        FOpen.counter = counter;
        FOpen.data = data;
        FOpen.count = count;
        FOpen.active = true;
    }
    FWork.notify_one();
}

void TLinkCipher::Arrived(std::size_t bytes) {
    bool wake = false;
    {
        std::lock_guard lock(FLock);
        // The thread is only woken for a piece worth a wake-up, or the last.
        FOpen.arrived = std::min(bytes, FOpen.count);
        // With a least piece of 65536, arrivals of 40000 and then 80000 wake the thread only at
        // 80000; the next wake comes at 145536 or at the end.
        wake = FOpen.arrived == FOpen.count || FOpen.arrived - FOpen.woken >= CipherPieceLeast;
        if (wake) FOpen.woken = FOpen.arrived;
    }
    if (wake) FWork.notify_one();
}

bool TLinkCipher::Opened(const std::uint8_t* tag) {
    std::unique_lock lock(FLock);
    if (!FOpen.active) return false;
    // Counts everything as arrived, so bytes too few for a wake-up are opened too.
    FOpen.arrived = FOpen.count;
    FOpen.tag = tag;
    FWork.notify_one();
    FDone.wait(lock, [this] { return FOpen.done; });
    const bool ok = FOpen.ok;
    FOpen = TOpen{};
    return ok;
}

void TLinkCipher::Cancel() {
    std::unique_lock lock(FLock);
    if (!FOpen.active) return;
    FOpen.cancel = true;
    FWork.notify_one();
    FDone.wait(lock, [this] { return FOpen.done; });
    FOpen = TOpen{};
}

void TLinkCipher::Loop() {
    std::unique_lock lock(FLock);
    for (;;) {
        FWork.wait(lock, [this] {
            return FStop || !FSeals.empty() || (FOpen.active && !FOpen.running && !FOpen.done);
        });
        // Seals come before a new open, and both before FStop, so stopping abandons no queued
        // work.
        if (!FSeals.empty()) {
            const TSeal seal = FSeals.front();
            FSeals.pop_front();
            lock.unlock();
            const bool ok =
                seal.key->SealInPlace(seal.counter, seal.head, 1, seal.data, seal.count, seal.tag);
            lock.lock();
            FResults.push_back(ok);
            FDone.notify_all();
        } else if (FOpen.active && !FOpen.running && !FOpen.done) {
            RunOpen(lock);
        } else if (FStop) {
            return;
        }
    }
}

// Opens what has arrived, a piece at a time, until all is opened and the
// tag is checked, or the open is stopped.
void TLinkCipher::RunOpen(std::unique_lock<std::mutex>& lock) {
    FOpen.running = true;
    TGcmKey& key = *FOpen.key;
    std::uint8_t* const data = FOpen.data;
    const std::size_t count = FOpen.count;
    const std::uint64_t counter = FOpen.counter;
    lock.unlock();
    bool ok = key.OpenStart(counter);
    lock.lock();
    std::size_t opened = 0;
    while (ok) {
        // Short remainders wait until all has arrived; once all is opened, only the tag or a
        // cancel ends the wait.
        FWork.wait(lock, [&] {
            return FOpen.cancel || FOpen.arrived - opened >= CipherPieceLeast ||
                   (FOpen.arrived == count && (opened < count || FOpen.tag != nullptr));
        });
        if (FOpen.cancel) break;
        if (FOpen.arrived > opened) {
            const std::size_t upto = FOpen.arrived;
            lock.unlock();
            ok = key.OpenPiece(data + opened, upto - opened);
            lock.lock();
            // Advances even if OpenPiece failed, so the wipe below covers that piece.
            opened = upto;
            continue;
        }
        const std::uint8_t* tag = FOpen.tag;
        lock.unlock();
        ok = key.OpenFinish(tag);
        lock.lock();
        FOpen.ok = ok;
        break;
    }
    if (!FOpen.ok) {
        // Unauthenticated plaintext never outlives the open; a context
        // stopped midway is left clean for the next message.
        lock.unlock();
        Wipe(data, opened);
        // Here ok is still true only after a cancel.
        if (ok) (void)key.OpenFinish(nullptr);
        lock.lock();
    }
    FOpen.running = false;
    // Set only after the wipe, since the waiting caller may reuse the buffer and key once it sees
    // this.
    FOpen.done = true;
    FDone.notify_all();
}

} // namespace Ls
