#pragma once
// The engine's two clocks: the wall clock of file times and status texts,
// and the tick count that paces what happens at intervals. Runs are given
// their own through TPairSyncOptions; these are the defaults.

#include <chrono>
#include <cstdint>

#include "core/LsText.h"

namespace Ls {

// ms since 1970 UTC.
[[nodiscard]] inline std::int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// ms of a clock that never goes back.
[[nodiscard]] inline std::int64_t TickMs() { return MonotonicMs(); }

} // namespace Ls
