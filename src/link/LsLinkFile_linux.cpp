#include "link/LsLinkFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ls {

TTransferFile::~TTransferFile() { Close(); }

bool TTransferFile::OpenForWrite(const std::string& path, std::int64_t offset) {
    Close();
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (offset < 1 ? O_TRUNC : 0);
    Handle = open(path.c_str(), flags, 0644);
    if (Handle < 0) return false;
    struct stat info {};
    // A folder or device in the way is no target for file bytes.
    if (fstat(Handle, &info) != 0 || !S_ISREG(info.st_mode)) {
        Close();
        return false;
    }
    if (offset > 0 && (ftruncate(Handle, offset) != 0 || !Seek(offset))) {
        Close();
        return false;
    }
    return true;
}

bool TTransferFile::OpenForRead(const std::string& path) {
    Close();
    Handle = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Handle < 0) return false;
    struct stat info {};
    if (fstat(Handle, &info) != 0 || S_ISDIR(info.st_mode)) {
        Close();
        return false;
    }
    posix_fadvise(Handle, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

bool TTransferFile::Seek(std::int64_t position) {
    return Handle >= 0 && lseek(Handle, off_t(position), SEEK_SET) == off_t(position);
}

bool TTransferFile::WriteAll(const void* data, std::size_t count) {
    auto* p = static_cast<const char*>(data);
    while (count > 0) {
        const ssize_t written = write(Handle, p, count);
        if (written < 0 && errno == EINTR) continue;
        if (written < 1) return false;
        p += written;
        count -= std::size_t(written);
    }
    return true;
}

std::int64_t TTransferFile::Read(void* data, std::size_t count) {
    for (;;) {
        const ssize_t got = read(Handle, data, count);
        if (got < 0 && errno == EINTR) continue;
        return got < 0 ? -1 : std::int64_t(got);
    }
}

void TTransferFile::Close() {
    if (Handle >= 0) close(Handle);
    Handle = -1;
}

void TTransferFile::Remove(const std::string& path) { unlink(path.c_str()); }

} // namespace Ls
