// The bytes a download and an upload put on the wire, recorded between the
// two ends and compared with a digest recorded once from the plain
// copy-per-part code and with frames built here part by part. Faster
// buffers must not change a single byte that a peer sees.

#include "LinkTestSupport.h"

#include <sys/socket.h>

#include <mutex>

#include "crypto/LsCrypto.h"
#include "crypto/LsJson.h"
#include "link/LsMessages.h"

namespace Ls::Test {

namespace {

// Forwards bytes between two socket pairs, one thread per direction, and
// keeps what went each way.
class TRecordingRelay {
public:
    TRecordingRelay() {
        int left[2];
        int right[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, left), 0);
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, right), 0);
        ClientEnd = left[0];
        ServerEnd = right[0];
        RelayLeft = left[1];
        RelayRight = right[1];
        Up = std::thread([this] { Pump(RelayLeft, RelayRight, Upstream); });
        Down = std::thread([this] { Pump(RelayRight, RelayLeft, Downstream); });
    }
    ~TRecordingRelay() {
        shutdown(RelayLeft, SHUT_RDWR);
        shutdown(RelayRight, SHUT_RDWR);
        Up.join();
        Down.join();
        close(RelayLeft);
        close(RelayRight);
    }
    // The recorded streams, once both links have closed.
    void Finish() {
        Up.join();
        Down.join();
        Up = std::thread([] {});
        Down = std::thread([] {});
    }

    int ClientEnd = -1; // handed to the links, which close them
    int ServerEnd = -1;
    Ls::TBytes Upstream; // client to server
    Ls::TBytes Downstream;

private:
    static void Pump(int from, int to, Ls::TBytes& record) {
        std::uint8_t buffer[65536];
        for (;;) {
            const ssize_t got = recv(from, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            record.insert(record.end(), buffer, buffer + got);
            if (send(to, buffer, std::size_t(got), MSG_NOSIGNAL) != got) break;
        }
        shutdown(to, SHUT_WR);
    }

    int RelayLeft = -1;
    int RelayRight = -1;
    std::thread Up;
    std::thread Down;
};

