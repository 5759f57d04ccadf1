// Below an open folder on Linux: a relative path is resolved by the kernel
// beneath the folder without following any symbolic link (openat2), or,
// where the kernel lacks that, a component at a time relative to the one
// before with O_NOFOLLOW. Either way no link on the way is ever followed,
// whatever is swapped in meanwhile.

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "files/LsLocalFs_linux.h"

namespace Ls::LinuxFs {

namespace {

std::int64_t Milliseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

bool BadComponent(const std::string& part) { return part.empty() || part == "." || part == ".."; }

// A link where a folder was wanted reads as "a link on the way" (ELOOP):
// openat with O_NOFOLLOW says so itself for most flags, ENOTDIR for O_PATH.
int WhyNotOpened(int folder, const std::string& name, int error) {
    if (error != ENOTDIR) return error;
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return ELOOP;
    }
    return error;
}

// The walk: a component at a time, each folder on the way held only until
// the next one is open.
int WalkBeneath(int base, const std::string& rel, int flags, int& error) {
    int current = base;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = rel.find('/', start);
        const bool last = slash == std::string::npos;
        const std::string part = rel.substr(start, last ? std::string::npos : slash - start);
        const int stepFlags = (last ? flags : O_PATH | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC;
        int next = -1;
        if (BadComponent(part)) {
            error = EINVAL;
        } else {
            next = ::openat(current, part.c_str(), stepFlags, 0);
            if (next < 0) error = WhyNotOpened(current, part, errno);
        }
        if (current != base) ::close(current);
        if (next < 0 || last) return next;
        current = next;
        start = slash + 1;
    }
}

// Whether openat2 may be tried; cleared once the kernel says it has none.
std::atomic<bool> KernelResolves{true};

// -1 with errno set when the kernel did not resolve it, and `refused` when
// it cannot (no openat2, or a filter forbids it): the walk then does.
int KernelBeneath(int base, const std::string& rel, int flags, bool& refused) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, base, rel.c_str(), &how, sizeof how);
    refused = fd < 0 && (errno == ENOSYS || errno == EPERM || errno == E2BIG);
    if (refused && errno == ENOSYS) KernelResolves = false;
    // Leaving the folder reads as a link on the way: that is how it left.
    if (fd < 0 && errno == EXDEV) errno = ELOOP;
    return static_cast<int>(fd);
}

bool AllPartsGood(const std::string& rel) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = rel.find('/', start);
        if (BadComponent(rel.substr(start, slash - start))) return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

} // namespace

TFsResult ResultOf(int error) {
    TFsError kind = TFsError::Other;
    switch (error) {
    case 0: return {};
    case ENOENT: kind = TFsError::NotFound; break;
    case ENOTDIR: kind = TFsError::NotFolder; break;
    case EEXIST:
    case ENOTEMPTY: kind = TFsError::Exists; break;
    case ELOOP: kind = TFsError::Link; break;
    case EISDIR: kind = TFsError::IsFolder; break;
    case EWOULDBLOCK:
    case EBUSY:
    case ETXTBSY: kind = TFsError::Busy; break;
    case ENOSPC:
    case EDQUOT: kind = TFsError::NoSpace; break;
    case EACCES:
    case EPERM: kind = TFsError::Denied; break;
    case EXDEV: kind = TFsError::CrossDevice; break;
    default: break;
    }
    return {kind, error};
}

TFileFacts FactsOf(const struct stat& st) {
    TFileFacts facts;
    if (S_ISREG(st.st_mode)) {
        facts.kind = TFileKind::File;
    } else if (S_ISDIR(st.st_mode)) {
        facts.kind = TFileKind::Folder;
    } else if (S_ISLNK(st.st_mode)) {
        facts.kind = TFileKind::Link;
    } else {
        facts.kind = TFileKind::Other;
    }
    // Windows reports no size for folders; neither do we.
    facts.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::int64_t>(st.st_size);
    facts.mtime = Milliseconds(st.st_mtim);
    facts.ctime = Milliseconds(st.st_ctim);
    facts.node = static_cast<std::uint64_t>(st.st_ino);
    facts.device = static_cast<std::uint64_t>(st.st_dev);
    facts.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    return facts;
}

int OpenBeneath(int base, const std::string& rel, int flags, int& error, TResolve resolve) {
    if (rel.empty()) {
        const int fd = ::openat(base, ".", flags | O_CLOEXEC, 0);
        if (fd < 0) error = errno;
        return fd;
    }
    if (rel.front() == '/' || !AllPartsGood(rel)) {
        error = EINVAL;
        return -1;
    }
    if (resolve == TResolve::Kernel && KernelResolves) {
        bool refused = false;
        const int fd = KernelBeneath(base, rel, flags, refused);
        // The kernel says only "not a folder" where a link stands in the
        // way of O_DIRECTORY: the walk, which never follows one either,
        // tells the two apart.
        if (!refused && (fd >= 0 || errno != ENOTDIR)) {
            if (fd < 0) error = errno;
            return fd;
        }
    }
    return WalkBeneath(base, rel, flags, error);
}

TParent::TParent(int base, const std::string& rel, TResolve resolve) {
    const std::size_t slash = rel.rfind('/');
    FLeaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
    if (BadComponent(FLeaf)) {
        FError = EINVAL;
        return;
    }
    if (slash == std::string::npos) {
        FFd = base;
        return;
    }
    FFd = OpenBeneath(base, rel.substr(0, slash), O_PATH | O_DIRECTORY, FError, resolve);
    FOwned = FFd >= 0;
}

TParent::~TParent() {
    if (FOwned) ::close(FFd);
}

namespace {

// A stream of its own over the folder, so that listing never moves the
// position of a descriptor someone else holds.
DIR* OpenStream(int fd) {
    const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return nullptr;
    DIR* dir = ::fdopendir(own);
    if (!dir) ::close(own);
    return dir;
}

bool IsDots(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

} // namespace

bool ListFolderAt(int fd, std::vector<TDirEntry>& out) {
    DIR* dir = OpenStream(fd);
    if (!dir) return false;
    const int dirFd = ::dirfd(dir);
    // An entry whose facts cannot be read, or a read that stops early,
    // makes the listing not whole. Only an entry gone since the folder was
    // read is passed over.
    bool whole = true;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (IsDots(entry->d_name)) continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) whole = false;
            errno = 0;
            continue;
        }
        out.push_back({entry->d_name, FactsOf(st)});
        errno = 0;
    }
    if (errno != 0) whole = false;
    ::closedir(dir);
    return whole;
}

bool ReadNames(int fd, std::vector<std::string>& out) {
    DIR* dir = OpenStream(fd);
    if (!dir) return false;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsDots(entry->d_name)) out.emplace_back(entry->d_name);
        errno = 0;
    }
    const bool whole = errno == 0;
    ::closedir(dir);
    return whole;
}

TFsResult RenameAt(int fromFd, const std::string& fromLeaf, int toFd, const std::string& toLeaf,
                   bool replace) {
    const char* from = fromLeaf.c_str();
    const char* to = toLeaf.c_str();
    if (replace) return ::renameat(fromFd, from, toFd, to) == 0 ? TFsResult{} : ResultOf(errno);
    if (::renameat2(fromFd, from, toFd, to, RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return ResultOf(errno);
    // Some network file systems refuse the no-replace flag: look, then move.
    struct stat st {};
    if (::fstatat(toFd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return ResultOf(EEXIST);
    return ::renameat(fromFd, from, toFd, to) == 0 ? TFsResult{} : ResultOf(errno);
}

} // namespace Ls::LinuxFs
