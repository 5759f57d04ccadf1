// The link's readers on a stream that a stranger or a buggy peer controls:
// frames, unsealing, answers, and the file streams behind "read" and "write".

#include <filesystem>
#include <fstream>

#include "LsFuzzLink.h"

#include "crypto/LsJson.h"
#include "link/LsMessages.h"

namespace Ls::Test {

namespace {

// A scratch folder for the files the streams write, one per process.
const std::string& Scratch() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/ls-fuzz-link-XXXXXX";
        const char* made = mkdtemp(pattern);
        LS_FUZZ_CHECK(made != nullptr);
        return std::string(made);
    }();
    return dir;
}

// The byte that makes a record of class 7 a large message.
constexpr std::uint8_t LargeMarker = 0xA5;

// Messages for the peer to send, steered by the input: each is a type byte and
// a payload, sealed properly; a few are damaged on the way. A few are large
// enough to be opened while they arrive, whole, damaged, or cut off.
std::string SealedStream(TInput& in) {
    TSealer sealer(KeyB());
    std::string stream;
    int large = 0;
    while (in.Left() > 0) {
        const std::uint8_t op = in.Byte();
        const std::uint8_t type = op & 0x07;
        std::string payload = in.Bytes(250);
        switch (op >> 5) {
        case 0: { // a JSON body the input writes at length
            const std::uint16_t n = std::uint16_t(in.U16() % 4096);
            payload += in.Take(n);
            sealer.Add(stream, type, payload);
            break;
        }
        case 1: // raw bytes where a frame belongs
            stream += payload;
            break;
        case 2: { // a sealed frame with one bit flipped
            std::string one;
            sealer.Add(one, type, payload);
            if (one.size() > 4) one[4 + in.Byte() % (one.size() - 4)] ^= char(1 << (in.Byte() % 8));
            stream += one;
            break;
        }
        case 7: { // a large message: whole, with a bit flipped, or the stream ends in it
            // Behind a marker and two at most: each costs the harness a
            // thousand small ones.
            if (in.Byte() != LargeMarker || ++large > 2) {
                sealer.Add(stream, type, payload);
                break;
            }
            const std::size_t bigSize = CipherFrom + in.U16() % 8192;
            std::string big(bigSize, char(in.Byte()));
            for (std::size_t i = 0; i < payload.size() && i < big.size(); ++i) big[i] = payload[i];
            std::string one;
            sealer.Add(one, type, big);
            const std::uint8_t how = in.Byte() % 4;
            if (how == 1) one[4 + in.U16() * 7 % (one.size() - 4)] ^= char(1 << (in.Byte() % 8));
            if (how == 2) one.resize(4 + in.U16() * 5 % (one.size() - 4));
            stream += one;
            if (how == 2) return stream;
            break;
        }
        default: sealer.Add(stream, type, payload); break;
        }
    }
    return stream;
}

} // namespace

// Raw bytes into a keyed link and into the plain first-frame reader.
LS_FUZZ_TARGET(frames) {
    TInput in(data, size);
    const bool keyed = in.Bool();
    TLink link;
    TFeed feed(link, in.Rest());
    if (!keyed) {
        TBytes frame;
        if (link.ReadFirst(frame)) LS_FUZZ_CHECK(frame.size() >= 1 && frame.size() <= 128);
        return 0;
    }
    link.SetKeys(KeyA(), KeyB());
    std::uint8_t type = 0;
    TBytes payload;
    for (int i = 0; i < 64 && link.ReceiveMessage(type, payload); ++i) {}
    LS_FUZZ_CHECK(!link.IsOpen() || link.HasKeys());
    return 0;
}

// Properly sealed messages with any content: answers, JSON, and the two file
// streams.
LS_FUZZ_TARGET(messages) {
    TInput in(data, size);
    const std::uint8_t use = in.Byte() % 4;
    const std::string stream = SealedStream(in);
    TLink link;
    TFeed feed(link, stream);
    link.SetKeys(KeyA(), KeyB());
    switch (use) {
    case 0: { // answers, as every request reads them
        for (int i = 0; i < 32; ++i) {
            const TJsonPtr answer = link.ReceiveResponse();
            if (!answer) break;
            LS_FUZZ_CHECK(answer->is_object());
            (void)JsonError(answer.get());
        }
        break;
    }
    case 1: { // JSON messages of any type
        for (int i = 0; i < 32; ++i) {
            std::uint8_t type = 0;
            const TJsonPtr json = link.ReceiveJson(type);
            if (!json && !link.IsOpen()) break;
        }
        break;
    }
    case 2: { // "read": answer, data parts, end marker into a local file
        const std::string local = Scratch() + "/download";
        const std::int64_t offset = std::int64_t(size % 3) - 1; // -1, 0 or 1
        if (offset > 0) std::ofstream(local, std::ios::binary) << 'x';
        const TTransferResult got = link.Download("Photos/a.jpg", local, offset);
        if (got.Ok()) {
            // Success means the file on disk is exactly as long as announced.
            const auto written = std::int64_t(std::filesystem::file_size(local));
            LS_FUZZ_CHECK(written == JsonInt(got.answer.get(), "size", -1));
        } else {
            LS_FUZZ_CHECK(!got.error.empty());
        }
        std::filesystem::remove(local);
        break;
    }
    default: { // "write": the peer's "ready" and "offset", then its final answer
        const std::string local = Scratch() + "/upload";
        std::ofstream(local, std::ios::binary) << std::string(3000, 'u');
        std::string error;
        const std::int64_t sizeToSend = std::int64_t(size % 5) * 1000; // may differ from the file
        const TJsonPtr answer = link.Upload("Photos/b.jpg", local, sizeToSend, 1000, error);
        if (!answer) LS_FUZZ_CHECK(!error.empty());
        break;
    }
    }
    return 0;
}

} // namespace Ls::Test
