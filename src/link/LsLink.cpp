// Frames and sealed messages of a link; the socket calls live in
// LsLinkSocket_linux.cpp.

#include "link/LsLink.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Ls {

namespace {

void PutLength(std::uint8_t* out, std::size_t length) {
    out[0] = std::uint8_t(length >> 24);
    out[1] = std::uint8_t(length >> 16);
    out[2] = std::uint8_t(length >> 8);
    out[3] = std::uint8_t(length);
}

} // namespace

TLink::~TLink() { Close(); }

void TLink::Fail(const char* word) {
    LastError = word;
    Close();
}

bool TLink::SendFrame(const void* data, std::size_t count) {
    if (!FlushData()) return false;
    std::uint8_t header[FrameHeaderSize];
    PutLength(header, count);
    if (!SendAll(header, sizeof header)) return false;
    return SendAll(data, count);
}

bool TLink::WriteFirst(const TBytes& bytes) { return SendFrame(bytes.data(), bytes.size()); }

bool TLink::ReceiveLength(std::size_t& length, std::size_t largest) {
    // Whatever comes next may be the peer's answer to the data held back.
    if (!FlushData()) return false;
    std::uint8_t header[FrameHeaderSize];
    if (!ReceiveAll(header, sizeof header)) return false;
    length = (std::size_t(header[0]) << 24) | (std::size_t(header[1]) << 16) |
             (std::size_t(header[2]) << 8) | std::size_t(header[3]);
    // NOTE: judged before anything is allocated, so a peer cannot make us
    // reserve more than the largest length.
    if (length < 1 || length > largest) {
        Fail("bad frame");
        return false;
    }
    return true;
}

bool TLink::ReceiveFrame(TBytes& out, std::size_t largest) {
    std::size_t length = 0;
    if (!ReceiveLength(length, largest)) return false;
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
    DropHeld();
    FSendKey = std::make_unique<TGcmKey>(sendKey);
    FReceiveKey = std::make_unique<TGcmKey>(receiveKey);
    FSendCounter = 0;
    FReceiveCounter = 0;
}

// Outgoing holds [length][type][payload][tag]: sealed in place, sent whole.
bool TLink::SendSealed(std::uint8_t type, std::size_t count) {
    std::uint8_t* frame = Outgoing.Data();
    if (frame == nullptr) return false;
    std::uint8_t* payload = frame + FrameHeaderSize + 1;
    return SealFrame(type, frame, payload, count, payload + count) &&
           SendAll(frame, FrameHeaderSize + 1 + count + TGcmKey::TagSize);
}

std::uint64_t TLink::StartFrame(std::uint8_t type, std::uint8_t* header, std::size_t count) {
    PutLength(header, 1 + count + TGcmKey::TagSize);
    header[FrameHeaderSize] = type;
    // The counter moves on even when sealing fails: a nonce is never reused.
    return FSendCounter++;
}

bool TLink::SealFrame(std::uint8_t type, std::uint8_t* header, std::uint8_t* data,
                      std::size_t count, std::uint8_t* tag) {
    if (!FSendKey) return false;
    const std::uint64_t counter = StartFrame(type, header, count);
    return FSendKey->SealInPlace(counter, header + FrameHeaderSize, 1, data, count, tag);
}

std::uint8_t* TLink::DataSlot(std::size_t count) {
    if (!Outgoing.Reserve(FrameHeaderSize + 1 + count + TGcmKey::TagSize)) return nullptr;
    return Outgoing.Data() + FrameHeaderSize + 1;
}

TLinkCipher& TLink::Cipher() {
    if (!FCipher) FCipher = std::make_unique<TLinkCipher>();
    return *FCipher;
}

void TLink::DropHeld() {
    if (FCipher) FCipher->Drain();
    FHeldBytes = 0;
}

bool TLink::SendDataSlot(std::size_t count) {
    if (count < CipherFrom || !FSendKey) return FlushData() && SendSealed(MessageData, count);
    std::uint8_t* frame = Outgoing.Data();
    std::uint8_t* payload = frame + FrameHeaderSize + 1;
    const std::uint64_t counter = StartFrame(MessageData, frame, count);
    Cipher().Seal(*FSendKey, counter, frame + FrameHeaderSize, payload, count, payload + count);
    if (!FlushData()) {
        DropHeld(); // this part's seal too: it will not be sent
        return false;
    }
    std::swap(Outgoing, Held);
    FHeldBytes = FrameHeaderSize + 1 + count + TGcmKey::TagSize;
    return true;
}

