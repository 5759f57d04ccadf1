#pragma once
// The mount table of this process (/proc/self/mountinfo), for the parts that
// need to know which file system holds a path: the network test and the
// choice of a trash directory.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ls {

struct TMount {
    std::string Point; // the mount point, unescaped
    std::string Type;  // the file-system type ("ext4", "nfs4", "fuse.sshfs")
};

// Parses mountinfo text; malformed lines are skipped.
[[nodiscard]] std::vector<TMount> ParseMountInfo(std::string_view text);
// The mount that holds an absolute, resolved path: the one with the longest
// mount point that is the path or a folder above it (the last one listed
// when several share a point, as later mounts hide earlier ones).
[[nodiscard]] std::optional<TMount> MountOf(const std::vector<TMount>& mounts,
                                            const std::string& resolvedPath);
// The mount of path as this process sees it now; the path is resolved
// (symbolic links, "..") through its nearest existing folder.
[[nodiscard]] std::optional<TMount> MountOfPath(const std::string& path);
// The path with symbolic links resolved through its nearest existing
// ancestor, the rest appended as given; empty on failure.
[[nodiscard]] std::string ResolvedPath(const std::string& path);

// True for the file-system types counted as network drives.
[[nodiscard]] bool IsNetworkFsType(const std::string& fsType);
// The root of the network location that holds a path: "X:\" for a drive
// path, "\\server\share\" for a UNC path, else the mount point that holds it.
[[nodiscard]] std::string NetworkRoot(const std::string& path);

} // namespace Ls
