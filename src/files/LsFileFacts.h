#pragma once
// The few facts about local files that the sync engine needs, behind one
// seam per platform (LsFileFacts_linux.cpp here). None throws; every failure
// is the result.

#include <cstdint>
#include <string>

namespace Ls {

// The file identity of a file or folder (the inode number here); it survives
// a rename or move within one file system. 0 on any failure.
[[nodiscard]] std::uint64_t FileNode(const std::string& path);

// Size in bytes (0 for a folder) and last-write time in ms since 1970 UTC.
// On failure the outputs are untouched and the result is false.
[[nodiscard]] bool FileStat(const std::string& path, std::int64_t& size, std::int64_t& mtimeMs);

// Sets only the last-write time (access time left alone).
[[nodiscard]] bool FileTimeSet(const std::string& path, std::int64_t mtimeMs);

// True when the path lies on a network file system (the type of the mount
// that holds it). False for anything that cannot be classified.
[[nodiscard]] bool IsNetworkPath(const std::string& path);
// True for the file-system types counted as network drives.
[[nodiscard]] bool IsNetworkFsType(const std::string& fsType);

// Bytes free for the calling user on the file system of path; -1 on failure.
[[nodiscard]] std::int64_t FreeBytes(const std::string& path);

// Moves an entry to a new name that must not exist yet: never replaces an
// existing entry. Both on the same file system.
enum class TMoveResult {
    Moved,
    Exists,
    Failed
};
[[nodiscard]] TMoveResult MoveNoReplace(const std::string& from, const std::string& to);

} // namespace Ls
