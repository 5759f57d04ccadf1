// "read" and "write": file contents streamed over the link. An incoming file
// is written to a hidden temporary beside its target that a repeated request
// of the same path, size and time continues, and replaces the target only by
// the final rename, so a reader never sees half a file.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/LsScopeExit.h"
#include "crypto/LsJson.h"
#include "files/LsFileFacts.h"
#include "server/LsServer.h"
#include "server/LsServerPaths.h"

namespace Ls {

namespace {

// Closes a descriptor when the scope ends.
struct TFd {
    int fd = -1;
    explicit TFd(int value) : fd(value) {}
    ~TFd() { Reset(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    void Reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

timespec TimeOf(std::int64_t ms) {
    std::int64_t seconds = ms / 1000;
    std::int64_t rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    return timespec{static_cast<time_t>(seconds), static_cast<long>(rest * 1000000)};
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes a stale temporary unless another "write" holds it right now.
bool RemoveTempUnlessHeld(const std::string& temp) {
    TFd fd(::open(temp.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (fd.fd < 0) return errno == ENOENT ? true : ::unlink(temp.c_str()) == 0 || errno == ENOENT;
    if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) return false;
    return ::unlink(temp.c_str()) == 0 || errno == ENOENT;
}

// Leftovers of interrupted writes of other versions of the same path can
// never be resumed once another version arrives.
void RemoveOtherVersions(const std::string& folder, const std::string& prefix,
                         const std::string& keep) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != keep && name.rfind(prefix, 0) == 0 && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ServerTempSuffix) == 0)
            stale.push_back(name);
    }
    ::closedir(dir);
    for (const auto& name : stale)
        (void)RemoveTempUnlessHeld(folder + (folder == "/" ? "" : "/") + name);
}

// The temporary, opened for this transfer alone and cut to the offset.
int OpenTemp(const std::string& temp, std::int64_t offset, const std::string& target) {
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return -1;
    struct stat existing {};
    bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::ftruncate(fd, offset) == 0 &&
              ::lseek(fd, offset, SEEK_SET) == offset;
    // A replaced file keeps its permissions (an executable stays one).
    if (ok && ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        (void)::fchmod(fd, existing.st_mode & 07777);
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void SyncFolder(const std::string& folder) {
    TFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.fd >= 0) (void)::fsync(fd.fd);
}

} // namespace

bool TSyncServer::HandleRead(TLink& link, const TPhone& requester, const std::string& target,
                             const TJson& request) {
    std::int64_t size = 0, modified = 0;
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !FileStat(target, size, modified))
        return SendError(link, "notFound", "notFound");
    // O_NONBLOCK: a pipe put in place meanwhile must not hang the session.
    TFd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return SendError(link, "failed", "open");
    (void)::posix_fadvise(fd.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::int64_t offset = std::clamp<std::int64_t>(JsonInt(&request, "offset"), 0, size);
    TJson answer = TJson::object();
    answer["size"] = size;
    answer["m"] = modified;
    if (!Answer(link, std::move(answer))) return false;
    if (::lseek(fd.fd, offset, SEEK_SET) == offset) {
        // Each block is read straight into the frame that carries it.
        const auto block = static_cast<std::size_t>(ServerBlockSize);
        for (;;) {
            std::uint8_t* slot = link.DataSlot(block);
            if (slot == nullptr) break;
            ssize_t count = ::read(fd.fd, slot, block);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            if (!link.SendDataSlot(static_cast<std::size_t>(count))) return false;
        }
    }
    fd.Reset();
    if (!link.SendEnd()) return false;
    std::vector<std::string> folders = SharedFolders(requester);
    Event(requester, "Copied to " + PhoneTitle(requester) + ": " + SharedRelative(folders, target),
          IconSent, SharedFolderName(folders, target));
    return true;
}

bool TSyncServer::HandleWrite(TLink& link, const TPhone& requester, const std::string& target,
                              const TJson& request) {
    std::int64_t size = JsonInt(&request, "size", -1);
    std::int64_t modified = JsonInt(&request, "m");
    if (size < 0) return SendError(link, "badPath", "badPath");
    std::string parent = ParentPath(target);
    if (!IsFolder(parent)) return SendError(link, "notFound", "notFound");
    if (IsFolder(target)) return SendError(link, "exists", "exists");
    std::string wirePath = JsonStr(&request, "path");
    std::string tempName = TempFileName(wirePath, size, modified);
    std::string temp = parent + (parent == "/" ? "" : "/") + tempName;
    RemoveOtherVersions(parent, TempFilePrefix(wirePath), tempName);
    std::int64_t offset = 0, tempSize = 0, tempTime = 0;
    if (JsonBool(&request, "resume") && FileStat(temp, tempSize, tempTime) && tempSize <= size)
        offset = tempSize;
    else if (!RemoveTempUnlessHeld(temp))
        return SendError(link, "failed", "create");
    // Writes in flight have been promised their bytes: they count against
    // the reserve as if written, so that concurrent writes cannot share out
    // the same free space.
    std::int64_t free = FreeBytesOf(parent);
    struct stat volumeInfo {};
    const std::uint64_t volume =
        ::stat(parent.c_str(), &volumeInfo) == 0 ? std::uint64_t(volumeInfo.st_dev) : 0;
    std::int64_t promised = 0; // what this write still holds of Promised[volume]
    {
        std::lock_guard lock(Mutex);
        std::int64_t& inFlight = Promised[volume];
        if (free >= 0) {
            if (free - ServerFreeReserve - inFlight < size - offset) {
                if (inFlight == 0) Promised.erase(volume);
                return SendError(link, "noSpace", "noSpace");
            }
            promised = size - offset;
            inFlight += promised;
        } else if (inFlight == 0) {
            Promised.erase(volume);
        }
    }
    auto release = [this, volume](std::int64_t bytes) {
        if (bytes <= 0) return;
        std::lock_guard lock(Mutex);
        auto it = Promised.find(volume);
        if (it == Promised.end()) return;
        it->second -= bytes;
        if (it->second <= 0) Promised.erase(it);
    };
    auto unpromise = ScopeExit([&] { release(promised); });
    TFd fd(OpenTemp(temp, offset, target));
    if (fd.fd < 0) return SendError(link, "failed", "create");
    TJson ready = TJson::object();
    ready["ready"] = true;
    ready["offset"] = offset;
    if (!Answer(link, std::move(ready))) return false;

    std::int64_t total = offset;
    bool bad = false, ended = false;
    std::uint8_t type = 0;
    {
        // Parts are opened where they arrived and written from there, while
        // the next one is received.
        TFileSink sink(fd.fd, offset, size);
        TIoBuffer spill; // parts that are not written any more
        std::int64_t accounted = 0;
        // Written bytes show in the free space now; they are promised no more.
        const auto releaseWritten = [&] {
            const std::int64_t now = sink.Written();
            const std::int64_t written = std::min(promised, now - accounted);
            accounted = now;
            promised -= written;
            release(written);
        };
        for (;;) {
            const std::uint8_t* data = nullptr;
            std::size_t count = 0;
            if (!link.ReceiveInto(type, bad ? spill : sink.Next(), IoAlignment - 1, data, count))
                break;
            if (type != MessageData) {
                ended = type == MessageEnd;
                break;
            }
            total += static_cast<std::int64_t>(count);
            if (total > size) bad = true;
            if (!bad) sink.Push(data, count);
            if (!sink.Good()) bad = true;
            releaseWritten();
        }
        if (!sink.Finish()) bad = true;
        releaseWritten();
    }
    if (!ended) {
        // Kept for a later resume unless it cannot be one.
        fd.Reset();
        if (total > size) ::unlink(temp.c_str());
        return false;
    }
    if (total != size || bad) {
        fd.Reset();
        ::unlink(temp.c_str());
        return SendError(link, "failed", "size");
    }
    timespec times[2] = {{0, UTIME_OMIT}, TimeOf(modified)};
    (void)::futimens(fd.fd, times);
    bool flushed = ::fsync(fd.fd) == 0;
    Touch(requester, target);
    bool replaced = flushed && ::rename(temp.c_str(), target.c_str()) == 0;
    fd.Reset();
    if (!replaced) {
        ::unlink(temp.c_str());
        return SendError(link, "failed", "locked");
    }
    SyncFolder(parent);
    std::int64_t storedSize = 0, storedTime = modified;
    if (!FileStat(target, storedSize, storedTime)) storedTime = modified;
    TJson done = TJson::object();
    done["ok"] = true;
    done["i"] = static_cast<std::int64_t>(FileNode(target));
    done["m"] = storedTime;
    if (!Answer(link, std::move(done))) return false;
    std::vector<std::string> folders = SharedFolders(requester);
    Event(requester,
          "Copied from " + PhoneTitle(requester) + ": " + SharedRelative(folders, target),
          IconReceived, SharedFolderName(folders, target));
    return true;
}

} // namespace Ls
