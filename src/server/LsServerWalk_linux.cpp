/*
 * Walks folders with POSIX directory streams, each TWalkFolder owning one. The path constructor
 * opens the top folder; Next, Enter and RemoveUnlessLocked then work by name against the stream's
 * descriptor, so a folder renamed mid-walk is still the one read. Entering a child leaves the
 * parent's read position alone.
 */
#include "server/LsServerWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ls {

namespace {

DIR* Stream(void* handle) { return static_cast<DIR*>(handle); }

std::int64_t Milliseconds(const timespec& time) {
    // Fractions of a millisecond are dropped: 5 s and 1999999 ns give 5001.
    return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

} // namespace

TWalkFolder::TWalkFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    FHandle = ::fdopendir(fd);
    // The stream owns fd only once fdopendir succeeds; until then it must be closed here.
    if (!FHandle) ::close(fd);
}

TWalkFolder::TWalkFolder(TWalkFolder&& other) noexcept : FHandle(other.FHandle) {
    // Left set, both destructors would close the same stream.
    other.FHandle = nullptr;
}

TWalkFolder& TWalkFolder::operator=(TWalkFolder&& other) noexcept {
    if (this != &other) {
        if (FHandle) ::closedir(Stream(FHandle));
        FHandle = other.FHandle;
        other.FHandle = nullptr;
    }
    return *this;
}

TWalkFolder::~TWalkFolder() {
    if (FHandle) ::closedir(Stream(FHandle));
}

bool TWalkFolder::Next(TWalkEntry& entry) {
    if (!FHandle) return false;
    while (const dirent* item = ::readdir(Stream(FHandle))) {
        const char* name = item->d_name;
        // Only the exact names "." and ".." are skipped; ".a" and "..." are returned.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        struct stat st {};
        // A link is described as itself, so it ends up neither file nor folder.
        if (::fstatat(::dirfd(Stream(FHandle)), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entry.name = name;
        entry.isFile = S_ISREG(st.st_mode);
        entry.isFolder = S_ISDIR(st.st_mode);
        entry.size = static_cast<std::int64_t>(st.st_size);
        entry.mtime = Milliseconds(st.st_mtim);
        entry.id = static_cast<std::int64_t>(st.st_ino);
        return true;
    }
    return false;
}

TWalkFolder TWalkFolder::Enter(const std::string& name) const {
    TWalkFolder child;
    if (!FHandle) return child;
    const int fd = ::openat(::dirfd(Stream(FHandle)), name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return child;
    child.FHandle = ::fdopendir(fd);
    if (!child.FHandle) ::close(fd);
    return child;
}

void TWalkFolder::RemoveUnlessLocked(const std::string& name) const {
    if (!FHandle) return;
    const int parent = ::dirfd(Stream(FHandle));
    const int fd = ::openat(parent, name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    // LOCK_NB gives up at once if another holds the lock. The name is removed while this lock is
    // held; closing fd releases it.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) (void)::unlinkat(parent, name.c_str(), 0);
    ::close(fd);
}

} // namespace Ls
