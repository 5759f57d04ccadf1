// File facts on Linux: inode, stat, utimensat, mount type, statvfs.

#include "files/LsFileFacts.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "files/LsMounts.h"

namespace Ls {

namespace {

// Milliseconds since 1970, rounded toward the past so that times before
// 1970 do not move forward.
std::int64_t TimespecToMs(const timespec& ts) {
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

timespec MsToTimespec(std::int64_t ms) {
    std::int64_t seconds = ms / 1000;
    std::int64_t rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        seconds -= 1;
    }
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(rest * 1000000);
    return ts;
}

} // namespace

std::uint64_t FileNode(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_ino);
}

bool FileStat(const std::string& path, std::int64_t& size, std::int64_t& mtimeMs) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return false;
    // Windows reports no size for folders; neither do we.
    size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::int64_t>(st.st_size);
    mtimeMs = TimespecToMs(st.st_mtim);
    return true;
}

bool FileTimeSet(const std::string& path, std::int64_t mtimeMs) {
    if (path.empty()) return false;
    std::array<timespec, 2> times{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = MsToTimespec(mtimeMs);
    return utimensat(AT_FDCWD, path.c_str(), times.data(), 0) == 0;
}

bool IsNetworkFsType(const std::string& fsType) {
    static constexpr std::array<std::string_view, 12> NetworkTypes = {
        "nfs",        "nfs4", "cifs", "smb3", "smbfs",     "sshfs",
        "fuse.sshfs", "9p",   "afs",  "ceph", "glusterfs", "davfs"};
    for (std::string_view type : NetworkTypes) {
        if (fsType == type) return true;
    }
    return false;
}

bool IsNetworkPath(const std::string& path) {
    const std::optional<TMount> mount = MountOfPath(path);
    return mount && IsNetworkFsType(mount->Type);
}

std::int64_t FreeBytes(const std::string& path) {
    struct statvfs info {};
    if (path.empty() || statvfs(path.c_str(), &info) != 0) return -1;
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

TMoveResult MoveNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return TMoveResult::Moved;
    }
    if (errno == EEXIST) return TMoveResult::Exists;
    if (errno != EINVAL && errno != ENOSYS) return TMoveResult::Failed;
    // Some network file systems refuse the no-replace flag: check, then move.
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0) return TMoveResult::Exists;
    return rename(from.c_str(), to.c_str()) == 0 ? TMoveResult::Moved : TMoveResult::Failed;
}

} // namespace Ls
