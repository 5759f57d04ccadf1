// Linux side of the update: the private cache folder, the installer
// file and the detached start.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/close_range.h>
#include <sys/syscall.h>
#endif

#include "core/LsUser.h"
#include "crypto/LsCodec.h"
#include "crypto/LsCrypto.h"
#include "update/LsUpdateConst.h"
#include "update/LsUpdateInternal.h"

namespace Ls::UpdateDetail {
namespace {

namespace C = UpdateConst;

std::string SystemText(int code) { return std::strerror(code); }

// The user's cache folder, never the shared temporary folder: there any user
// can take a fixed name first and so block every update or lead it into a
// folder of theirs. Relative values of XDG_CACHE_HOME are invalid and
// ignored, as the base directory rules say.
std::string CacheBase() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    return xdg && xdg[0] == '/' ? std::string(xdg) : HomeFolder() + "/.cache";
}

// Folders missing on the way are made private, as the base directory rules
// ask; existing ones are left as they are.
bool MakeParents(const std::string& folder, std::string& error) {
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        if (mkdir(folder.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST) {
            error = SystemText(errno);
            return false;
        }
    }
    return true;
}

// The installer folder must be ours and closed to others, or someone else
// could swap what is started.
bool MakePrivateFolder(const std::string& folder, std::string& error) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = SystemText(errno);
        return false;
    }
    struct stat facts {};
    if (lstat(folder.c_str(), &facts) != 0) {
        error = SystemText(errno);
        return false;
    }
    if (!S_ISDIR(facts.st_mode) || facts.st_uid != geteuid()) {
        error = SystemText(EACCES);
        return false;
    }
    if ((facts.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
        error = SystemText(errno);
        return false;
    }
    return true;
}

bool WriteAll(int handle, const void* data, std::size_t count) {
    const auto* bytes = static_cast<const char*>(data);
    while (count > 0) {
        const ssize_t written = write(handle, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

// Runs in the grandchild between fork and exec: async-signal-safe calls only.
[[noreturn]] void ExecInstaller(char* const* argv, int reportHandle) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) {
        dup2(devNull, STDIN_FILENO);
        if (devNull != STDIN_FILENO) close(devNull);
    }
#ifdef SYS_close_range
    // Descriptors of this process that lack close-on-exec stay here.
    syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
    execv(argv[0], argv);
    const int code = errno;
    (void)!write(reportHandle, &code, sizeof code);
    _exit(127);
}

// The middle process: a session of its own, then the installer as its
// child, then gone, so the installer is nobody's child here.
[[noreturn]] void DetachAndExec(char* const* argv, int reportHandle) {
    setsid();
    const pid_t installer = fork();
    if (installer == 0) ExecInstaller(argv, reportHandle);
    if (installer < 0) {
        const int code = errno;
        (void)!write(reportHandle, &code, sizeof code);
    }
    _exit(0);
}

} // namespace

std::string PrepareUpdateFolder(std::string& error) {
    const std::string folder = CacheBase() + "/" + std::string(C::CacheFolderName);
    if (!MakeParents(folder, error) || !MakePrivateFolder(folder, error)) return {};
    return folder;
}

TInstallerFile::~TInstallerFile() {
    if (FHandle >= 0) close(FHandle);
}

bool TInstallerFile::Create(const std::string& path, std::string& error) {
    // A new file rather than truncating the old one: an earlier installer may
    // still be running, and a planted link is never followed.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = SystemText(errno);
        return false;
    }
    FHandle = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (FHandle < 0) {
        error = SystemText(errno);
        return false;
    }
    FPath = path;
    return true;
}

bool TInstallerFile::Write(const void* data, std::size_t count) {
    return FHandle >= 0 && WriteAll(FHandle, data, count);
}

bool TInstallerFile::MakeExecutable() { return FHandle >= 0 && fchmod(FHandle, 0700) == 0; }

bool TInstallerFile::Close() {
    const int handle = FHandle;
    FHandle = -1;
    return handle >= 0 && close(handle) == 0;
}

void TInstallerFile::Remove() {
    if (FHandle >= 0) close(FHandle);
    FHandle = -1;
    if (!FPath.empty()) unlink(FPath.c_str());
}

bool HashFile(const std::string& path, std::string& sha256Hex, std::string& error) {
    const int handle = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) {
        error = SystemText(errno);
        return false;
    }
    TSha256Stream hash;
    std::string block(C::BlockSize, '\0');
    ssize_t count = 0;
    while ((count = read(handle, block.data(), block.size())) != 0) {
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            error = SystemText(errno);
            close(handle);
            return false;
        }
        hash.Add(block.data(), static_cast<std::size_t>(count));
    }
    close(handle);
    sha256Hex = Hex(hash.Finish());
    if (sha256Hex.empty()) {
        error = C::ErrNoSha256;
        return false;
    }
    return true;
}

bool StartDetached(const std::vector<std::string>& arguments, std::string& error) {
    // Everything the children need is made before fork: they may not allocate.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    int report[2];
    if (arguments.empty() || pipe2(report, O_CLOEXEC) != 0) {
        error = SystemText(arguments.empty() ? EINVAL : errno);
        return false;
    }
    const pid_t middle = fork();
    if (middle == 0) DetachAndExec(argv.data(), report[1]);
    const int forkError = errno;
    close(report[1]);
    if (middle < 0) {
        close(report[0]);
        error = SystemText(forkError);
        return false;
    }
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {}
    // The report pipe closes without data when exec succeeded.
    int code = 0;
    ssize_t got = 0;
    while ((got = read(report[0], &code, sizeof code)) < 0 && errno == EINTR) {}
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof code)) {
        error = SystemText(code);
        return false;
    }
    return true;
}

} // namespace Ls::UpdateDetail
