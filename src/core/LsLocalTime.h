#pragma once
// This computer's local time, as its time zone gives it (LsLocalTime_linux.cpp).

#include <cstdint>
#include <ctime>

namespace Ls {

// A moment in local time: the broken-down fields as std::localtime gives
// them (tm_year from 1900, tm_mon from 0) and the zone's offset east of UTC
// in force at that moment, summer time included.
struct TLocalTime {
    std::tm fields{};
    std::int64_t offsetSeconds = 0;
};

// The local time of a moment in seconds since 1970-01-01 UTC. False when the
// moment cannot be shown in local time; the fields are then all zero.
[[nodiscard]] bool LocalTimeAt(std::time_t seconds, TLocalTime& local);

} // namespace Ls
