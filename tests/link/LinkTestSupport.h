#pragma once
// Shared pieces of the link tests: two ends of a loopback connection, a
// temporary folder, and a scripted peer that runs on its own thread.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "link/LsLink.h"
#include "link/LsResponder.h"

namespace LsTest {

namespace fs = std::filesystem;

// Time-outs for the links of a test: a hung peer fails the test in seconds
// instead of a minute.
inline Ls::TLinkTiming ShortTiming(int socketMs = 5000, int pairMs = 5000) {
    Ls::TLinkTiming timing;
    timing.SocketTimeoutMs = socketMs;
    timing.PairWaitMs = pairMs;
    return timing;
}

// A listening socket on 127.0.0.1 and an ephemeral port.
class TListener {
public:
    TListener() {
        Fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        EXPECT_EQ(bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(Fd, 4), 0);
        getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &n);
        Port = ntohs(a.sin_port);
    }
    ~TListener() { close(Fd); }
    int Accept() { return accept(Fd, nullptr, nullptr); }
    int Fd = -1;
    int Port = 0;
};

// Connects client to server over loopback.
inline void Connect(Ls::TLink& client, Ls::TLink& server) {
    TListener listener;
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.Port, 2000));
    server.Attach(listener.Accept());
    ASSERT_TRUE(server.IsOpen());
}

inline Ls::TBytes Key(std::uint8_t fill) { return Ls::TBytes(32, fill); }

// Two connected, keyed ends: a's send key is b's receive key and back.
inline void KeyedPair(Ls::TLink& a, Ls::TLink& b) {
    Connect(a, b);
    a.SetKeys(Key(1), Key(2));
    b.SetKeys(Key(2), Key(1));
}

// Runs a peer script on its own thread; joined at the end of the scope.
class TPeer {
public:
    explicit TPeer(std::function<void()> script) : Thread(std::move(script)) {}
    ~TPeer() {
        if (Thread.joinable()) Thread.join();
    }
    void Join() { Thread.join(); }

private:
    std::thread Thread;
};

// A fresh folder under the system's temporary folder, removed afterwards.
class TTempDir {
public:
    TTempDir() {
        std::random_device random;
        Path = fs::temp_directory_path() / ("lslink-" + std::to_string(random()));
        fs::create_directories(Path);
    }
    ~TTempDir() {
        std::error_code ignored;
        fs::remove_all(Path, ignored);
    }
    std::string operator/(const std::string& name) const { return (Path / name).string(); }
    std::string Str() const { return Path.string(); }
    fs::path Path;
};

inline void WriteFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string Pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = char('a' + (i * 7 + i / 26) % 26);
    return text;
}

} // namespace LsTest
