// The single-instance rule on Linux: an open-file-description lock on
// "instance.lock" in the data folder decides which process is the instance,
// and a Unix socket "instance.sock" beside it carries "show" and commands.
// Both live in the file system, so a process in another network namespace
// meets the same lock and the same socket (an abstract socket name would be
// per namespace, and open to every user). The data folder is its user's
// alone, so no other user can put a lock or socket of theirs in its place;
// both ends still check the other's user id.
//
// The socket is reached through the folder's descriptor
// ("/proc/self/fd/N/instance.sock"), so a data folder of any length works:
// a socket path holds at most 107 bytes.
//
// A connection carries one message: "show", or a command (CommandMessage,
// then its request) whose answer comes back as lines until the instance
// closes. Each connection is served on a thread of its own, a few at most,
// so a slow command does not hold up "show" or the next command.
#include "core/LsApp.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/LsCoreConstants.h"
#include "core/LsText.h"

namespace Ls {

struct TInstanceLock::TSession {
    int Socket = -1;
    std::atomic<bool> Done{false};
    std::thread Thread;
};

namespace {

// The socket's address through the folder's descriptor.
socklen_t SocketAddress(int folder, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text =
        "/proc/self/fd/" + std::to_string(folder) + "/" + std::string(InstanceSocketName);
    std::memcpy(address.sun_path, text.data(), text.size()); // far below sizeof sun_path
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
}

bool SameUser(int socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == getuid();
}

void SetTimeout(int socket, int option, std::chrono::milliseconds wait) {
    const auto ms = wait.count();
    timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    (void)setsockopt(socket, SOL_SOCKET, option, &limit, sizeof limit);
}

void SetTimeouts(int socket) {
    SetTimeout(socket, SO_RCVTIMEO, InstanceTimeout);
    SetTimeout(socket, SO_SNDTIMEO, InstanceTimeout);
}

bool SendAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// The message of one connection, up to the sender's end: at most
// CommandRequestMax bytes past the command line, read within
// InstanceTimeout in all. Empty when it is longer or comes too slowly.
std::string ReadMessage(int socket) {
    const std::int64_t deadline = MonotonicMs() + InstanceTimeout.count();
    const std::size_t limit = CommandMessage.size() + CommandRequestMax;
    std::string text;
    char buffer[4096];
    for (;;) {
        const std::int64_t left = deadline - MonotonicMs();
        if (left <= 0) return {};
        pollfd wait{socket, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(left)) <= 0) return {};
        const ssize_t count = recv(socket, buffer, sizeof buffer, 0);
        if (count == 0) return text;
        if (count < 0) return {};
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.size() > limit) return {};
    }
}

// mkdir -p; what it makes is private. False with errno of the last step.
bool MakeFolders(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), DataFolderMode) != 0 && errno != EEXIST &&
            slash == std::string::npos) {
            return false;
        }
        if (slash == std::string::npos) return true;
    }
}

std::string Reason(const char* what, int error) {
    return std::string(what) + " (" + std::strerror(error) + ")";
}

// A connection to the instance of folder, of this user; -1 with errno.
int ConnectInstance(int folder) {
    sockaddr_un address;
    const socklen_t size = SocketAddress(folder, address);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    SetTimeouts(fd);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    if (!SameUser(fd)) {
        close(fd);
        errno = ECONNREFUSED;
        return -1;
    }
    return fd;
}

