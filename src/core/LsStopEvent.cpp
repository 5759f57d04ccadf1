// The stop event that ends browses and other waits from another thread.

#include "core/LsStopEvent.h"

#include <chrono>

namespace Ls {

void TStopEvent::Set() {
    std::lock_guard<std::mutex> guard(FLock);
    FSet.store(true);
    FChanged.notify_all();
    // Under the lock, so that a waker being released is never called after.
    for (auto& [id, wake] : FWakers) wake();
}

void TStopEvent::Reset() {
    std::lock_guard<std::mutex> guard(FLock);
    FSet.store(false);
}

bool TStopEvent::Wait(std::int64_t ms) {
    std::unique_lock<std::mutex> guard(FLock);
    if (ms <= 0) return FSet.load();
    return FChanged.wait_for(guard, std::chrono::milliseconds(ms), [this] { return FSet.load(); });
}

std::unique_ptr<TStopEvent::TWaker> TStopEvent::OnSet(std::function<void()> wake) {
    std::lock_guard<std::mutex> guard(FLock);
    std::uint64_t id = FNextWaker++;
    FWakers.emplace(id, std::move(wake));
    return std::make_unique<TWaker>(*this, id);
}

TStopEvent::TWaker::~TWaker() {
    std::lock_guard<std::mutex> guard(FEvent.FLock);
    FEvent.FWakers.erase(FId);
}

} // namespace Ls
