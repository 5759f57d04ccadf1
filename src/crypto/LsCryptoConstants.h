#pragma once
// Sizes fixed by the standards the codecs and the link are built on.

#include <cstddef>

namespace Ls {

inline constexpr std::size_t Sha256Size = 32;
inline constexpr std::size_t X25519KeySize = 32;
inline constexpr std::size_t GcmKeySize = 32;   // AES-256 only
inline constexpr std::size_t GcmNonceSize = 12; // 4 zero bytes + 64-bit counter
inline constexpr std::size_t GcmTagSize = 16;
// RFC 5869 allows at most 255 blocks: the block counter is one byte.
inline constexpr std::size_t HkdfMaxLength = 255 * Sha256Size;

} // namespace Ls
