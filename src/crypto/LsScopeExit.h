#pragma once
// Runs a function when the scope ends, on every path out of it: the one
// cleanup path for what a function opened or must wipe.
//
//     auto close = Ls::ScopeExit([&] { ::close(fd); });
//     ... close.Release(); // keep it open after all

#include <utility>

namespace Ls {

template <class F>
class TScopeExit {
public:
    explicit TScopeExit(F f) : FAction(std::move(f)) {}
    TScopeExit(TScopeExit&& other) noexcept
        : FAction(std::move(other.FAction)), FArmed(std::exchange(other.FArmed, false)) {}
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;
    TScopeExit& operator=(TScopeExit&&) = delete;
    ~TScopeExit() {
        if (FArmed) FAction();
    }
    // The action will not run.
    void Release() { FArmed = false; }

private:
    F FAction;
    bool FArmed = true;
};

template <class F>
[[nodiscard]] TScopeExit<F> ScopeExit(F f) {
    return TScopeExit<F>(std::move(f));
}

} // namespace Ls
