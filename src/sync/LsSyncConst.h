#pragma once
// Every limit, time-out and fixed size of the sync engine, in one place.

#include <cstddef>
#include <cstdint>

namespace Ls {

// Two files of equal size whose times differ by at most this much may be
// taken as the same version: file systems round times differently (whole
// seconds, or even seconds on FAT). See SameFileByTimes.
inline constexpr std::int64_t SyncTimeSlackMs = 2000;
// The file times a listing item may carry: those a Windows file time can
// hold, 1601-01-01 to the end of 9999 (ms since 1970).
inline constexpr std::int64_t SyncEarliestMs = -11644473600000;
inline constexpr std::int64_t SyncLatestMs = 253402300799999;
// The coarsest time units a file system rounds to.
inline constexpr std::int64_t SyncSecondMs = 1000;
inline constexpr std::int64_t SyncFatTimeMs = 2000;

// Finished copies, moves and deletions are written to the pair's base file
// while the plan runs, at most this often, so that a kill loses at most the
// last moments of work and a large plan of small files does not rewrite the
// base file per file.
inline constexpr std::int64_t SyncBaseSaveIntervalMs = 1000;

// Free space kept on either side when copies are planned.
inline constexpr std::int64_t SyncSpaceReserve = 104857600;

// A deletion count above this, that also removes more than half of what was
// synced, waits for the user's confirmation.
inline constexpr std::int64_t SyncDeleteHoldMin = 10;

// Download temporaries older than this are abandoned and removed by the scan.
inline constexpr std::int64_t SyncTempMaxAgeMs = 259200000;

// Progress reports while bytes move: no more often than this.
inline constexpr std::int64_t SyncProgressIntervalMs = 250;

// Candidates tried for a conflict copy's name.
inline constexpr int SyncConflictMaxNames = 99;

// The first part of every download temporary's name, and its ending.
inline constexpr const char* SyncTempPrefix = ".lssync-";
inline constexpr const char* SyncTempSuffix = ".tmp";
// Hex digits of the path digest in a temporary's name.
inline constexpr int SyncTempDigestChars = 16;
// A "tree" answer of this many items or more is read in two parts at once;
// below it, starting a thread costs more than it saves.
inline constexpr std::size_t TreeSplitItems = 20000;

} // namespace Ls