// Whether a process holds the instance lock of folder, without taking it.
bool LockHeld(int folder) {
    const int fd = openat(folder, std::string(InstanceLockName).c_str(),
                          O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    const bool held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    close(fd);
    return held;
}

// A connection to the running instance, waiting a little for one that holds
// the lock but does not listen yet. -1: none runs; -2: this user may not
// reach the folder.
int ReachInstance(int folder) {
    const std::int64_t deadline = MonotonicMs() + InstanceTimeout.count();
    for (;;) {
        const int fd = ConnectInstance(folder);
        if (fd >= 0) return fd;
        if (errno == EACCES || errno == EPERM) return -2;
        if (!LockHeld(folder) || MonotonicMs() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace

TInstanceLock::TInstanceLock(std::string dataDir) : FDataDir(std::move(dataDir)) {}

TInstanceLock::~TInstanceLock() {
    if (FThread.joinable()) {
        const char stop = 0;
        (void)!write(FWake[1], &stop, 1);
        FThread.join();
    }
    Reap(true);
    if (FListen >= 0) (void)unlinkat(FFolder, std::string(InstanceSocketName).c_str(), 0);
    for (int fd : {FListen, FWake[0], FWake[1], FLock, FFolder}) {
        if (fd >= 0) close(fd);
    }
}

bool TInstanceLock::Acquire(bool show) {
    if (FLock >= 0) return true;
    FOther = false;
    FError.clear();
    if (!MakeFolders(FDataDir)) {
        FError = Reason("it cannot be made", errno);
        return false;
    }
    FFolder = open(FDataDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat facts {};
    if (FFolder < 0) {
        FError = errno == ENOTDIR ? std::string("it is not a folder")
                                  : Reason("it cannot be opened", errno);
        return false;
    }
    if (fstat(FFolder, &facts) != 0 || facts.st_uid != geteuid()) {
        FError = "it belongs to another user";
        return false;
    }
    // A running instance may be starting or ending just as we look.
    const std::int64_t deadline = MonotonicMs() + InstanceTimeout.count();
    for (;;) {
        if (TakeLock()) {
            Listen();
            return true;
        }
        if (!FError.empty()) return false;
        FOther = true;
        if (!show || SendShow() || MonotonicMs() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// True with the lock taken; false with FError set when the folder cannot
// hold the lock file, or with FError empty when another process holds it.
bool TInstanceLock::TakeLock() {
    if (FLock < 0) {
        FLock = openat(FFolder, std::string(InstanceLockName).c_str(),
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, DataFileMode);
        struct stat facts {};
        if (FLock < 0) {
            FError = Reason("no file can be made in it", errno);
            return false;
        }
        if (fstat(FLock, &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_uid != geteuid()) {
            FError = std::string(InstanceLockName) + " in it is not this user's file";
            close(FLock);
            FLock = -1;
            return false;
        }
    }
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(FLock, F_OFD_SETLK, &whole) == 0) return true;
    if (errno != EAGAIN && errno != EACCES) FError = Reason("it cannot be locked", errno);
    return false;
}

// Without a socket the instance still runs; it takes no commands then.
void TInstanceLock::Listen() {
    sockaddr_un address;
    const socklen_t size = SocketAddress(FFolder, address);
    // A socket left by an instance that was killed answers nobody.
    (void)unlinkat(FFolder, std::string(InstanceSocketName).c_str(), 0);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        fchmodat(FFolder, std::string(InstanceSocketName).c_str(), DataFileMode, 0) != 0 ||
        listen(fd, 8) != 0 || pipe2(FWake, O_CLOEXEC) != 0) {
        close(fd);
        return;
    }
    FListen = fd;
    FThread = std::thread([this] { Serve(); });
}

bool TInstanceLock::SendShow() {
    const int fd = ConnectInstance(FFolder);
    if (fd < 0) return false;
    const bool sent = send(fd, ShowMessage.data(), ShowMessage.size(), MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(ShowMessage.size());
    shutdown(fd, SHUT_WR);
    close(fd);
    return sent;
}

void TInstanceLock::Serve() {
    for (;;) {
        pollfd waits[2] = {{FListen, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (waits[1].revents != 0) return;
        const int client = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        Reap(false);
        if (!SameUser(client)) {
            close(client);
            continue;
        }
        std::lock_guard guard(FSessionLock);
        if (static_cast<int>(FSessions.size()) >= CommandSessions) {
            close(client); // the asking side hears that nobody answered
            continue;
        }
        auto session = std::make_shared<TSession>();
        session->Socket = client;
        session->Thread = std::thread([this, client, session] { Session(client, session); });
        FSessions.push_back(std::move(session));
    }
}

void TInstanceLock::Session(int client, const std::shared_ptr<TSession>& session) {
    SetTimeouts(client);
    const std::string message = ReadMessage(client);
    if (message == ShowMessage) {
        if (OnShow) OnShow();
    } else if (message.starts_with(CommandMessage)) {
        TCommandHandler handler;
        {
            std::lock_guard guard(FHandlerLock);
            handler = FHandler;
            if (handler) ++FCalls;
        }
        if (handler) {
            const TSendLine send = [client](const std::string& line) {
                return SendAll(client, line + "\n");
            };
            handler(message.substr(CommandMessage.size()), send);
            std::lock_guard guard(FHandlerLock);
            --FCalls;
            FHandlerIdle.notify_all();
        }
    }
    shutdown(client, SHUT_RDWR);
    session->Done = true;
}

// Joins the sessions that ended, or all of them; their sockets close then.
void TInstanceLock::Reap(bool all) {
    std::vector<std::shared_ptr<TSession>> ended;
    {
        std::lock_guard guard(FSessionLock);
        for (auto it = FSessions.begin(); it != FSessions.end();) {
            if (all || (*it)->Done) {
                if (all) shutdown((*it)->Socket, SHUT_RDWR); // wakes a blocked read or send
                ended.push_back(std::move(*it));
                it = FSessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& session : ended) {
        if (session->Thread.joinable()) session->Thread.join();
        close(session->Socket);
    }
}

void TInstanceLock::SetCommandHandler(TCommandHandler handler) {
    std::unique_lock guard(FHandlerLock);
    const bool detach = !handler;
    FHandler = std::move(handler);
    if (detach) FHandlerIdle.wait(guard, [this] { return FCalls == 0; });
}

namespace {

// Reads the answer's lines until the instance closes; Done when it ended
// cleanly or onLine asked to stop.
TInstanceLock::TCommandResult ReadAnswer(int fd,
                                         const std::function<bool(const std::string&)>& onLine) {
    SetTimeout(fd, SO_RCVTIMEO, CommandIdle);
    TInstanceLock::TCommandResult result = TInstanceLock::TCommandResult::Broken;
    std::string line;
    std::size_t total = 0;
    char buffer[4096];
    for (bool reading = true; reading;) {
        const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
        if (count == 0) {
            result = line.empty() ? TInstanceLock::TCommandResult::Done
                                  : TInstanceLock::TCommandResult::Broken;
        }
        if (count <= 0) break; // the end, an error or CommandIdle without a line
        total += static_cast<std::size_t>(count);
        if (total > CommandAnswerMax) break;
        for (ssize_t i = 0; i < count && reading; ++i) {
            if (buffer[i] != '\n') {
                line.push_back(buffer[i]);
                if (line.size() > CommandLineMax) reading = false;
                continue;
            }
            if (!onLine(line)) {
                result = TInstanceLock::TCommandResult::Done;
                reading = false;
            }
            line.clear();
        }
    }
    return result;
}

} // namespace

TInstanceLock::TCommandResult
TInstanceLock::Command(const std::string& dataDir, const std::string& request,
                       const std::function<bool(const std::string&)>& onLine) {
    const int folder = open(dataDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return errno == EACCES ? TCommandResult::NoAccess : TCommandResult::NotRunning;
    const int fd = ReachInstance(folder);
    close(folder);
    if (fd < 0) return fd == -2 ? TCommandResult::NoAccess : TCommandResult::NotRunning;
    const bool sent = SendAll(fd, std::string(CommandMessage) + request);
    shutdown(fd, SHUT_WR);
    const TCommandResult result = sent ? ReadAnswer(fd, onLine) : TCommandResult::Broken;
    close(fd);
    return result;
}

} // namespace Ls
