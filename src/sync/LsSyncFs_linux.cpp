#include "sync/LsSyncFs.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/LsText.h"
#include "files/LsMounts.h"

namespace Ls {

namespace {

[[nodiscard]] std::int64_t StatMs(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

[[nodiscard]] bool SyncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

[[nodiscard]] std::string ParentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool ListFolder(const std::string& path, std::vector<TDirEntry>& out) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    const int dirFd = ::dirfd(dir);
    // A listing with holes would read as files deleted here: an entry whose
    // facts cannot be read, or a read that stops early, fails the whole folder.
    // Only an entry gone since the folder was read is passed over.
    bool whole = true;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                errno = 0;
                continue;
            }
            whole = false;
            break;
        }
        TDirEntry item;
        item.name = name;
        item.isDir = S_ISDIR(st.st_mode);
        item.isLink = S_ISLNK(st.st_mode);
        item.isOther = !item.isDir && !item.isLink && !S_ISREG(st.st_mode);
        item.size = item.isDir ? 0 : static_cast<std::int64_t>(st.st_size);
        item.mtime = StatMs(st);
        out.push_back(std::move(item));
        errno = 0;
    }
    if (errno != 0) whole = false;
    ::closedir(dir);
    return whole;
}

bool DeletePlainFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool ForceFoldersBelow(const std::string& root, const std::string& rel) {
    if (!IsFolder(root)) return false;
    std::string path = root;
    std::size_t start = 0;
    while (start < rel.size()) {
        const auto slash = rel.find('/', start);
        const std::size_t end = slash == std::string::npos ? rel.size() : slash;
        path += "/" + rel.substr(start, end - start);
        start = end + 1;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT || (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)) {
                return false;
            }
            if (::lstat(path.c_str(), &st) != 0) return false;
        }
        if (!S_ISDIR(st.st_mode)) return false;
    }
    return true;
}

bool MoveIntoPlace(const std::string& from, const std::string& to) {
    if (!SyncPath(from, O_RDONLY)) return false;
    if (::rename(from.c_str(), to.c_str()) != 0) return false;
    // The rename itself is durable only once the folder that holds it is.
    (void)SyncPath(ParentOf(to), O_RDONLY | O_DIRECTORY);
    return true;
}

std::string NetworkRoot(const std::string& path) {
    if (path.rfind("\\\\?\\", 0) == 0) return path;
    if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2) + "\\";
    if (path.rfind("\\\\", 0) == 0) {
        const auto server = path.find('\\', 2);
        const auto share = server == std::string::npos ? server : path.find('\\', server + 1);
        return share == std::string::npos ? path + "\\" : path.substr(0, share + 1);
    }
    const auto mount = MountOfPath(path);
    return mount ? mount->Point : std::string("/");
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::int64_t FileSizeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t TickMs() { return MonotonicMs(); }

// NOTE: glibc returns freed memory only from the top of a heap by itself; the
// trim also hands back whole free pages inside every thread's heap, the peer
// server's included.
void ReturnFreedMemory() { (void)malloc_trim(0); }

// Setting the threshold at all stops glibc moving it; this is its own
// starting value.
void MapLargeBlocks() { (void)mallopt(M_MMAP_THRESHOLD, 128 * 1024); }

} // namespace Ls
