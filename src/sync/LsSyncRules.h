#pragma once
// The sync thread's decisions as pure functions of plain values, so that each
// rule can be checked in a table without threads, sockets or clocks.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sync/LsRecords.h"

namespace Ls {

// Whether a computer with pairs is synced in this cycle: it announced a
// change, it was never synced, the interval passed since its last sync, or
// one of its pairs' folders changed here. Ticks are monotonic milliseconds.
[[nodiscard]] bool ComputerDue(bool remoteChanged, std::optional<std::int64_t> lastSync,
                               std::int64_t now, bool anyPairDirty, std::int64_t intervalMs);

// What the rescan decision looks at for one pair.
struct TRescanFacts {
    bool dirty = false;                   // its folder changed since the last listing
    bool watched = false;                 // a folder watcher exists for it
    bool watcherRunning = false;          // ... and still watches
    std::optional<std::int64_t> lastScan; // tick of the last full listing
    bool network = false;                 // the local folder is on a network file system
};
// Whether the run lists the local folder again instead of using its cache.
[[nodiscard]] bool NeedsRescan(const TRescanFacts& facts, std::int64_t now, std::int64_t rescanMs,
                               std::int64_t networkRescanMs);

// The memory of warnings already shown for one pair: a warning that repeats
// run after run reaches the Activity list once; once a run is without it, its
// next occurrence is shown again.
class TWarningMemory {
public:
    // The events of one run's warnings and errors that are to be shown, in
    // their order; the memory becomes exactly this run's texts.
    [[nodiscard]] std::vector<TEvent> Pass(const std::vector<TEvent>& collected);
    [[nodiscard]] const std::set<std::string>& Shown() const { return FShown; }

private:
    std::set<std::string> FShown;
};

// The device's one-line state after a sync: "Synced at hh:nn" in local time
// (now in ms since 1970 UTC).
[[nodiscard]] std::string SyncedAtText(std::int64_t nowMs);

// The Activity line and the device state after a passcode reset was answered.
struct TRecoverOutcome {
    TEvent event; // kind, icon and text; the caller fills time and device
    std::string state;
};
// prefix/title as shown; error is the answer's error ("connection lost" when
// no answer came); readySeconds the answer's "ready" (seconds since 1970 UTC).
[[nodiscard]] TRecoverOutcome RecoverOutcome(bool confirmed, bool folder, const std::string& title,
                                             const std::string& error, std::int64_t readySeconds);
// "dd.mm.yyyy hh:nn" of seconds since 1970 UTC in local time.
[[nodiscard]] std::string ReadyText(std::int64_t seconds);

} // namespace Ls
