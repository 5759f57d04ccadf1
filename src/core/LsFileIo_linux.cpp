// Linux side of the store's file calls.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/LsCoreConstants.h"
#include "core/LsFileIo.h"
#include "core/LsStore.h"
#include "crypto/LsScopeExit.h"

namespace Ls {

namespace {

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

void SyncFolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)fsync(fd);
        close(fd);
    }
}

} // namespace

bool ReadFileBytes(const std::string& path, std::string& bytes, std::size_t limit) {
    bytes.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat facts {};
    bool ok = fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode);
    // Room for the whole file at once: a string that doubles as it grows
    // holds twice a large file (a base) for a moment.
    if (ok) bytes.reserve(std::min(limit, static_cast<std::size_t>(facts.st_size) + 1));
    char buffer[65536];
    while (ok && bytes.size() < limit) {
        const ssize_t count = read(fd, buffer, std::min(sizeof buffer, limit - bytes.size()));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            ok = count == 0;
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    close(fd);
    return ok;
}

TPiecesRead ReadFilePieces(const std::string& path, std::size_t limit, std::size_t pieceBytes,
                           const std::function<bool(std::string_view)>& take) {
    const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return TPiecesRead::Failed;
    const auto closeFile = ScopeExit([fd] { close(fd); });
    struct stat facts {};
    if (fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) return TPiecesRead::Failed;
    std::string buffer(pieceBytes, '\0');
    for (std::size_t total = 0; total < limit;) {
        const ssize_t count = read(fd, buffer.data(), std::min(buffer.size(), limit - total));
        if (count < 0 && errno == EINTR) continue;
        if (count == 0) return TPiecesRead::Done;
        if (count < 0) return TPiecesRead::Failed;
        total += static_cast<std::size_t>(count);
        if (!take(std::string_view(buffer.data(), static_cast<std::size_t>(count)))) {
            return TPiecesRead::Stopped;
        }
    }
    return TPiecesRead::Done;
}

bool AtomicWrite(const std::string& path, std::string_view bytes, unsigned mode,
                 std::string& error) {
    const std::string temporary = path + std::string(TempSuffix);
    const int fd =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        error = "Could not write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    // An older temporary file keeps its mode through O_CREAT: set ours.
    bool written = fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && fsync(fd) == 0;
    int writeError = written ? 0 : errno;
    if (close(fd) != 0 && written) {
        written = false;
        writeError = errno;
    }
    if (!written) {
        error =
            "Could not write " + temporary + ": " + std::strerror(writeError ? writeError : EIO);
        (void)unlink(temporary.c_str());
        return false;
    }
    // A failed rename leaves the old file whole, but the change never reached
    // the disk: that is a failed write too, not a success. The temporary file
    // waits beside the target for the next successful write.
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        error = "Could not replace " + path + ": " + std::strerror(errno);
        return false;
    }
    SyncFolderOf(path);
    return true;
}

void MakePrivateFolders(const std::string& folder, unsigned mode) {
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (!part.empty()) (void)mkdir(part.c_str(), mode);
        if (slash == std::string::npos) break;
    }
    struct stat facts {};
    if (stat(folder.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode) && facts.st_uid == geteuid() &&
        (facts.st_mode & 077) != 0) {
        (void)chmod(folder.c_str(), facts.st_mode & 07700);
    }
}

void MakeFolder(const std::string& folder, unsigned mode) { (void)mkdir(folder.c_str(), mode); }

void RestrictFileMode(const std::string& path, unsigned mode) {
    struct stat facts {};
    if (stat(path.c_str(), &facts) == 0 && (facts.st_mode & 077) != 0) {
        (void)chmod(path.c_str(), mode);
    }
}

void RemoveFile(const std::string& path) { (void)unlink(path.c_str()); }

} // namespace Ls
