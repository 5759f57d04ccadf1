#pragma once
// Every wait, interval and port of the sync thread, of finding a device and
// of renaming on the phone, in one place.

#include <cstdint>

#include "link/LsLinkConst.h"

namespace Ls {

// The cycle: the longest sleep between two cycles, and the quiet time a burst
// of local changes must be over before the next cycle starts.
inline constexpr std::int64_t SyncCycleWaitMs = 15000;
inline constexpr std::int64_t SyncQuietMs = 2000;
inline constexpr std::int64_t SyncQuietStepMs = 250;
// A computer with pairs is synced at least this often.
inline constexpr std::int64_t SyncComputerIntervalMs = 60000;
// The local folder is listed again at least this often (network folders more often).
inline constexpr std::int64_t SyncRescanMs = 600000;
inline constexpr std::int64_t SyncNetworkRescanMs = 180000;
// A pair's folder watcher that met the system's limit of folder watches is
// tried again this seldom: each try takes every watch it can get first.
inline constexpr std::int64_t SyncWatchRetryMs = 600000;
// Looking for pairless iPhones that want attention ("r" = "1").
inline constexpr std::int64_t SyncAttentionBrowseMs = 1500;

// Finding a device: its stored address, then the default port, then discovery.
inline constexpr int DefaultDevicePort = 52611;
inline constexpr int ConnectStoredMs = 1500;
inline constexpr std::int64_t ConnectBrowseMs = 2500;
inline constexpr int ConnectFoundMs = 3000;

// Renaming on the phone waits this long for a running sync to finish.
inline constexpr std::int64_t RenameLockWaitMs = 60000;

// The sync thread's ending is awaited this long at exit.
inline constexpr std::int64_t SyncStopWaitMs = 5000;

// The waits of one sync thread and of what talks to a device beside it
// (finding and connecting it, renaming on the phone, loading its folders),
// given at construction: the designed ones unless a test passes shorter
// ones, so that cycles, quiet periods and the rename's lock wait take
// milliseconds.
struct TSyncTiming {
    std::int64_t CycleWaitMs = SyncCycleWaitMs;
    std::int64_t QuietMs = SyncQuietMs;
    std::int64_t QuietStepMs = SyncQuietStepMs;
    std::int64_t ComputerIntervalMs = SyncComputerIntervalMs;
    std::int64_t AttentionBrowseMs = SyncAttentionBrowseMs;
    int DefaultPort = DefaultDevicePort;
    int ConnectStoredMs = Ls::ConnectStoredMs;
    std::int64_t ConnectBrowseMs = Ls::ConnectBrowseMs;
    int ConnectFoundMs = Ls::ConnectFoundMs;
    std::int64_t RenameLockWaitMs = Ls::RenameLockWaitMs;
    TLinkTiming Link; // of every link opened to a device
    std::int64_t WatchRetryMs = SyncWatchRetryMs;
    // Above 0: stands in for the system's limit of folder watches, per
    // watcher (tests reach it with a few folders).
    int WatchLimit = 0;
};

} // namespace Ls
