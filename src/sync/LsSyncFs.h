#pragma once
// The few file-system calls of the sync engine that have no home in files/,
// behind one seam so another platform supplies its own side. All take local
// paths and report failure by result; none throws.

#include <cstdint>
#include <string>
#include <vector>

namespace Ls {

struct TDirEntry {
    std::string name;
    bool isDir = false;
    bool isLink = false;  // symbolic links: never followed, never synced
    bool isOther = false; // sockets, devices, pipes
    std::int64_t size = 0;
    std::int64_t mtime = 0; // ms since 1970 UTC
};

// The entries of one folder, "." and ".." left out; false when it cannot be
// read.
[[nodiscard]] bool ListFolder(const std::string& path, std::vector<TDirEntry>& out);
[[nodiscard]] bool DeletePlainFile(const std::string& path);
// Creates root/rel and its missing parents below root, one level at a time.
// False when any level below root is not a real folder: a symbolic link there
// would lead what the run writes out of the pair's folder.
[[nodiscard]] bool ForceFoldersBelow(const std::string& root, const std::string& rel);
// Puts a finished file in place: its data is flushed to disk first, the rename
// replaces the target in one step, and the folder is flushed after, so a crash
// leaves either the old file or the whole new one.
[[nodiscard]] bool MoveIntoPlace(const std::string& from, const std::string& to);
// The root of the network location that holds a path: "X:\" for a drive
// path, "\\server\share\" for a UNC path, else the mount point that holds it.
[[nodiscard]] std::string NetworkRoot(const std::string& path);
[[nodiscard]] bool PathExists(const std::string& path);
[[nodiscard]] bool IsFolder(const std::string& path);
// Size of a file, -1 when there is none.
[[nodiscard]] std::int64_t FileSizeOf(const std::string& path);
[[nodiscard]] std::int64_t NowMs();
[[nodiscard]] std::int64_t TickMs();
// Gives the pages of memory freed so far back to the system. A run's large
// buffers, freed, would otherwise stay with the process and add to what the
// next large structure takes: the heap keeps freed memory for reuse, and
// reuses it only in part.
void ReturnFreedMemory();
// Makes every large block (a folder's listing, a "tree" answer and its
// frames) a mapping of its own, given back to the system when freed. By
// default glibc raises that threshold to the largest block freed so far, and
// from then on carves such blocks out of a heap, where they stay once freed
// and overlap the next run's listings and base. Called once, at the start of
// the program, before any thread.
void MapLargeBlocks();

} // namespace Ls
