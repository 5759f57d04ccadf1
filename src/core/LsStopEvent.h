#pragma once
// The stop event: one thread sets it to end another thread's waits early (a
// browse, a sync cycle's sleep, a prompt that waits for its answer).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace Ls {

// A manual-reset event that one thread sets to end another thread's waits
// early (a browse, a sync cycle's sleep). Thread-safe; not copyable.
class TStopEvent {
public:
    TStopEvent() = default;
    TStopEvent(const TStopEvent&) = delete;
    TStopEvent& operator=(const TStopEvent&) = delete;

    void Set();
    void Reset();
    [[nodiscard]] bool IsSet() const { return FSet.load(); }
    // Waits until the event is set or `ms` milliseconds passed; true when set.
    bool Wait(std::int64_t ms);

    // Calls `wake` (on the setting thread) each time the event is set, until
    // the returned token is released. Lets a waiter that sleeps on its own
    // condition also wake for this event. `wake` must not call back into the
    // event.
    class TWaker;
    [[nodiscard]] std::unique_ptr<TWaker> OnSet(std::function<void()> wake);

private:
    friend class TWaker;
    std::atomic<bool> FSet{false};
    std::mutex FLock;
    std::condition_variable FChanged;
    std::map<std::uint64_t, std::function<void()>> FWakers;
    std::uint64_t FNextWaker = 1;
};

class TStopEvent::TWaker {
public:
    TWaker(TStopEvent& event, std::uint64_t id) : FEvent(event), FId(id) {}
    TWaker(const TWaker&) = delete;
    TWaker& operator=(const TWaker&) = delete;
    // Once this returns, the wake function is not running and is never called.
    ~TWaker();

private:
    TStopEvent& FEvent;
    std::uint64_t FId;
};

} // namespace Ls
