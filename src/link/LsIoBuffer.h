#pragma once
// The aligned byte buffers that frames and file parts are received and sent
// in, reused from message to message.

#include <cstddef>
#include <cstdint>

namespace Ls {

// Buffers and the payloads in them start on a page, so that a part is
// copied into the page cache a whole page at a time.
inline constexpr std::size_t IoAlignment = 4096;

// A growable, aligned byte buffer that keeps its memory between uses and
// never fills it with zeros: a stream part costs no allocation once the
// buffer has grown to the part size.
class TIoBuffer {
public:
    TIoBuffer() = default;
    ~TIoBuffer();
    TIoBuffer(const TIoBuffer&) = delete;
    TIoBuffer& operator=(const TIoBuffer&) = delete;
    TIoBuffer(TIoBuffer&& other) noexcept;
    TIoBuffer& operator=(TIoBuffer&& other) noexcept;

    [[nodiscard]] std::uint8_t* Data() { return Bytes; }
    [[nodiscard]] std::size_t Capacity() const { return Size; }
    // At least `count` bytes, keeping the first `keep` of them. False when
    // no memory is left.
    [[nodiscard]] bool Reserve(std::size_t count, std::size_t keep = 0);
    // Returns the memory.
    void Release();

private:
    std::uint8_t* Bytes = nullptr;
    std::size_t Size = 0;
};

} // namespace Ls
