#pragma once
// How fast a copy goes and whether it still goes: the bytes a running pair
// sync reported, sampled with the time they were seen, give its speed over
// the last seconds, the time left, and whether no byte arrived for a while
// (a stalled link then reads as waiting, not as slow). For every view;
// plain records, the clock is the caller's.

#include <cstdint>
#include <deque>
#include <string>

namespace Ls {

// The speed is measured over this window; a copy that moved no byte for
// StallMs is waiting for the other side.
inline constexpr std::int64_t RateWindowMs = 10000;
inline constexpr std::int64_t StallMs = 5000;

class TTransferRate {
public:
    // A report of the bytes done so far (they only grow within one run; a
    // smaller number starts over).
    void Add(std::int64_t nowMs, std::int64_t doneBytes);
    // Bytes per second over the window; 0 before two samples a second apart.
    [[nodiscard]] double BytesPerSecond(std::int64_t nowMs) const;
    // No byte moved for StallMs (since the first report, or since the last
    // growth).
    [[nodiscard]] bool Stalled(std::int64_t nowMs) const;
    [[nodiscard]] bool Empty() const { return FSamples.empty(); }

private:
    struct TSample {
        std::int64_t Ms;
        std::int64_t Bytes;
    };
    std::deque<TSample> FSamples;
    std::int64_t FLastGrowthMs = 0;
};

// "850 KB/s", "2.1 MB/s", "1.2 GB/s".
[[nodiscard]] std::string SpeedText(double bytesPerSecond);
// "less than a minute left", "about 4 min left", "about 2 h left"; empty
// without a speed.
[[nodiscard]] std::string TimeLeftText(std::int64_t bytesLeft, double bytesPerSecond);
// What a running copy adds to its progress line: the speed and the time
// left, or "waiting for <them>" while it is stalled; empty while neither is
// known yet.
[[nodiscard]] std::string RateText(const TTransferRate& rate, std::int64_t nowMs,
                                   std::int64_t bytesLeft, const std::string& them);

} // namespace Ls
