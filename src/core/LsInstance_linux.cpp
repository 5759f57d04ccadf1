// The single-instance rule on Linux: an abstract Unix socket (no file to
// leave behind when the process dies) named after the instance name and the
// user id. Abstract names are shared by every user of the machine, so both
// ends check the other's user id: a socket held by another user neither
// receives our "show" nor keeps us from starting.
#include "core/LsApp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/LsCoreConstants.h"

namespace Ls {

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

void SetTimeouts(int socket) {
    const auto ms = InstanceTimeout.count();
    timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    (void)setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    (void)setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// The message of one connection, at most a few bytes, up to the sender's end.
std::string ReadMessage(int socket) {
    std::string text;
    char buffer[16];
    while (text.size() <= ShowMessage.size()) {
        const ssize_t count = recv(socket, buffer, sizeof buffer, 0);
        if (count <= 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

} // namespace

TInstanceLock::TInstanceLock(std::string name) : FName(std::move(name)) {}

TInstanceLock::~TInstanceLock() {
    if (FThread.joinable()) {
        const char stop = 0;
        (void)!write(FWake[1], &stop, 1);
        FThread.join();
    }
    for (int fd : {FListen, FWake[0], FWake[1]})
        if (fd >= 0) close(fd);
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
        SetTimeouts(client);
        const bool show = SameUser(client) && ReadMessage(client) == ShowMessage;
        close(client);
        if (show && OnShow) OnShow();
    }
}

} // namespace Ls
