// TIoBuffer on Linux: each buffer a mapping of its own.

#include "link/LsIoBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace Ls {

namespace {

std::size_t RoundUp(std::size_t count) {
    return (count + IoAlignment - 1) / IoAlignment * IoAlignment;
}

} // namespace

TIoBuffer::~TIoBuffer() { Release(); }

TIoBuffer::TIoBuffer(TIoBuffer&& other) noexcept : Bytes(other.Bytes), Size(other.Size) {
    other.Bytes = nullptr;
    other.Size = 0;
}

TIoBuffer& TIoBuffer::operator=(TIoBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        Bytes = other.Bytes;
        Size = other.Size;
        other.Bytes = nullptr;
        other.Size = 0;
    }
    return *this;
}

// A buffer is a mapping of its own. Growing moves its pages (mremap) rather
// than copying them into a fresh block, so a large message arriving chunk by
// chunk touches each page once, not once per growth step; and a released
// buffer goes back to the system whatever glibc's thresholds. Under
// AddressSanitizer buffers come from the allocator, so overruns are caught
// (GCC names it one way, Clang the other).
#if defined(__SANITIZE_ADDRESS__)
#define LS_ALLOCATOR_BUFFERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LS_ALLOCATOR_BUFFERS 1
#endif
#endif
#if defined(LS_ALLOCATOR_BUFFERS)
bool TIoBuffer::Reserve(std::size_t count, std::size_t keep) {
    if (count <= Size) return true;
    const std::size_t size = RoundUp(std::max(count, Size + Size / 2));
    auto* bytes = static_cast<std::uint8_t*>(std::aligned_alloc(IoAlignment, size));
    if (bytes == nullptr) return false;
    if (keep > 0 && Size > 0) std::memcpy(bytes, Bytes, std::min(keep, Size));
    std::free(Bytes);
    Bytes = bytes;
    Size = size;
    return true;
}

void TIoBuffer::Release() {
    std::free(Bytes);
    Bytes = nullptr;
    Size = 0;
}
#else
bool TIoBuffer::Reserve(std::size_t count, std::size_t /*keep: a moved mapping keeps all*/) {
    if (count <= Size) return true;
    // Grows by half again at least: fewer calls, and pages never touched
    // cost nothing. A mapping starts on a page, which is IoAlignment or
    // more, so the buffer stays aligned.
    const std::size_t size = RoundUp(std::max(count, Size + Size / 2));
    void* bytes = Bytes == nullptr ? mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : mremap(Bytes, Size, size, MREMAP_MAYMOVE);
    if (bytes == MAP_FAILED) return false;
    Bytes = static_cast<std::uint8_t*>(bytes);
    Size = size;
    return true;
}

void TIoBuffer::Release() {
    if (Bytes != nullptr) munmap(Bytes, Size);
    Bytes = nullptr;
    Size = 0;
}
#endif

} // namespace Ls
