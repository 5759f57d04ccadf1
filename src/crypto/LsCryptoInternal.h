#pragma once
// Pieces shared by the portable and the platform side of the crypto wrapper;
// not part of the public header.

#include "crypto/LsCodec.h"

namespace Ls::CryptoDetail {

// Clamps an X25519 private scalar as RFC 7748 prescribes; false unless it has
// 32 bytes.
[[nodiscard]] bool Clamp25519(TBytes& scalar);

} // namespace Ls::CryptoDetail
