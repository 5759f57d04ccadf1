#pragma once
// Cryptographic building blocks of the link protocol and the key store.
// Results equal the public standards' vectors. Nothing throws: failure is an
// empty result or false. The primitives come from the platform's library
// (LsCrypto_linux.cpp: OpenSSL 3); what is built from them stays here.

#include <cstddef>
#include <cstdint>

#include "crypto/LsScopeExit.h"
#include "crypto/LsCodec.h"

namespace Ls {

[[nodiscard]] TBytes Random(std::size_t count);
[[nodiscard]] TBytes Sha256(const void* data, std::size_t count);
[[nodiscard]] TBytes Sha256(const TBytes& data);
[[nodiscard]] TBytes HmacSha256(const TBytes& key, const TBytes& data);
// HKDF-SHA-256 (RFC 5869); an empty salt stands for 32 zero bytes.
[[nodiscard]] TBytes Hkdf(const TBytes& inputKey, const TBytes& salt, const TBytes& info,
                          std::size_t length);
// Overwrites key material before it is released; the vector is left empty.
void Wipe(TBytes& bytes);
// Overwrites bytes in place (unauthenticated plaintext, say).
void Wipe(void* data, std::size_t count);
// The one cleanup path for key material: wipes every buffer named when the
// scope ends, however the function leaves.
//     TBytes secret, material;
//     const auto wipe = WipeOnExit(secret, material);
template <class... T>
[[nodiscard]] auto WipeOnExit(T&... buffers) {
    return ScopeExit([&buffers...] { (Wipe(buffers), ...); });
}

// SHA-256 over data that arrives in pieces, so that nothing has to be
// gathered or read back to be hashed.
class TSha256Stream {
public:
    TSha256Stream();
    ~TSha256Stream();
    TSha256Stream(const TSha256Stream&) = delete;
    TSha256Stream& operator=(const TSha256Stream&) = delete;

    // False when the SHA-256 implementation could not be set up or failed.
    [[nodiscard]] bool Ok() const { return FOk; }
    void Add(const void* data, std::size_t count);
    // The 32-byte digest; empty when hashing failed. A finished stream
    // takes no more data.
    [[nodiscard]] TBytes Finish();

private:
    struct TState; // the platform library's hashing context
    TState* FState = nullptr;
    bool FOk = false;
};

// One X25519 key pair (RFC 7748).
class TX25519 {
public:
    TX25519(); // a fresh key pair
    // Imports a private key, clamped as RFC 7748 prescribes; anything but 32
    // bytes leaves the object without a key.
    explicit TX25519(const TBytes& privateKey);
    // The same, and the buffer handed over is wiped: TX25519(store.ComputerKey()).
    explicit TX25519(TBytes&& privateKey);
    ~TX25519();
    TX25519(const TX25519&) = delete;
    TX25519& operator=(const TX25519&) = delete;

    [[nodiscard]] bool HasKey() const { return FKey != nullptr; }
    [[nodiscard]] TBytes Public() const;  // 32 bytes, empty without a key
    [[nodiscard]] TBytes Private() const; // 32 bytes, empty without a key
    // The 32-byte shared secret, empty on any failure.
    [[nodiscard]] TBytes Agree(const TBytes& peerPublic) const;

private:
    struct TKey; // the platform library's key object
    TKey* FKey = nullptr;
};

// AES-256-GCM for one direction of one link. The nonce is four zero bytes
// and the 64-bit counter big-endian; no associated data; the 16-byte tag is
// appended to the ciphertext.
class TGcmKey {
public:
    static constexpr std::size_t TagSize = 16;

    explicit TGcmKey(const TBytes& key);
    ~TGcmKey();
    TGcmKey(const TGcmKey&) = delete;
    TGcmKey& operator=(const TGcmKey&) = delete;

    [[nodiscard]] bool HasKey() const { return FHasKey; }
    [[nodiscard]] bool Seal(std::uint64_t counter, const void* plain, std::size_t count,
                            TBytes& out);
    [[nodiscard]] bool Open(std::uint64_t counter, const TBytes& sealed, TBytes& out);
    // In place, for the file streams: the same bytes as Seal, with the tag
    // written to `tag` (TagSize bytes), and no buffer allocated.
    [[nodiscard]] bool SealInPlace(std::uint64_t counter, std::uint8_t* data, std::size_t count,
                                   std::uint8_t* tag);
    // The same for bytes that lie in two places, `head` then `data`, sealed
    // as one run: a frame's type byte apart from a large text sealed where
    // it was written.
    [[nodiscard]] bool SealInPlace(std::uint64_t counter, std::uint8_t* head, std::size_t headCount,
                                   std::uint8_t* data, std::size_t count, std::uint8_t* tag);
    // Decrypts `data` in place against `tag`. On failure the bytes are wiped:
    // unauthenticated plaintext never outlives the call.
    [[nodiscard]] bool OpenInPlace(std::uint64_t counter, std::uint8_t* data, std::size_t count,
                                   const std::uint8_t* tag);
    // One message opened piece by piece while the rest of it is still
    // arriving: OpenStart, OpenPiece over its bytes in order (in place, any
    // split), then OpenFinish against the tag. The same bytes as
    // OpenInPlace; until OpenFinish says true they are unauthenticated, and
    // the caller wipes them when it does not.
    [[nodiscard]] bool OpenStart(std::uint64_t counter);
    [[nodiscard]] bool OpenPiece(std::uint8_t* data, std::size_t count);
    [[nodiscard]] bool OpenFinish(const std::uint8_t* tag);

private:
    [[nodiscard]] bool Begin(std::uint64_t counter, bool encrypt);
    [[nodiscard]] bool Update(const std::uint8_t* in, std::size_t count, std::uint8_t* out);
    void Reset(); // drops the run under way, whatever state it is in

    TBytes FKey;
    bool FHasKey = false;
    struct TCipher; // the platform library's cipher context
    TCipher* FCtx = nullptr; // reused by every Seal and Open
};

} // namespace Ls
