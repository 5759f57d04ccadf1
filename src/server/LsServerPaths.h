#pragma once
// The path rules of the peer server: which local paths a linked computer may
// touch, and the texts that name them in events.
//
// Every path here is a local POSIX path. A path a peer sends is outside input:
// "." and ".." are resolved before any decision, and a symbolic link never
// leads out of a shared folder. Linux file systems tell letter case apart, so
// containment compares exactly; a folder 'Photos' does not admit 'photos'.

#include <cstdint>
#include <string>
#include <vector>

#include "files/LsLocalFs.h"

namespace Ls {

// Absolute (relative paths are taken from the working folder), with "." and
// ".." resolved by text, repeated "/" collapsed and trailing "/" removed;
// the root stays "/". An empty path stays empty.
[[nodiscard]] std::string NormalPath(const std::string& path);

// The folder above a normal path; the root for a top-level entry and for the
// root itself.
[[nodiscard]] std::string ParentPath(const std::string& path);
// The last component of a normal path; "/" for the root.
[[nodiscard]] std::string LastComponent(const std::string& path);

// True when the normal path is the normal folder or lies below it.
[[nodiscard]] bool InsideFolder(const std::string& path, const std::string& folder);

// True when the path, as the file system resolves it (symbolic links
// followed), stays inside the folder as resolved the same way. A path that
// does not exist yet is judged by its nearest existing parent; a dangling
// symbolic link on the way is refused, as is anything that cannot be
// resolved for another reason than a missing entry.
[[nodiscard]] bool StaysInside(const std::string& path, const std::string& folder,
                               TLocalFs& fs = SystemFs());

// Whether a normal path may be touched through these normal shared folders:
// not empty, no NUL, inside one of them by text and by the file system.
[[nodiscard]] bool PathAllowed(const std::vector<std::string>& folders, const std::string& path,
                               TLocalFs& fs = SystemFs());

// Event texts. SharedRelative: the path below the first folder that holds it
// (with something below it), "/"-separated; else its last component.
// SharedFolderName: the last component of the first folder that holds it;
// empty when none does.
[[nodiscard]] std::string SharedRelative(const std::vector<std::string>& folders,
                                         const std::string& path);
[[nodiscard]] std::string SharedFolderName(const std::vector<std::string>& folders,
                                           const std::string& path);

// The hidden temporary of an incoming "write": the same request path, size
// and time always meet the same file. Every version of one path shares the
// prefix, so a write can clear the leftovers of other versions.
[[nodiscard]] std::string TempFilePrefix(const std::string& wirePath);
[[nodiscard]] std::string TempFileName(const std::string& wirePath, std::int64_t size,
                                       std::int64_t modified);

// The walk of echo suppression: every ancestor of a normal path, nearest
// first, down to but not including the root.
[[nodiscard]] std::vector<std::string> Ancestors(const std::string& path);

} // namespace Ls
