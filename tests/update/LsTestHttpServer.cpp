/*
 * Plays scripted HTTP answers, including stalls, slow pieces and broken replies, to clients on the
 * loopback address. The constructor opens the socket and starts the accept loop, which hands each
 * connection to a serving thread; that thread reads the request head, records it, copies the
 * answer for its path and sends it as scripted. Answers and recorded requests are shared with the
 * test's thread and guarded by FLock. The stop flag ends the accept loop and cuts pauses short, so
 * the destructor can join the threads without waiting out a long stall.
 */
#include "LsTestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace Ls::Test {
namespace {

// Port 0 lets the system choose a free port, so tests running side by side don't collide.
// SOCK_CLOEXEC keeps the socket out of programs a test starts. The caller owns the handle and
// closes it.
int BindLoopback() {
    const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (handle < 0 || bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot bind a loopback socket");
    }
    return handle;
}

// Works only after bind, when the system has picked the port; ntohs turns it from network into
// host byte order.
int PortOf(int handle) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(handle, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

std::string ReasonOf(int status) {
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// Reads up to the end of the request head; empty when the peer left.
std::string ReadHead(int client) {
    std::string head;
    char buffer[4096];
    // Data may arrive in parts, so reading goes on until the blank line that ends the head. At 64
    // KiB the loop stops and what was read is returned.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd wait{client, POLLIN, 0};
        // Each wait lasts at most 5 seconds, so a client that connects and says nothing can't hold
        // its thread, and with it the destructor, for good.
        if (poll(&wait, 1, 5000) <= 0) return {};
        const ssize_t got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) return {};
        head.append(buffer, static_cast<std::size_t>(got));
    }
    return head;
}

// In "GET /a?b HTTP/1.1" the blanks are at 3 and 8, so the target is the 4 characters from
// position 4: "/a?b". An empty head gives an empty request.
TTestRequest ParseHead(const std::string& head) {
    TTestRequest request;
    const std::size_t first = head.find(' ');
    const std::size_t second = head.find(' ', first + 1);
    if (first != std::string::npos && second != std::string::npos) {
        request.target = head.substr(first + 1, second - first - 1);
    }
    // Header names ignore case, so the search runs on a lower-case copy. It has the same length,
    // so positions found in it also fit the original, from which the value is cut with its case
    // kept.
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t agent = lower.find("\r\nuser-agent: ");
    if (agent != std::string::npos) {
        // 14 is the length of the searched text: the line break (2), "user-agent" (10), the colon
        // and the blank.
        const std::size_t from = agent + 14;
        request.userAgent = head.substr(from, head.find("\r\n", from) - from);
    }
    return request;
}

std::string AnswerHead(const TTestAnswer& answer) {
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + ReasonOf(answer.status) +
                       "\r\nConnection: close\r\n";
    if (answer.sendLength) {
        // A declared length replaces the true one, so a test can promise more bytes than it sends.
        const std::int64_t length = answer.declaredLength >= 0
                                        ? answer.declaredLength
                                        : static_cast<std::int64_t>(answer.body.size());
        head += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    for (const std::string& line : answer.headers) head += line + "\r\n";
    return head + "\r\n";
}

} // namespace

TTestHttpServer::TTestHttpServer() {
    FListen = BindLoopback();
    FPort = PortOf(FListen);
    if (listen(FListen, 16) != 0) throw std::runtime_error("cannot listen on loopback");
    // Started last, because the loop uses the socket, which has to be listening by then.
    FAcceptor = std::thread([this] { AcceptLoop(); });
}

// The order matters: the accept thread is joined first, so FClients can't grow while its threads
// are joined, and the listening socket is closed once nobody polls it.
TTestHttpServer::~TTestHttpServer() {
    FStop = true;
    FAcceptor.join();
    for (std::thread& client : FClients) client.join();
    close(FListen);
}

void TTestHttpServer::Set(const std::string& path, const TTestAnswer& answer) {
    const std::lock_guard lock(FLock);
    FAnswers[path] = answer;
}

std::string TTestHttpServer::Base() const {
    return "http://127.0.0.1:" + std::to_string(FPort) + "/";
}

std::string TTestHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(FPort) + path;
}

std::vector<TTestRequest> TTestHttpServer::Requests() {
    const std::lock_guard lock(FLock);
    return FRequests;
}

void TTestHttpServer::AcceptLoop() {
    while (!FStop) {
        pollfd wait{FListen, POLLIN, 0};
        // Waits at most 50 ms at a time, so the stop flag is noticed soon even when no client
        // comes.
        if (poll(&wait, 1, 50) <= 0) continue;
        const int client = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) FClients.emplace_back([this, client] { Serve(client); });
    }
}

// Sleeps in steps of 10 ms and looks at the stop flag between them, so a 5-second stall ends soon
// after the destructor begins.
bool TTestHttpServer::Pause(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (FStop) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !FStop;
}

bool TTestHttpServer::SendAll(int client, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns writing to a
        // client that has hung up into an error instead of a SIGPIPE that would end the test
        // program.
        const ssize_t sent = send(client, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

void TTestHttpServer::Serve(int client) {
    const std::string head = ReadHead(client);
    TTestRequest request = ParseHead(head);
    TTestAnswer answer;
    {
        const std::lock_guard lock(FLock);
        // Recorded before anything is sent, so a test that has received its answer finds the
        // request in the list.
        FRequests.push_back(request);
        const auto found = FAnswers.find(request.target.substr(0, request.target.find('?')));
        // Copied under the lock and used after it is released: stalls don't block other
        // connections, and a later Set doesn't change an answer already under way.
        answer = found != FAnswers.end() ? found->second : TTestAnswer{404, "not here"};
    }
    if (head.empty() || (answer.stallBeforeAnswer && !Pause(answer.stallMs))) {
        close(client);
        return;
    }
    bool going = SendAll(client, answer.raw.empty() ? AnswerHead(answer) : answer.raw);
    // A raw reply was sent whole above; an empty body makes the loop below do nothing.
    const std::string body = answer.raw.empty() ? answer.body : std::string();
    const std::size_t piece = answer.piece ? answer.piece : std::max<std::size_t>(body.size(), 1);
    // Without a stall this lies one past the body's end, a position the loop never reaches.
    const std::size_t stallAt = answer.stallAfterBytes >= 0
                                    ? static_cast<std::size_t>(answer.stallAfterBytes)
                                    : body.size() + 1;
    for (std::size_t done = 0; going && done < body.size();) {
        std::size_t count = std::min(piece, body.size() - done);
        // With 100,000 bytes in one piece and a stall after 30,000, the first send is cut to
        // 30,000. The next round starts exactly at the stall, pauses, and sends the other 70,000.
        if (done < stallAt && done + count > stallAt) {
            count = stallAt - done; // up to the stall, then the rest after it
        }
        if (done == stallAt) going = Pause(answer.stallMs);
        going = going && (answer.pieceDelayMs == 0 || Pause(answer.pieceDelayMs)) &&
                SendAll(client, body.substr(done, count));
        done += count;
    }
    shutdown(client, SHUT_WR);
    close(client);
}

int ClosedLoopbackPort() {
    const int handle = BindLoopback();
    const int port = PortOf(handle);
    close(handle); // bound, never listening: connecting is refused
    return port;
}

} // namespace Ls::Test
