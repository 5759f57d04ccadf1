// Frames and sealed messages of a link; the socket calls live in
// LsLinkSocket_linux.cpp.

#include "link/LsLink.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace Ls {

namespace {

std::atomic<int> GServerPort{0};

void PutLength(std::uint8_t* out, std::size_t length) {
    out[0] = std::uint8_t(length >> 24);
    out[1] = std::uint8_t(length >> 16);
    out[2] = std::uint8_t(length >> 8);
    out[3] = std::uint8_t(length);
}

} // namespace

TLinkTiming& LinkTiming() {
    static TLinkTiming timing;
    return timing;
}

void SetServerPort(int port) { GServerPort.store(port); }
int ServerPort() { return GServerPort.load(); }

TLink::~TLink() { Close(); }

void TLink::Fail(const char* word) {
    LastError = word;
    Close();
}

bool TLink::SendFrame(const void* data, std::size_t count) {
    std::uint8_t header[FrameHeaderSize];
    PutLength(header, count);
    if (!SendAll(header, sizeof header)) return false;
    return SendAll(data, count);
}

bool TLink::WriteFirst(const TBytes& bytes) { return SendFrame(bytes.data(), bytes.size()); }

bool TLink::ReceiveFrame(TBytes& out, std::size_t largest) {
    std::uint8_t header[FrameHeaderSize];
    if (!ReceiveAll(header, sizeof header)) return false;
    const std::size_t length = (std::size_t(header[0]) << 24) | (std::size_t(header[1]) << 16) |
                               (std::size_t(header[2]) << 8) | std::size_t(header[3]);
    // NOTE: judged before anything is allocated, so a peer cannot make us
    // reserve more than the largest length.
    if (length < 1 || length > largest) {
        Fail("bad frame");
        return false;
    }
    // The buffer grows with the bytes that actually arrive, so an announced
    // length costs nothing until the peer has sent that much.
    out.clear();
    std::size_t have = 0;
    while (have < length) {
        const std::size_t step = std::min(length - have, SocketChunk);
        out.resize(have + step);
        if (!ReceiveAll(out.data() + have, step)) return false;
        have += step;
    }
    return true;
}

bool TLink::ReadFirst(TBytes& out) { return ReceiveFrame(out, FirstFrameLargest); }

void TLink::SetKeys(const TBytes& sendKey, const TBytes& receiveKey) {
    SendKey = std::make_unique<TGcmKey>(sendKey);
    ReceiveKey = std::make_unique<TGcmKey>(receiveKey);
    SendCounter = 0;
    ReceiveCounter = 0;
}

bool TLink::SendMessage(std::uint8_t type, const void* data, std::size_t count) {
    if (!SendKey) return false;
    TBytes plain(1 + count);
    plain[0] = type;
    if (count > 0) std::memcpy(plain.data() + 1, data, count);
    // The counter moves on even when sealing fails: a nonce is never reused.
    const std::uint64_t counter = SendCounter++;
    TBytes sealed;
    const bool ok = SendKey->Seal(counter, plain.data(), plain.size(), sealed);
    if (!ok) return false;
    return SendFrame(sealed.data(), sealed.size());
}

bool TLink::ReceiveMessage(std::uint8_t& type, TBytes& payload, std::size_t largest) {
    if (!ReceiveKey) return false;
    TBytes sealed;
    if (!ReceiveFrame(sealed, largest)) return false;
    const std::uint64_t counter = ReceiveCounter++;
    TBytes plain;
    if (!ReceiveKey->Open(counter, sealed, plain) || plain.empty()) {
        Fail("cannot decrypt");
        return false;
    }
    type = plain[0];
    payload.assign(plain.begin() + 1, plain.end());
    return true;
}

} // namespace Ls
