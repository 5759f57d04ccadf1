#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the update tests: one canned
// answer per path, one thread per connection, "Connection: close" always.
// It does not support keep-alive, request bodies, chunked encoding or TLS.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Ls::Test {

struct TTestAnswer {
    int status = 200;
    std::string body;
    std::vector<std::string> headers; // extra lines, e.g. "Location: /x"
    bool sendLength = true;           // a Content-Length header
    std::int64_t declaredLength = -1; // when >= 0, claimed instead of the true length
    std::size_t piece = 0;            // send the body in pieces of this size (0: at once)
    int pieceDelayMs = 0;             // pause before each piece
    // Go silent (connection open) for stallMs, then carry on: before any
    // answer when stallBeforeAnswer, else after stallAfterBytes of the body.
    int stallMs = 0;
    bool stallBeforeAnswer = false;
    std::int64_t stallAfterBytes = -1;
    std::string raw; // when set, sent as the whole reply instead of HTTP
};

struct TTestRequest {
    std::string target; // path and query as sent
    std::string userAgent;
};

class TTestHttpServer {
public:
    TTestHttpServer();
    ~TTestHttpServer();
    TTestHttpServer(const TTestHttpServer&) = delete;
    TTestHttpServer& operator=(const TTestHttpServer&) = delete;

    // Answers for a path without its query; unknown paths get 404.
    void Set(const std::string& path, const TTestAnswer& answer);
    [[nodiscard]] int Port() const { return FPort; }
    [[nodiscard]] std::string Base() const;                       // "http://127.0.0.1:<port>/"
    [[nodiscard]] std::string Url(const std::string& path) const; // path starts with "/"
    [[nodiscard]] std::vector<TTestRequest> Requests();

private:
    void AcceptLoop();
    void Serve(int client);
    [[nodiscard]] bool Pause(int ms); // false when the server stops
    [[nodiscard]] bool SendAll(int client, const std::string& data);

    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::mutex FLock;
    std::map<std::string, TTestAnswer> FAnswers;
    std::vector<TTestRequest> FRequests;
    std::vector<std::thread> FClients;
    std::thread FAcceptor;
};

// A loopback port on which nothing listens.
[[nodiscard]] int ClosedLoopbackPort();

} // namespace Ls::Test