// A file of several whole parts and a short tail.
std::string Content(std::size_t parts = 2) {
    std::string text(parts * Ls::DataPartSize + 12345, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = char((i * 131) ^ (i >> 9) ^ (i >> 17));
    return text;
}

std::string Hex(const Ls::TBytes& digest) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// The stream of sealed frames for these messages, each built on its own.
Ls::TBytes Frames(const Ls::TBytes& key, std::uint64_t firstCounter,
                  const std::vector<std::pair<std::uint8_t, std::string>>& messages) {
    Ls::TGcmKey sealer(key);
    Ls::TBytes stream;
    std::uint64_t counter = firstCounter;
    for (const auto& [type, payload] : messages) {
        Ls::TBytes plain(1 + payload.size());
        plain[0] = type;
        std::copy(payload.begin(), payload.end(), plain.begin() + 1);
        Ls::TBytes sealed;
        EXPECT_TRUE(sealer.Seal(counter++, plain.data(), plain.size(), sealed));
        const std::size_t n = sealed.size();
        const std::uint8_t header[4] = {std::uint8_t(n >> 24), std::uint8_t(n >> 16),
                                        std::uint8_t(n >> 8), std::uint8_t(n)};
        stream.insert(stream.end(), header, header + 4);
        stream.insert(stream.end(), sealed.begin(), sealed.end());
    }
    return stream;
}

std::vector<std::pair<std::uint8_t, std::string>> DataMessages(const std::string& content) {
    std::vector<std::pair<std::uint8_t, std::string>> messages;
    for (std::size_t at = 0; at < content.size(); at += Ls::DataPartSize) {
        messages.emplace_back(Ls::MessageData, content.substr(at, Ls::DataPartSize));
    }
    messages.emplace_back(Ls::MessageEnd, "");
    return messages;
}

std::string Text(const Ls::TJson& json) { return Ls::JsonText(json); }

// A client and a peer whose frames pass through a recording relay, keyed
// as after a handshake.
struct TKeyedLinks {
    TKeyedLinks() {
        client.Attach(relay.ClientEnd);
        peer.Attach(relay.ServerEnd);
        client.SetKeys(Key(1), Key(2));
        peer.SetKeys(Key(2), Key(1));
    }

    TRecordingRelay relay;
    Ls::TLink client{ShortTiming()};
    Ls::TLink peer{ShortTiming()};
};

// Downloads `content` from a scripted peer through the relay; returns the
// digest of what the peer sent.
std::string DownloadThrough(const std::string& content) {
    TTempDir temp;
    TKeyedLinks links;
    auto& relay = links.relay;
    auto& client = links.client;
    auto& peer = links.peer;
    Ls::TJson answer = Ls::TJson::object();
    answer["size"] = std::int64_t(content.size());
    answer["m"] = std::int64_t(1700000000000);
    {
        TPeer script([&] {
            std::uint8_t type = 0;
            ASSERT_TRUE(peer.ReceiveJson(type));
            ASSERT_TRUE(peer.SendJson(Ls::MessageAnswer, answer));
            for (std::size_t at = 0; at < content.size(); at += Ls::DataPartSize) {
                const std::size_t n = std::min(Ls::DataPartSize, content.size() - at);
                ASSERT_TRUE(peer.SendData(content.data() + at, n));
            }
            ASSERT_TRUE(peer.SendEnd());
        });
        const Ls::TTransferResult done = client.Download("Docs/big.bin", temp / "big.bin", 0);
        EXPECT_TRUE(done.Ok()) << done.error;
    }
    EXPECT_TRUE(ReadFile(temp / "big.bin") == content);
    client.Close();
    peer.Close();
    relay.Finish();

    EXPECT_EQ(relay.Upstream,
              Frames(Key(1), 0, {{Ls::MessageRequest, Text(Ls::ReadRequest("Docs/big.bin", 0))}}));
    auto down = DataMessages(content);
    down.insert(down.begin(), {Ls::MessageAnswer, Text(answer)});
    EXPECT_TRUE(relay.Downstream == Frames(Key(2), 0, down));
    return Hex(Ls::Sha256(relay.Downstream));
}

TEST(TransferWire, DownloadFramesAreUnchanged) {
    // Recorded from the code that copied every part into fresh buffers.
    EXPECT_EQ(DownloadThrough(Content()),
              "1977b610705d3f378dfb582df2e24dd54b31dd9f0ec8c896f01089b7a8890057");
}

// Large enough for the writer thread and the write-behind, with parts
// opened as they arrive once the writer's buffers have grown.
TEST(TransferWire, LargeDownloadLandsWhole) { (void)DownloadThrough(Content(11)); }

TEST(TransferWire, UploadFramesAreUnchanged) {
    TTempDir temp;
    const std::string content = Content();
    WriteFile(temp / "up.bin", content);
    TKeyedLinks links;
    auto& relay = links.relay;
    auto& client = links.client;
    auto& peer = links.peer;
    Ls::TJson ready = Ls::TJson::object();
    ready["ready"] = true;
    ready["offset"] = 0;
    Ls::TJson ok = Ls::TJson::object();
    ok["ok"] = true;
    ok["i"] = 7;
    ok["m"] = std::int64_t(1700000000000);
    std::string received;
    {
        TPeer script([&] {
            std::uint8_t type = 0;
            ASSERT_TRUE(peer.ReceiveJson(type));
            ASSERT_TRUE(peer.SendJson(Ls::MessageAnswer, ready));
            Ls::TBytes part;
            while (peer.ReceivePart(type, part) && type == Ls::MessageData) {
                received.append(part.begin(), part.end());
            }
            ASSERT_EQ(type, Ls::MessageEnd);
            ASSERT_TRUE(peer.SendJson(Ls::MessageAnswer, ok));
        });
        std::string error;
        Ls::TJsonPtr done = client.Upload("Docs/up.bin", temp / "up.bin",
                                          std::int64_t(content.size()), 1700000000000, error);
        ASSERT_TRUE(done) << error;
        EXPECT_EQ(error, "");
    }
    EXPECT_EQ(received, content);
    client.Close();
    peer.Close();
    relay.Finish();

    auto up = DataMessages(content);
    up.insert(up.begin(), {Ls::MessageRequest,
                           Text(Ls::WriteRequest("Docs/up.bin", std::int64_t(content.size()),
                                                 1700000000000, true))});
    EXPECT_EQ(relay.Upstream, Frames(Key(1), 0, up));
    EXPECT_EQ(relay.Downstream,
              Frames(Key(2), 0, {{Ls::MessageAnswer, Text(ready)}, {Ls::MessageAnswer, Text(ok)}}));
    // Recorded from the code that copied every part into fresh buffers.
    EXPECT_EQ(Hex(Ls::Sha256(relay.Upstream)),
              "768175817780de7c5924a457158d294a273e1f9ce311be61a66264d8128c039a");
}

} // namespace
} // namespace Ls::Test
