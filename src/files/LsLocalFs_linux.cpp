// The local-file seam on Linux: descriptors, the *at calls relative to an
// open folder, and a walk below it that never follows a symbolic link.

#include "files/LsLocalFs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "files/LsLocalFs_linux.h"
#include "files/LsMounts.h"

namespace Ls {

namespace {

using namespace LinuxFs;

// Handles carry the descriptor as an intptr_t; every system call below takes it back as an int
// through here.
int Fd(std::intptr_t native) { return static_cast<int>(native); }

// An empty result, and why.
template <typename T>
T Failed(TFsResult* why, int error) {
    // Callers may pass null when the reason doesn't interest them. The error arrives by value, so
    // an errno given as the argument is read before anything here can change it.
    if (why) *why = ResultOf(error);
    return T();
}

// A descriptor closed when it goes.
class TFdHolder {
public:
    explicit TFdHolder(int fd = -1) : FFd(fd) {}
    ~TFdHolder() {
        if (FFd >= 0) ::close(FFd);
    }
    // A copy would close the same number twice, and by then the number may belong to another open
    // file.
    TFdHolder(const TFdHolder&) = delete;
    TFdHolder& operator=(const TFdHolder&) = delete;
    [[nodiscard]] int Get() const { return FFd; }
    // Hands the descriptor to the caller and leaves -1 behind, which the destructor skips.
    [[nodiscard]] int Release() { return std::exchange(FFd, -1); }

private:
    int FFd;
};

int OpenFlags(const TOpenOptions& options) {
    // O_NONBLOCK keeps the open from hanging on a pipe with no one at the other end; FinishOpen
    // then turns the pipe away. Reads and writes of regular files are not changed by it.
    int flags = (options.write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
    if (options.create) flags |= O_CREAT;
    // O_EXCL has a defined meaning only together with O_CREAT, so exclusive without create is
    // ignored.
    if (options.create && options.exclusive) flags |= O_EXCL;
    // A locked file is emptied only once the lock is held: another holder's
    // bytes are never cut.
    if (options.truncate && !options.lock) flags |= O_TRUNC;
    return flags;
}

// The checks after the open: a regular file, locked and emptied as asked.
// Closes fd and returns -1 on failure.
int FinishOpen(int fd, const TOpenOptions& options, TFsResult* why) {
    // Owns fd from here on, so each early return closes it; only the Release at the end lets it
    // out.
    TFdHolder held(fd);
    // The order matters: the type is checked before anything is changed, and the lock is taken
    // before the file is emptied. The lock is tried without waiting, so one held elsewhere gives
    // EWOULDBLOCK, which ResultOf turns into Busy. It belongs to the open file and goes when its
    // last descriptor is closed.
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    } else if (options.lock && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
    } else if (options.lock && options.truncate && ::ftruncate(fd, 0) != 0) {
        error = errno;
    }
    if (error != 0) {
        if (why) *why = ResultOf(error);
        return -1;
    }
    // Only a hint to read further ahead; its failure doesn't fail the open.
    if (options.sequential) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return held.Release();
}

// Splits milliseconds into seconds and nanoseconds, also for times before 1970. 1500 gives 1 s and
// 500000000 ns. For -1 the division gives 0 and the remainder -1, which become -1 s and 999000000
// ns, because tv_nsec may not be negative.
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

// Only the last-write time; the access time is left alone.
void WriteTimes(std::int64_t mtimeMs, timespec (&times)[2]) {
    times[0] = timespec{};
    // UTIME_OMIT in the first slot, the access time, tells the kernel to leave it as it is; a
    // plain zero would set it to 1970.
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = MsToTimespec(mtimeMs);
}

std::int64_t FreeOf(const struct statvfs& info) {
    // f_bavail counts the blocks open to ordinary users, without the reserve kept for root, in
    // units of f_frsize: 1000 blocks of 4096 make 4096000 bytes. Both are widened before
    // multiplying.
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

TFsResult RemoveTreeAt(int parent, const std::string& leaf);

// Empties a folder open as fd, links never followed.
TFsResult EmptyFolder(int fd) {
    std::vector<std::string> names;
    // The names are all read before the first removal, so deleting never disturbs the listing. EIO
    // stands in when errno is 0, since ResultOf(0) would report success.
    if (!ReadNames(fd, names)) return ResultOf(errno ? errno : EIO);
    for (const std::string& name : names) {
        const TFsResult removed = RemoveTreeAt(fd, name);
        // An entry that someone else removed meanwhile counts as done. Any other failure stops the
        // loop, with the entries before it already gone.
        if (!removed.Ok() && removed.error != TFsError::NotFound) return removed;
    }
    return {};
}

// Calls EmptyFolder, which calls back here for each entry, so a tree goes from the bottom up and
// each level holds one descriptor while those below it are emptied.
TFsResult RemoveTreeAt(int parent, const std::string& leaf) {
    struct stat st {};
    if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ResultOf(errno);
    // The facts are those of the entry itself, so a link to a folder lands here and only the link
    // is removed.
    if (!S_ISDIR(st.st_mode)) {
        return ::unlinkat(parent, leaf.c_str(), 0) == 0 ? TFsResult{} : ResultOf(errno);
    }
    // O_NOFOLLOW covers the gap since the check above: if a link has taken the folder's place, the
    // open fails and nothing behind the link is touched.
    TFdHolder folder(
        ::openat(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.Get() < 0) return ResultOf(errno);
    if (const TFsResult emptied = EmptyFolder(folder.Get()); !emptied.Ok()) return emptied;
    return ::unlinkat(parent, leaf.c_str(), AT_REMOVEDIR) == 0 ? TFsResult{} : ResultOf(errno);
}

class TSystemFs final : public TLocalFs {
public:
    explicit TSystemFs(TResolve resolve) : FResolve(resolve) {}

    bool PathFacts(const std::string& path, TFileFacts& out, bool follow) override {
        struct stat st {};
        if (path.empty()) return false;
        // With follow the facts are those of the link's target, otherwise of the link itself. On
        // failure out stays as it was.
        if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return false;
        out = FactsOf(st);
        return true;
    }

    TFolder OpenRoot(const std::string& path, TFsResult* why) override {
        if (path.empty()) return Failed<TFolder>(why, ENOENT);
        // Links in this path are followed; the ban on them starts below the opened folder.
        // O_RDONLY rather than O_PATH, because FlushFolder and SetTime need a descriptor that
        // fsync and futimens accept.
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return Failed<TFolder>(why, errno);
        return MakeFolderHandle(fd, path);
    }

    TLocalFile OpenPathFile(const std::string& path, const TOpenOptions& options,
                            TFsResult* why) override {
        if (path.empty()) return Failed<TLocalFile>(why, ENOENT);
        // The mode matters only when the file is created, and the process umask is taken off it.
        const int fd = ::open(path.c_str(), OpenFlags(options), options.mode);
        if (fd < 0) return Failed<TLocalFile>(why, errno);
        const int opened = FinishOpen(fd, options, why);
        return opened < 0 ? TLocalFile() : MakeFileHandle(opened, path);
    }

    std::string RealPath(const std::string& path, TFsResult* why) override {
        // Given a null buffer, realpath allocates the result with malloc, so it has to go back
        // through free once copied into the string.
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                         &std::free);
        if (!real) return Failed<std::string>(why, errno);
        return real.get();
    }

    bool IsNetworkPath(const std::string& path) override {
        const std::optional<TMount> mount = MountOfPath(path);
        return mount && IsNetworkFsType(mount->Type);
    }

    std::int64_t FreeBytes(const std::string& path) override {
        struct statvfs info {};
        if (path.empty() || ::statvfs(path.c_str(), &info) != 0) return -1;
        return FreeOf(info);
    }

    TFolder OpenFolder(const TFolder& base, const std::string& rel, TFsResult* why) override {
        int error = 0;
        // An empty rel opens the base again, giving a second handle with a descriptor of its own.
        const int fd = OpenBeneath(Fd(base.Native()), rel, O_RDONLY | O_DIRECTORY, error, FResolve);
        if (fd < 0) return Failed<TFolder>(why, error);
        return MakeFolderHandle(fd, base.Join(rel));
    }

    bool Facts(const TFolder& base, const std::string& rel, TFileFacts& out) override {
        struct stat st {};
        // TParent refuses an empty leaf with EINVAL, so the base itself is asked through its own
        // descriptor.
        if (rel.empty()) {
            if (::fstat(Fd(base.Native()), &st) != 0) return false;
        } else {
            const TParent parent(Fd(base.Native()), rel, FResolve);
            if (!parent.Ok() ||
                ::fstatat(parent.Fd(), parent.Leaf().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return false;
            }
        }
        out = FactsOf(st);
        return true;
    }

    bool List(const TFolder& folder, std::vector<TDirEntry>& out) override {
        return ListFolderAt(Fd(folder.Native()), out);
    }

    TLocalFile OpenFile(const TFolder& base, const std::string& rel, const TOpenOptions& options,
                        TFsResult* why) override {
        // For "a/b/c.txt" the parent is "a/b", opened without following links, and the leaf is
        // "c.txt". For a bare "c.txt" the parent is the base's own descriptor, which TParent
        // doesn't close.
        const TParent parent(Fd(base.Native()), rel, FResolve);
        if (!parent.Ok()) return Failed<TLocalFile>(why, parent.Error());
        // TParent vouches only for the folders before the leaf; O_NOFOLLOW extends the rule to the
        // leaf, and a link there fails with ELOOP.
        const int fd = ::openat(parent.Fd(), parent.Leaf().c_str(), OpenFlags(options) | O_NOFOLLOW,
                                options.mode);
        if (fd < 0) return Failed<TLocalFile>(why, errno);
        const int opened = FinishOpen(fd, options, why);
        return opened < 0 ? TLocalFile() : MakeFileHandle(opened, base.Join(rel));
    }

    TFsResult MakeFolder(const TFolder& base, const std::string& rel) override {
        const TParent parent(Fd(base.Native()), rel, FResolve);
        if (!parent.Ok()) return ResultOf(parent.Error());
        // Makes one level only: a missing parent has already failed above, and a name in use gives
        // Exists.
        return ::mkdirat(parent.Fd(), parent.Leaf().c_str(), 0777) == 0 ? TFsResult{}
                                                                        : ResultOf(errno);
    }

    TFsResult Remove(const TFolder& base, const std::string& rel) override {
        const TParent parent(Fd(base.Native()), rel, FResolve);
        if (!parent.Ok()) return ResultOf(parent.Error());
        // Without AT_REMOVEDIR this refuses a folder; a link is removed, not its target.
        return ::unlinkat(parent.Fd(), parent.Leaf().c_str(), 0) == 0 ? TFsResult{}
                                                                      : ResultOf(errno);
    }

    TFsResult RemoveTree(const TFolder& base, const std::string& rel) override {
        // With an empty rel the contents go but the folder itself stays.
        if (rel.empty()) return EmptyFolder(Fd(base.Native()));
        const TParent parent(Fd(base.Native()), rel, FResolve);
        if (!parent.Ok()) return ResultOf(parent.Error());
        return RemoveTreeAt(parent.Fd(), parent.Leaf());
    }

    TFsResult Rename(const TFolder& from, const std::string& fromRel, const TFolder& to,
                     const std::string& toRel, bool replace) override {
        // Both parents stay open until the rename is done, so the two names are looked up in the
        // very folders that were resolved. Nothing is copied: a move between file systems comes
        // back as CrossDevice.
        const TParent source(Fd(from.Native()), fromRel, FResolve);
        if (!source.Ok()) return ResultOf(source.Error());
        const TParent target(Fd(to.Native()), toRel, FResolve);
        if (!target.Ok()) return ResultOf(target.Error());
        return RenameAt(source.Fd(), source.Leaf(), target.Fd(), target.Leaf(), replace);
    }

    TFsResult SetTime(const TFolder& base, const std::string& rel, std::int64_t mtimeMs) override {
        timespec times[2];
        WriteTimes(mtimeMs, times);
        if (rel.empty()) {
            return ::futimens(Fd(base.Native()), times) == 0 ? TFsResult{} : ResultOf(errno);
        }
        const TParent parent(Fd(base.Native()), rel, FResolve);
        if (!parent.Ok()) return ResultOf(parent.Error());
        // A link at the leaf gets the time itself; its target keeps its own.
        return ::utimensat(parent.Fd(), parent.Leaf().c_str(), times, AT_SYMLINK_NOFOLLOW) == 0
                   ? TFsResult{}
                   : ResultOf(errno);
    }

    TFsResult FlushFolder(const TFolder& folder) override {
        // Syncing a folder makes its entries durable, such as a file just created or renamed in
        // it; syncing the file alone need not do that.
        return ::fsync(Fd(folder.Native())) == 0 ? TFsResult{} : ResultOf(errno);
    }

    std::int64_t FolderFreeBytes(const TFolder& folder) override {
        struct statvfs info {};
        if (::fstatvfs(Fd(folder.Native()), &info) != 0) return -1;
        return FreeOf(info);
    }

    bool MoveToTrash(const TFolder& base, const std::string& rel) override {
        return TrashBelow(Fd(base.Native()), base.Path(), rel, FResolve);
    }

    std::int64_t Read(TLocalFile& file, void* data, std::size_t count) override {
        for (;;) {
            const ssize_t got = ::read(Fd(file.Native()), data, count);
            // A signal that came before any data is no failure, so the read is tried again.
            // Otherwise the count may be short, and 0 means the end of the file.
            if (got < 0 && errno == EINTR) continue;
            return got < 0 ? -1 : std::int64_t(got);
        }
    }

    std::int64_t WriteAt(TLocalFile& file, const void* data, std::size_t count,
                         std::int64_t at) override {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // pwrite may take only part. Of 10000 bytes, if 4096 go first, the next call sends 5904
        // from at + 4096. The position that Read and Seek use isn't moved.
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n =
                ::pwrite(Fd(file.Native()), bytes + done, count - done, off_t(at + done));
            if (n < 0 && errno == EINTR) continue;
            // A failure after some progress returns the bytes written so far, so callers must
            // compare the result with count; -1 means none were written. Taking 0 as a stop keeps
            // the loop from spinning.
            if (n < 1) return done > 0 ? std::int64_t(done) : -1;
            done += std::size_t(n);
        }
        return std::int64_t(done);
    }

    bool Seek(TLocalFile& file, std::int64_t position) override {
        return ::lseek(Fd(file.Native()), off_t(position), SEEK_SET) == off_t(position);
    }

    bool Truncate(TLocalFile& file, std::int64_t size) override {
        // A larger size extends the file with zeros; the read position stays where it was.
        return ::ftruncate(Fd(file.Native()), off_t(size)) == 0;
    }

    bool SetFileTime(TLocalFile& file, std::int64_t mtimeMs) override {
        timespec times[2];
        WriteTimes(mtimeMs, times);
        return ::futimens(Fd(file.Native()), times) == 0;
    }

    bool SetMode(TLocalFile& file, std::uint32_t mode) override {
        // The mask keeps the permission, set-id and sticky bits, the same ones FactsOf reports.
        return ::fchmod(Fd(file.Native()), mode_t(mode & 07777)) == 0;
    }

    bool Flush(TLocalFile& file) override { return ::fsync(Fd(file.Native())) == 0; }

    bool FileFacts(const TLocalFile& file, TFileFacts& out) override {
        struct stat st {};
        if (::fstat(Fd(file.Native()), &st) != 0) return false;
        out = FactsOf(st);
        return true;
    }

    void WriteBack(TLocalFile& file, std::int64_t from, std::int64_t count,
                   TWriteBack how) override {
        const int fd = Fd(file.Native());
        // Start only queues the dirty pages and returns. The other way waits until they are
        // written and then drops them from the cache, in that order because DONTNEED leaves dirty
        // pages in place. Neither writes the file's metadata, so Flush is still what makes data
        // durable.
        if (how == TWriteBack::Start) {
            (void)::sync_file_range(fd, off_t(from), off_t(count), SYNC_FILE_RANGE_WRITE);
            return;
        }
        (void)::sync_file_range(fd, off_t(from), off_t(count),
                                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                    SYNC_FILE_RANGE_WAIT_AFTER);
        (void)::posix_fadvise(fd, off_t(from), off_t(count), POSIX_FADV_DONTNEED);
    }

    void CloseFolder(std::intptr_t native) override {
        // A negative value means no descriptor is held.
        if (native >= 0) ::close(Fd(native));
    }

    void CloseFile(std::intptr_t native) override {
        if (native >= 0) ::close(Fd(native));
    }

private:
    const TResolve FResolve;
};

} // namespace

std::string FsErrorText(const TFsResult& result) {
    // The text comes from the system's errno; a result without one gives an empty string.
    return result.system != 0 ? std::string(std::strerror(result.system)) : std::string();
}

TLocalFs& SystemFs() {
    // Built on the first call, which the language makes thread-safe, and shared by all callers
    // until the program ends.
    static TSystemFs system(TResolve::Kernel);
    return system;
}

TLocalFs& LinuxFs::WalkOnlySystemFs() {
    // The same file system, but paths below a folder go a component at a time even where the
    // kernel has openat2.
    static TSystemFs walking(TResolve::Walk);
    return walking;
}

} // namespace Ls
