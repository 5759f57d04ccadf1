// The single-instance rule on Linux: an abstract Unix socket (no file to
// leave behind when the process dies) named after the instance name and the
// user id. Abstract names are shared by every user of the machine, so both
// ends check the other's user id: a socket held by another user neither
// receives our "show" nor keeps us from starting.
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
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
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

socklen_t AbstractAddress(const std::string& name, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = name + "_" + std::to_string(getuid());
    const std::size_t count = std::min(text.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, text.data(), count); // sun_path[0] = 0: abstract
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + count);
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

} // namespace

TInstanceLock::TInstanceLock(std::string name) : FName(std::move(name)) {}

TInstanceLock::~TInstanceLock() {
    if (FThread.joinable()) {
        const char stop = 0;
        (void)!write(FWake[1], &stop, 1);
        FThread.join();
    }
    Reap(true);
    for (int fd : {FListen, FWake[0], FWake[1]}) {
        if (fd >= 0) close(fd);
    }
}

bool TInstanceLock::Acquire() {
    if (FListen >= 0) return true;
    sockaddr_un address;
    const socklen_t size = AbstractAddress(FName, address);
    // Two rounds: a running instance may be ending just as we look.
    for (int round = 0; round < 2; ++round) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return true;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0) {
            if (listen(fd, 8) != 0 || pipe2(FWake, O_CLOEXEC) != 0) {
                close(fd);
                return true;
            }
            FListen = fd;
            FThread = std::thread([this] { Serve(); });
            return true;
        }
        const int error = errno;
        close(fd);
        if (error != EADDRINUSE) return true;
        if (SendShow()) return false;
    }
    return true; // the name is held but nobody of ours answers: run alone
}

bool TInstanceLock::SendShow() {
    sockaddr_un address;
    const socklen_t size = AbstractAddress(FName, address);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    SetTimeouts(fd);
    bool sent = connect(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && SameUser(fd);
    if (sent) {
        sent = send(fd, ShowMessage.data(), ShowMessage.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(ShowMessage.size());
        shutdown(fd, SHUT_WR);
    }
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

TInstanceLock::TCommandResult
TInstanceLock::Command(const std::string& name, const std::string& request,
                       const std::function<bool(const std::string&)>& onLine) {
    sockaddr_un address;
    const socklen_t size = AbstractAddress(name, address);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return TCommandResult::NotRunning;
    SetTimeouts(fd);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || !SameUser(fd)) {
        close(fd);
        return TCommandResult::NotRunning;
    }
    const bool sent = SendAll(fd, std::string(CommandMessage) + request);
    shutdown(fd, SHUT_WR);
    if (!sent) {
        close(fd);
        return TCommandResult::Broken;
    }
    SetTimeout(fd, SO_RCVTIMEO, CommandIdle);
    TCommandResult result = TCommandResult::Broken;
    std::string line;
    std::size_t total = 0;
    char buffer[4096];
    for (bool reading = true; reading;) {
        const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
        if (count == 0) result = line.empty() ? TCommandResult::Done : TCommandResult::Broken;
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
                result = TCommandResult::Done;
                reading = false;
            }
            line.clear();
        }
    }
    close(fd);
    return result;
}

} // namespace Ls
