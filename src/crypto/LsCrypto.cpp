// What is built from the platform's primitives (LsCrypto_linux.cpp), the
// same on every platform.

#include "crypto/LsCrypto.h"

#include "crypto/LsCryptoConstants.h"
#include "crypto/LsCryptoInternal.h"

namespace Ls {

namespace CryptoDetail {

bool Clamp25519(TBytes& scalar) {
    if (scalar.size() != X25519KeySize) return false;
    scalar[0] &= 0xF8;
    scalar[31] &= 0x3F;
    scalar[31] |= 0x40;
    return true;
}

} // namespace CryptoDetail

TBytes Sha256(const TBytes& data) { return Sha256(data.data(), data.size()); }

TBytes Hkdf(const TBytes& inputKey, const TBytes& salt, const TBytes& info, std::size_t length) {
    // Beyond 255 blocks the one-byte counter would repeat earlier output.
    if (length == 0 || length > HkdfMaxLength) return {};
    TBytes prk = HmacSha256(salt.empty() ? TBytes(Sha256Size, 0) : salt, inputKey);
    TBytes block, message, out;
    const auto wipe = WipeOnExit(prk, block, message);
    if (prk.size() != Sha256Size) return {};
    out.reserve(length + Sha256Size);
    for (unsigned counter = 1; out.size() < length; ++counter) {
        Wipe(message);
        message = block;
        message.insert(message.end(), info.begin(), info.end());
        message.push_back(static_cast<std::uint8_t>(counter));
        Wipe(block);
        block = HmacSha256(prk, message);
        if (block.size() != Sha256Size) {
            Wipe(out);
            return {};
        }
        out.insert(out.end(), block.begin(), block.end());
    }
    Wipe(out.data() + length, out.size() - length);
    out.resize(length);
    return out;
}

void Wipe(TBytes& bytes) {
    Wipe(bytes.data(), bytes.size());
    bytes.clear();
}

} // namespace Ls
