#pragma once
// Limits, names and periods of the local file rules, the trash and the
// folder watcher, in one place.

#include <cstddef>
#include <cstdint>

namespace Ls {

// Paths up to this many UTF-16 units stay as they are; longer ones get the
// Windows long-path prefix.
inline constexpr std::size_t LongPathBound = 240;
inline constexpr const char* LongPathPrefix = "\\\\?\\";
inline constexpr const char* LongUncPrefix = "\\\\?\\UNC\\";

// Windows file attributes that mark an entry as never synced.
inline constexpr std::uint32_t FileAttributeHidden = 0x2;
inline constexpr std::uint32_t FileAttributeSystem = 0x4;
inline constexpr std::uint32_t IgnoredAttributeMask = FileAttributeHidden | FileAttributeSystem;

// The shell's trash takes no path longer than this many UTF-16 units.
inline constexpr std::size_t RecycleBinMaxPath = 259;

// The hidden trash kept inside a synced folder on a network drive.
inline constexpr const char* NetworkTrashName = ".Larkspan Trash";
// Day folders older than this many local calendar days are removed for good.
inline constexpr int NetworkTrashKeepDays = 30;
// A root's network trash is cleaned at most once per this many days.
inline constexpr int NetworkTrashPurgeEveryDays = 1;

// A walk down a folder tree holds each folder open while it reads what is
// below, down to this depth; deeper folders are closed first and their
// subfolders opened from the top of the walk, so that a very deep tree
// cannot run out of handles.
inline constexpr int FolderWalkHeldDepth = 128;

// Size of one read of change notifications.
inline constexpr std::size_t WatchBufferBytes = 65536;

} // namespace Ls
