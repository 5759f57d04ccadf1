/*
 * Carries out the server's disk work with plain Linux calls and turns each failure into a result
 * value. A TServerFile owns its descriptor, and closing it also gives up the flock taken on it.
 * That lock is how the temporaries are shared out: ServerOpenTemp keeps it in the file it returns,
 * and the removing functions try for the same lock and leave the file alone when it is taken.
 */
#include "server/LsServerFs.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "server/LsServerConst.h"

namespace Ls {

TServerFile& TServerFile::operator=(TServerFile&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far would leak if it were overwritten without closing.
        Close();
        Fd = other.Fd;
        other.Fd = -1;
    }
    return *this;
}

bool TServerFile::Seek(std::int64_t position) {
    return Fd >= 0 && ::lseek(Fd, off_t(position), SEEK_SET) == off_t(position);
}

std::int64_t TServerFile::Read(void* data, std::size_t count) {
    // A signal can interrupt the call before any byte arrives, so that case is tried again. The
    // result may be less than count without being the end; only 0 means the end.
    for (;;) {
        const ssize_t got = ::read(Fd, data, count);
        if (got < 0 && errno == EINTR) continue;
        return got < 0 ? -1 : std::int64_t(got);
    }
}

bool TServerFile::SetTime(std::int64_t ms) {
    std::int64_t seconds = ms / 1000;
    std::int64_t rest = ms % 1000;
    // Division rounds toward zero, but the nanoseconds must not be negative. For times before
    // 1970, -1500 ms gives -1 s and -500 ms, which becomes -2 s and +500 ms.
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    // The first entry is the access time, which stays as it is.
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(seconds), static_cast<long>(rest * 1000000)}};
    return ::futimens(Fd, times) == 0;
}

bool TServerFile::Flush() { return Fd >= 0 && ::fsync(Fd) == 0; }

void TServerFile::Close() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
}

bool ServerPathExists(const std::string& path) {
    struct stat st {};
    // With lstat a link whose target is gone still counts as existing, so its name is not taken
    // for free.
    return ::lstat(path.c_str(), &st) == 0;
}

bool ServerIsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ServerIsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ServerMakeFolders(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    // create_directories also returns false when the folder was there already, so the outcome is
    // read from the disk instead.
    return ServerIsFolder(path);
}

TServerFile ServerOpenForRead(const std::string& path) {
    // O_NONBLOCK: a pipe put in place meanwhile must not hang the session.
    TServerFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    // The type is checked on the open descriptor, not on the path, so it holds for the very file
    // that will be read.
    if (!file.IsOpen() || ::fstat(file.Descriptor(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return TServerFile();
    }
    (void)::posix_fadvise(file.Descriptor(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return file;
}

std::uint64_t ServerVolumeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? std::uint64_t(st.st_dev) : 0;
}

bool ServerRemoveTempUnlessHeld(const std::string& temp) {
    TServerFile file(::open(temp.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!file.IsOpen()) {
        // A temporary that is already gone counts as removed. A symbolic link fails to open
        // because of O_NOFOLLOW; unlink then removes the link itself, not what it points to.
        return errno == ENOENT ? true : ::unlink(temp.c_str()) == 0 || errno == ENOENT;
    }
    // flock belongs to the open file, not to the process, so this also fails when another thread
    // of this server holds the temporary.
    if (::flock(file.Descriptor(), LOCK_EX | LOCK_NB) != 0) return false;
    return ::unlink(temp.c_str()) == 0 || errno == ENOENT;
}

void ServerRemoveOtherTemps(const std::string& folder, const std::string& prefix,
                            const std::string& keep) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    // Names are collected first, so that the folder is not changed while it is being read.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        // The length test comes before the compare because size() - 4 would wrap around for
        // shorter names.
        if (name != keep && name.rfind(prefix, 0) == 0 && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ServerTempSuffix) == 0) {
            stale.push_back(name);
        }
    }
    ::closedir(dir);
    for (const auto& name : stale) {
        (void)ServerRemoveTempUnlessHeld(folder + (folder == "/" ? "" : "/") + name);
    }
}

TServerFile ServerOpenTemp(const std::string& temp, std::int64_t offset,
                           const std::string& target) {
    // Without O_EXCL an existing temporary is opened with its contents, which lets a transfer go
    // on at its offset.
    TServerFile file(::open(temp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!file.IsOpen()) return file;
    const int fd = file.Descriptor();
    struct stat existing {};
    // The lock must come before the cut, or this would shorten a file that another transfer is
    // writing. With offset 3000 and 5000 bytes present, the first 3000 stay and writing goes on
    // there.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, offset) != 0 || !file.Seek(offset)) {
        return TServerFile();
    }
    // A replaced file keeps its permissions (an executable stays one).
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        (void)::fchmod(fd, existing.st_mode & 07777);
    }
    return file;
}

bool ServerReplace(const std::string& from, const std::string& to) {
    // rename swaps the file in one step, but only within one file system, so the temporary has to
    // lie on the target's volume.
    return ::rename(from.c_str(), to.c_str()) == 0;
}

void ServerRemove(const std::string& path) { (void)::unlink(path.c_str()); }

void ServerSyncFolder(const std::string& folder) {
    TServerFile dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.IsOpen()) (void)::fsync(dir.Descriptor());
}

} // namespace Ls
