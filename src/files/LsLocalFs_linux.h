#pragma once
// Pieces of the Linux side of the local-file seam shared by its platform
// files (the seam itself, the desktop Trash): what a failure's errno means,
// the facts of a stat, and the walk below an open folder that never follows
// a symbolic link. Only *_linux.cpp files include this.

#include <string>
#include <sys/stat.h>
#include <vector>

#include "files/LsLocalFs.h"

namespace Ls::LinuxFs {

[[nodiscard]] TFsResult ResultOf(int error);
[[nodiscard]] TFileFacts FactsOf(const struct stat& st);

// How a relative path is resolved beneath a folder: by the kernel in one
// call (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), or a component
// at a time with O_NOFOLLOW, as on a kernel without openat2. Kernel falls
// back to the walk by itself where openat2 is missing or refused.
enum class TResolve : bool {
    Walk,
    Kernel
};

// rel opened beneath the folder `base` with `flags` (O_CLOEXEC and
// O_NOFOLLOW added), no component a symbolic link, none "", "." or "..";
// "" opens the folder itself afresh. -1 with `error` set on failure (ELOOP
// for a link on the way).
[[nodiscard]] int OpenBeneath(int base, const std::string& rel, int flags, int& error,
                              TResolve resolve);

// The folder that holds rel, beneath base, and rel's last name: for the
// calls that take a folder and a name (fstatat, unlinkat, renameat, ...).
class TParent {
public:
    TParent(int base, const std::string& rel, TResolve resolve);
    ~TParent();
    TParent(const TParent&) = delete;
    TParent& operator=(const TParent&) = delete;

    [[nodiscard]] bool Ok() const { return FFd >= 0; }
    [[nodiscard]] int Fd() const { return FFd; }
    [[nodiscard]] int Error() const { return FError; }
    [[nodiscard]] const std::string& Leaf() const { return FLeaf; }

private:
    int FFd = -1;
    bool FOwned = false;
    int FError = 0;
    std::string FLeaf;
};

// The entries of the folder open as fd with their facts (links not
// followed). False when the folder could not be read whole; what could be
// read is in out all the same.
[[nodiscard]] bool ListFolderAt(int fd, std::vector<TDirEntry>& out);
// Only the names, "." and ".." left out.
[[nodiscard]] bool ReadNames(int fd, std::vector<std::string>& out);
// replace false never replaces an existing entry (Exists instead).
[[nodiscard]] TFsResult RenameAt(int fromFd, const std::string& fromLeaf, int toFd,
                                 const std::string& toLeaf, bool replace);

// rel below the folder baseFd (opened as basePath) to the desktop's Trash,
// the entry reached through its folder's handle and never through a link.
[[nodiscard]] bool TrashBelow(int baseFd, const std::string& basePath, const std::string& rel,
                              TResolve resolve);

// The real file system that resolves below a folder by the walk alone,
// whatever the kernel offers: for tests of that walk.
[[nodiscard]] TLocalFs& WalkOnlySystemFs();

} // namespace Ls::LinuxFs
