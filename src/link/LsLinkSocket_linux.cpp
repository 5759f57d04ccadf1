// The socket side of TLink on POSIX sockets.

#include "link/LsLink.h"
#include "link/LsListen.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace Ls {

namespace {

void SetSocketTimeout(TSocket socket, int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void Prepare(TSocket socket, int timeoutMs) {
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    SetSocketTimeout(socket, timeoutMs);
}

bool SetBlocking(TSocket socket, bool blocking) {
    const int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0) return false;
    return fcntl(socket, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

// One address: a non-blocking connect that waits at most timeoutMs.
TSocket ConnectOne(const addrinfo* address, int timeoutMs) {
    const TSocket s =
        socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (s < 0) return InvalidSocket;
    bool connected = false;
    if (SetBlocking(s, false)) {
        if (connect(s, address->ai_addr, address->ai_addrlen) == 0) {
            connected = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{s, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            connected = poll(&p, 1, std::max(timeoutMs, 0)) == 1 && (p.revents & POLLOUT) &&
                        getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
    if (connected && SetBlocking(s, true)) return s;
    close(s);
    return InvalidSocket;
}

} // namespace

TLink::TLink(const TLinkTiming& timing) : FTiming(timing) {}

bool TLink::Connect(const std::string& host, int port, int timeoutMs) {
    Close();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        if (found) freeaddrinfo(found);
        LastError = "address not found";
        return false;
    }
    TSocket connected = InvalidSocket;
    for (const addrinfo* a = found; a != nullptr && connected == InvalidSocket; a = a->ai_next) {
        connected = ConnectOne(a, timeoutMs);
    }
    freeaddrinfo(found);
    if (connected == InvalidSocket) {
        LastError = "no connection";
        return false;
    }
    Prepare(connected, FTiming.SocketTimeoutMs);
    std::lock_guard lock(FMutex);
    FSocket = connected;
    return true;
}

void TLink::Attach(TSocket socket) {
    Close();
    std::lock_guard lock(FMutex);
    FSocket = socket;
    if (FSocket != InvalidSocket) Prepare(FSocket, FTiming.SocketTimeoutMs);
}

void TLink::SetTimeout(int ms) {
    std::lock_guard lock(FMutex);
    if (FSocket != InvalidSocket) SetSocketTimeout(FSocket, ms);
}

void TLink::Close() {
    // The cipher thread lets go of the keys and buffers before they go.
    if (FCipher) FCipher->Cancel();
    DropHeld();
    {
        std::lock_guard lock(FMutex);
        if (FSocket != InvalidSocket) close(FSocket);
        FSocket = InvalidSocket;
    }
    FSendKey.reset();
    FReceiveKey.reset();
    FSendCounter = 0;
    FReceiveCounter = 0;
    FDeadline = 0;
}

void TLink::Abort() {
    std::lock_guard lock(FMutex);
    if (FSocket != InvalidSocket) shutdown(FSocket, SHUT_RDWR);
}

bool TLink::IsOpen() const {
    std::lock_guard lock(FMutex);
    return FSocket != InvalidSocket;
}

namespace {

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void TLink::SetDeadline(int ms) { FDeadline = ms > 0 ? SteadyMs() + ms : 0; }

bool TLink::WaitReady(short events) {
    if (FDeadline == 0) return true;
    for (;;) {
        const std::int64_t left = FDeadline - SteadyMs();
        if (left <= 0) return false;
        pollfd p{FSocket, events, 0};
        const int ready = poll(&p, 1, int(std::min<std::int64_t>(left, 1 << 30)));
        if (ready < 0 && errno == EINTR) continue;
        // Ready, or an error or hang-up that the next call reports.
        return ready != 0;
    }
}

bool TLink::SendAll(const void* data, std::size_t count) {
    auto* p = static_cast<const std::uint8_t*>(data);
    while (count > 0 && FSocket != InvalidSocket) {
        if (!WaitReady(POLLOUT)) {
            Fail("connection lost");
            return false;
        }
        const ssize_t sent = send(FSocket, p, std::min(count, SocketChunk), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 1) {
            Fail("connection lost");
            return false;
        }
        p += sent;
        count -= std::size_t(sent);
    }
    return FSocket != InvalidSocket;
}

bool TLink::ReceiveAll(void* data, std::size_t count) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (count > 0 && FSocket != InvalidSocket) {
        const std::size_t got = ReceiveSome(p, count);
        if (got == 0) return false;
        p += got;
        count -= got;
    }
    return FSocket != InvalidSocket;
}

std::size_t TLink::ReceiveSome(void* data, std::size_t count) {
    while (FSocket != InvalidSocket && count > 0) {
        if (!WaitReady(POLLIN)) {
            Fail("connection lost");
            return 0;
        }
        const ssize_t got = recv(FSocket, data, std::min(count, SocketChunk), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 1) {
            Fail("connection lost");
            return 0;
        }
        return std::size_t(got);
    }
    return 0;
}

bool TLink::IsSelf(const std::string& host, int port) const {
    const int serverPort = FTiming.OwnPort.Get();
    if (serverPort == 0 || serverPort != port) return false;
    if (strcasecmp(host.c_str(), "localhost") == 0 || host == "127.0.0.1") return true;
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0) return false;
    bool self = false;
    for (const addrinfo* a = found; a != nullptr && !self; a = a->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        self = inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr && host == text;
    }
    freeaddrinfo(found);
    return self;
}

TSocket ListenAt(int port, int backlog) {
    const TSocket listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return InvalidSocket;
    // Linux never lets two sockets listen on one port; this only lets a
    // restart reuse a port whose old connections linger in TIME_WAIT. It
    // also lets two servers starting at once bind the same port, and then
    // only the first listen succeeds: the other must go on to the next port,
    // with a new socket, as a bound one cannot be bound again.
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(listener, backlog) == 0) {
        return listener;
    }
    close(listener);
    return InvalidSocket;
}

int WaitForCaller(TSocket listener, int ms) {
    pollfd waiting{listener, POLLIN, 0};
    const int ready = poll(&waiting, 1, ms);
    return ready < 0 && errno == EINTR ? 0 : ready;
}

TSocket AcceptCaller(TSocket listener, std::string& address) {
    sockaddr_in peer{};
    socklen_t peerSize = sizeof peer;
    const TSocket accepted =
        accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_CLOEXEC);
    if (accepted < 0) return InvalidSocket;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) == nullptr) {
        close(accepted);
        return InvalidSocket;
    }
    address = text;
    return accepted;
}

void WakeListener(TSocket listener) {
    if (listener != InvalidSocket) shutdown(listener, SHUT_RDWR);
}

void CloseSocket(TSocket socket) {
    if (socket != InvalidSocket) close(socket);
}

} // namespace Ls
