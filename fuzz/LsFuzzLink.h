#pragma once
// A real link over a local socket pair for the link harnesses: the harness
// plays the peer on the other end, so the frame reader, the unsealing and the
// readers above them run exactly as they do on a TCP connection.

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "LsFuzz.h"

#include "crypto/LsCrypto.h"
#include "link/LsLink.h"

namespace Ls::Test {

// Both directions' keys of a keyed link; the harness's peer mirrors them.
inline TBytes KeyA() { return TBytes(32, 0xA5); }
inline TBytes KeyB() { return TBytes(32, 0x5B); }

// The peer's sealing side: frames exactly as a peer holding the keys sends them.
class TSealer {
public:
    explicit TSealer(const TBytes& key) : FKey(key) {}
    // Appends one frame: length, then type and payload sealed under the next counter.
    void Add(std::string& out, std::uint8_t type, std::string_view payload) {
        std::string plain(1, char(type));
        plain += payload;
        TBytes sealed;
        if (!FKey.Seal(FCounter++, plain.data(), plain.size(), sealed)) return;
        AddFrame(out,
                 std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()));
    }
    static void AddFrame(std::string& out, std::string_view body) {
        const std::size_t n = body.size();
        out += char(n >> 24);
        out += char(n >> 16);
        out += char(n >> 8);
        out += char(n);
        out += body;
    }

private:
    TGcmKey FKey;
    std::uint64_t FCounter = 0;
};

// A link attached to one end of a socket pair: a thread writes the given
// bytes into the other end and then closes its sending side, so that a read
// past them meets the end of the stream at once; another reads and drops
// whatever the link sends, so that no answer, however long, blocks it.
class TFeed {
public:
    TFeed(TLink& link, std::string bytes) : FLink(link) {
        int fds[2];
        LS_FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
        FPeer = fds[1];
        link.Attach(fds[0]);
        FWriter = std::thread([fd = FPeer, bytes = std::move(bytes)] {
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0) break;
                done += std::size_t(n);
            }
            shutdown(fd, SHUT_WR);
        });
        FReader = std::thread([fd = FPeer] {
            char sink[65536];
            while (recv(fd, sink, sizeof sink, 0) > 0) {}
        });
    }
    ~TFeed() {
        FLink.Close();
        FWriter.join();
        FReader.join();
        close(FPeer);
    }
    TFeed(const TFeed&) = delete;
    TFeed& operator=(const TFeed&) = delete;

private:
    TLink& FLink;
    int FPeer = -1;
    std::thread FWriter;
    std::thread FReader;
};

} // namespace Ls::Test
