#include "sync/LsRecords.h"

#include <chrono>
#include <ctime>

#include "core/LsLocalTime.h"

namespace Ls {

namespace {
constexpr double SecondsPerDay = 86400.0;
constexpr double UnixEpochDays = 25569.0; // 1970-01-01 as days since 1899-12-30
} // namespace

TDateTime LocalNow() {
    const auto now = std::chrono::system_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    TLocalTime local;
    (void)LocalTimeAt(seconds, local); // out of range: UTC
    // Shift UTC by the zone offset in force at that moment (summer time included).
    const double localSeconds =
        static_cast<double>(ms) / 1000.0 + static_cast<double>(local.offsetSeconds);
    return UnixEpochDays + localSeconds / SecondsPerDay;
}

TEventIcon ShownIcon(const TEvent& event) {
    if (event.icon >= IconReceived && event.icon <= IconDeleted) return event.icon;
    return event.kind != EventInfo ? IconWarning : IconInfo;
}

std::string BadNameCase(std::string_view otherName) {
    return "Differs from \"" + std::string(otherName) + "\" only in letter case";
}

} // namespace Ls