bool TLink::FlushData() {
    if (FHeldBytes == 0) return true;
    const std::size_t bytes = std::exchange(FHeldBytes, 0);
    if (!FCipher->Sealed()) {
        // As a message that fails to seal: nothing sent, the counter spent.
        DropHeld();
        return false;
    }
    return SendAll(Held.Data(), bytes);
}

bool TLink::SendMessage(std::uint8_t type, const void* data, std::size_t count) {
    if (!FSendKey || !FlushData()) return false;
    std::uint8_t* slot = DataSlot(count);
    if (slot == nullptr) return false;
    if (count > 0) std::memcpy(slot, data, count);
    const bool sent = SendSealed(type, count);
    if (Outgoing.Capacity() > BufferKeptLargest) Outgoing.Release();
    return sent;
}

bool TLink::SendMessageInPlace(std::uint8_t type, std::string& text) {
    // A frame's copy costs little below a part's size, and one send is one
    // packet.
    if (text.size() <= DataPartSize) return SendMessage(type, text.data(), text.size());
    if (!FlushData()) return false;
    auto* data = reinterpret_cast<std::uint8_t*>(text.data());
    std::uint8_t header[FrameHeaderSize + 1];
    std::uint8_t tag[TGcmKey::TagSize];
    return SealFrame(type, header, data, text.size(), tag) && SendAll(header, sizeof header) &&
           SendAll(data, text.size()) && SendAll(tag, sizeof tag);
}

void TLink::TrimBuffers() {
    if (Incoming.Capacity() > BufferKeptLargest) Incoming.Release();
    if (Outgoing.Capacity() > BufferKeptLargest) Outgoing.Release();
    if (FHeldBytes == 0 && Held.Capacity() > BufferKeptLargest) Held.Release();
}

bool TLink::ReceiveInto(std::uint8_t& type, TIoBuffer& buffer, std::size_t lead,
                        const std::uint8_t*& data, std::size_t& count, std::size_t largest) {
    if (!FReceiveKey) return false;
    std::size_t length = 0;
    if (!ReceiveLength(length, largest)) return false;
    if (length >= CipherFrom && buffer.Capacity() >= lead + length) {
        std::uint8_t* body = buffer.Data() + lead;
        if (!ReceiveOpening(body, length, FReceiveCounter++)) return false;
        type = body[0];
        data = body + 1;
        count = length - TGcmKey::TagSize - 1;
        return true;
    }
    // The buffer grows with the bytes that actually arrive, so an announced
    // length costs nothing until the peer has sent that much.
    std::size_t have = 0;
    while (have < length) {
        const std::size_t step = std::min(length - have, SocketChunk);
        if (!buffer.Reserve(lead + have + step, lead + have)) {
            Fail("no memory");
            return false;
        }
        if (!ReceiveAll(buffer.Data() + lead + have, step)) return false;
        have += step;
    }
    const std::uint64_t counter = FReceiveCounter++;
    std::uint8_t* body = buffer.Data() + lead;
    if (length < 1 + TGcmKey::TagSize ||
        !FReceiveKey->OpenInPlace(counter, body, length - TGcmKey::TagSize,
                                  body + length - TGcmKey::TagSize)) {
        Fail("cannot decrypt");
        return false;
    }
    type = body[0];
    data = body + 1;
    count = length - TGcmKey::TagSize - 1;
    return true;
}

bool TLink::ReceiveOpening(std::uint8_t* body, std::size_t length, std::uint64_t counter) {
    const std::size_t sealed = length - TGcmKey::TagSize; // CipherFrom keeps it above 0
    TLinkCipher& cipher = Cipher();
    cipher.OpenStart(*FReceiveKey, counter, body, sealed);
    for (std::size_t have = 0; have < length;) {
        // In pieces even when the whole message is waiting in the socket:
        // the cipher thread starts on the first while the next is copied.
        const std::size_t got = ReceiveSome(body + have, std::min(length - have, CipherPiece));
        if (got == 0) {
            cipher.Cancel();
            return false;
        }
        have += got;
        cipher.Arrived(std::min(have, sealed));
    }
    if (!cipher.Opened(body + sealed)) {
        Fail("cannot decrypt");
        return false;
    }
    return true;
}

bool TLink::ReceiveMessage(std::uint8_t& type, TBytes& payload, std::size_t largest) {
    const std::uint8_t* data = nullptr;
    std::size_t count = 0;
    if (!ReceiveInto(type, Incoming, 0, data, count, largest)) return false;
    payload.assign(data, data + count);
    return true;
}

} // namespace Ls
