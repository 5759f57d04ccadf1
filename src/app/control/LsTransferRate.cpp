/*
 * Turns byte counts reported over time into a speed, a stall and a short text. Add keeps a sliding
 * window of samples and the time of the last growth; BytesPerSecond and Stalled read these against
 * the time the caller passes, so all times must come from one millisecond clock.
 */
#include "app/control/LsTransferRate.h"

#include <cmath>
#include <cstdio>

namespace Ls {

void TTransferRate::Add(std::int64_t nowMs, std::int64_t doneBytes) {
    if (!FSamples.empty() && doneBytes < FSamples.back().Bytes) FSamples.clear();
    // After a restart the emptied list counts as growth too, which also restarts the stall time.
    if (FSamples.empty() || doneBytes > FSamples.back().Bytes) FLastGrowthMs = nowMs;
    FSamples.push_back({nowMs, doneBytes});
    // Keep one sample older than the window, so the window is always spanned.
    while (FSamples.size() > 2 && FSamples[1].Ms <= nowMs - RateWindowMs) FSamples.pop_front();
}

double TTransferRate::BytesPerSecond(std::int64_t nowMs) const {
    if (FSamples.size() < 2) return 0;
    const TSample& first = FSamples.front();
    const TSample& last = FSamples.back();
    // Time up to now counts: a stall brings the speed down as it lasts.
    const std::int64_t span = std::max(nowMs, last.Ms) - first.Ms;
    if (span < 1000) return 0;
    // Samples of 0 bytes at 0 ms and 8000000 at 4000 ms, asked at 5000 ms, give 1600000 bytes per
    // second.
    return double(last.Bytes - first.Bytes) * 1000.0 / double(span);
}

bool TTransferRate::Stalled(std::int64_t nowMs) const {
    return !FSamples.empty() && nowMs - FLastGrowthMs >= StallMs;
}

std::string SpeedText(double bytesPerSecond) {
    char text[32];
    if (bytesPerSecond < 1048576) {
        // At least 1 KB/s, so a slow copy does not read as 0.
        std::snprintf(text, sizeof text, "%.0f KB/s", std::max(bytesPerSecond / 1024, 1.0));
    } else if (bytesPerSecond < 1073741824) {
        std::snprintf(text, sizeof text, "%.1f MB/s", bytesPerSecond / 1048576);
    } else {
        std::snprintf(text, sizeof text, "%.1f GB/s", bytesPerSecond / 1073741824);
    }
    return text;
}

std::string TimeLeftText(std::int64_t bytesLeft, double bytesPerSecond) {
    if (bytesPerSecond <= 0 || bytesLeft <= 0) return {};
    const double seconds = double(bytesLeft) / bytesPerSecond;
    if (seconds < 60) return "less than a minute left";
    // Rounded to the nearest: 90 seconds read as 2 min.
    if (seconds < 3600) return "about " + std::to_string(std::lround(seconds / 60)) + " min left";
    return "about " + std::to_string(std::lround(seconds / 3600)) + " h left";
}

std::string RateText(const TTransferRate& rate, std::int64_t nowMs, std::int64_t bytesLeft,
                     const std::string& them) {
    // Asked first, as the window still yields a speed above 0 for a while after the last byte.
    if (rate.Stalled(nowMs)) return "waiting for " + them;
    const double speed = rate.BytesPerSecond(nowMs);
    if (speed <= 0) return {};
    const std::string left = TimeLeftText(bytesLeft, speed);
    return SpeedText(speed) + (left.empty() ? "" : ", " + left);
}

} // namespace Ls
