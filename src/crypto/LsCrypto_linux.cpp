// The primitives on OpenSSL 3; what is built from them is in LsCrypto.cpp.

#include "crypto/LsCrypto.h"

#include <algorithm>
#include <climits>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "crypto/LsCryptoConstants.h"
#include "crypto/LsCryptoInternal.h"

namespace Ls {

namespace {

// OpenSSL's calls take int lengths; longer buffers go through in pieces.
constexpr std::size_t MaxChunk = 1u << 30;

// A failed call leaves entries on this thread's OpenSSL error queue; they
// say nothing the caller may act on, so they are dropped with the result.
template <typename T>
T Failed(T result) {
    ERR_clear_error();
    return result;
}

} // namespace

TBytes Random(std::size_t count) {
    TBytes out(count);
    for (std::size_t done = 0; done < count;) {
        const std::size_t piece = std::min(count - done, MaxChunk);
        if (RAND_bytes(out.data() + done, static_cast<int>(piece)) != 1) {
            // Predictable bytes must never pass for random ones.
            Wipe(out);
            return Failed(TBytes{});
        }
        done += piece;
    }
    return out;
}

TBytes Sha256(const void* data, std::size_t count) {
    static const std::uint8_t Nothing = 0;
    TBytes out(Sha256Size);
    unsigned int length = 0;
    if (EVP_Digest(count ? data : &Nothing, count, out.data(), &length, EVP_sha256(), nullptr) !=
            1 ||
        length != Sha256Size) {
        return Failed(TBytes{});
    }
    return out;
}

TBytes HmacSha256(const TBytes& key, const TBytes& data) {
    // NOTE: a null key pointer means "reuse the previous key" to OpenSSL, so
    // an empty key or message still gets a real address.
    static const std::uint8_t Nothing = 0;
    if (key.size() > INT_MAX) return {};
    TBytes out(Sha256Size);
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.empty() ? &Nothing : key.data(), static_cast<int>(key.size()),
             data.empty() ? &Nothing : data.data(), data.size(), out.data(), &length) == nullptr ||
        length != Sha256Size) {
        return Failed(TBytes{});
    }
    return out;
}

void Wipe(void* data, std::size_t count) {
    if (count > 0 && data != nullptr) OPENSSL_cleanse(data, count);
}

// ---- TSha256Stream ----

struct TSha256Stream::TState {
    EVP_MD_CTX* Context = nullptr;
    ~TState() { EVP_MD_CTX_free(Context); }
};

TSha256Stream::TSha256Stream() : FState(new TState{EVP_MD_CTX_new()}) {
    FOk = FState->Context && EVP_DigestInit_ex(FState->Context, EVP_sha256(), nullptr) == 1;
    if (!FOk) ERR_clear_error();
}

TSha256Stream::~TSha256Stream() { delete FState; }

void TSha256Stream::Add(const void* data, std::size_t count) {
    if (FOk && count > 0) FOk = EVP_DigestUpdate(FState->Context, data, count) == 1;
}

TBytes TSha256Stream::Finish() {
    TBytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    const bool ok = FOk && EVP_DigestFinal_ex(FState->Context, out.data(), &length) == 1 &&
                    length == Sha256Size;
    FOk = false; // a finished context takes no more data
    if (!ok) return Failed(TBytes{});
    out.resize(length);
    return out;
}

// ---- TX25519 ----

struct TX25519::TKey {
    EVP_PKEY* Key = nullptr;
    ~TKey() { EVP_PKEY_free(Key); }
};

TX25519::TX25519() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
    const auto release = ScopeExit([&] { EVP_PKEY_CTX_free(ctx); });
    EVP_PKEY* key = nullptr;
    if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) {
        EVP_PKEY_free(key);
        ERR_clear_error();
        return;
    }
    FKey = new TKey{key};
}

TX25519::TX25519(const TBytes& privateKey) {
    TBytes scalar = privateKey;
    const auto wipe = WipeOnExit(scalar);
    if (!CryptoDetail::Clamp25519(scalar)) return;
    EVP_PKEY* key =
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), scalar.size());
    if (key == nullptr) {
        ERR_clear_error();
        return;
    }
    FKey = new TKey{key};
}

TX25519::TX25519(TBytes&& privateKey) : TX25519(static_cast<const TBytes&>(privateKey)) {
    Wipe(privateKey);
}

TX25519::~TX25519() { delete FKey; }

TBytes TX25519::Public() const {
    if (FKey == nullptr) return {};
    TBytes out(X25519KeySize);
    std::size_t length = out.size();
    if (EVP_PKEY_get_raw_public_key(FKey->Key, out.data(), &length) != 1 || length != X25519KeySize) {
        return Failed(TBytes{});
    }
    return out;
}

TBytes TX25519::Private() const {
    if (FKey == nullptr) return {};
    TBytes out(X25519KeySize);
    std::size_t length = out.size();
    if (EVP_PKEY_get_raw_private_key(FKey->Key, out.data(), &length) != 1 || length != X25519KeySize) {
        Wipe(out);
        return Failed(TBytes{});
    }
    return out;
}

TBytes TX25519::Agree(const TBytes& peerPublic) const {
    if (FKey == nullptr || peerPublic.size() != X25519KeySize) return {};
    EVP_PKEY* peer =
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(), peerPublic.size());
    EVP_PKEY_CTX* ctx = peer ? EVP_PKEY_CTX_new_from_pkey(nullptr, FKey->Key, nullptr) : nullptr;
    TBytes secret(X25519KeySize);
    bool agreed = false;
    const auto release = ScopeExit([&] {
        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(peer);
        if (!agreed) {
            Wipe(secret);
            ERR_clear_error();
        }
    });
    std::size_t length = secret.size();
    // NOTE: OpenSSL refuses the all-zero secret that low-order peer points
    // produce; that refusal is the wanted outcome, not an error to work around.
    agreed = ctx != nullptr && EVP_PKEY_derive_init(ctx) == 1 &&
             EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
             EVP_PKEY_derive(ctx, secret.data(), &length) == 1 && length == X25519KeySize;
    if (!agreed) return {};
    return secret;
}

// ---- TGcmKey ----

struct TGcmKey::TCipher {
    EVP_CIPHER_CTX* Context = nullptr;
    ~TCipher() { EVP_CIPHER_CTX_free(Context); } // clears the expanded key schedule too
};

TGcmKey::TGcmKey(const TBytes& key) {
    if (key.size() != GcmKeySize) return;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (context == nullptr) return;
    FCtx = new TCipher{context};
    FKey = key;
    FHasKey = true;
}

TGcmKey::~TGcmKey() {
    delete FCtx;
    Wipe(FKey);
}

void TGcmKey::Reset() {
    if (FCtx != nullptr) EVP_CIPHER_CTX_reset(FCtx->Context);
}

bool TGcmKey::Begin(std::uint64_t counter, bool encrypt) {
    std::uint8_t nonce[GcmNonceSize] = {};
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    return FCtx != nullptr && EVP_CIPHER_CTX_reset(FCtx->Context) == 1 &&
           EVP_CipherInit_ex2(FCtx->Context, EVP_aes_256_gcm(), FKey.data(), nonce, encrypt ? 1 : 0,
                              nullptr) == 1;
}

bool TGcmKey::Update(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
    if (FCtx == nullptr) return false;
    for (std::size_t done = 0; done < count;) {
        const std::size_t piece = std::min(count - done, MaxChunk);
        int written = 0;
        if (EVP_CipherUpdate(FCtx->Context, out + done, &written, in + done, static_cast<int>(piece)) != 1 ||
            static_cast<std::size_t>(written) != piece) {
            return false;
        }
        done += piece;
    }
    return true;
}

bool TGcmKey::Seal(std::uint64_t counter, const void* plain, std::size_t count, TBytes& out) {
    if (!FHasKey || (count > 0 && plain == nullptr)) return false;
    // Built aside and moved in last: `plain` may point into `out`.
    TBytes sealed(count + TagSize);
    std::uint8_t tail[TagSize];
    int finalLength = 0;
    const bool ok = Begin(counter, true) &&
                    Update(static_cast<const std::uint8_t*>(plain), count, sealed.data()) &&
                    EVP_CipherFinal_ex(FCtx->Context, tail, &finalLength) == 1 && finalLength == 0 &&
                    EVP_CIPHER_CTX_ctrl(FCtx->Context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(TagSize),
                                        sealed.data() + count) == 1;
    Reset();
    if (!ok) {
        Wipe(sealed);
        return Failed(false);
    }
    out = std::move(sealed);
    return true;
}

bool TGcmKey::Open(std::uint64_t counter, const TBytes& sealed, TBytes& out) {
    if (!FHasKey || sealed.size() < TagSize) return false;
    const std::size_t count = sealed.size() - TagSize;
    std::uint8_t tag[TagSize];
    std::copy(sealed.end() - TagSize, sealed.end(), tag);
    // Built aside: `sealed` may be `out`, and unauthenticated plaintext must
    // never reach the caller.
    TBytes plain(count);
    std::uint8_t tail[TagSize];
    int finalLength = 0;
    const bool ok =
        Begin(counter, false) && Update(sealed.data(), count, plain.data()) &&
        EVP_CIPHER_CTX_ctrl(FCtx->Context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(TagSize), tag) == 1 &&
        EVP_CipherFinal_ex(FCtx->Context, tail, &finalLength) == 1 && finalLength == 0;
    Reset();
    if (!ok) {
        Wipe(plain);
        return Failed(false);
    }
    out = std::move(plain);
    return true;
}

bool TGcmKey::SealInPlace(std::uint64_t counter, std::uint8_t* data, std::size_t count,
                          std::uint8_t* tag) {
    return SealInPlace(counter, nullptr, 0, data, count, tag);
}

bool TGcmKey::SealInPlace(std::uint64_t counter, std::uint8_t* head, std::size_t headCount,
                          std::uint8_t* data, std::size_t count, std::uint8_t* tag) {
    if (!FHasKey || (headCount > 0 && head == nullptr) || (count > 0 && data == nullptr) ||
        tag == nullptr) {
        return false;
    }
    std::uint8_t tail[TagSize];
    int finalLength = 0;
    const bool ok =
        Begin(counter, true) && Update(head, headCount, head) && Update(data, count, data) &&
        EVP_CipherFinal_ex(FCtx->Context, tail, &finalLength) == 1 && finalLength == 0 &&
        EVP_CIPHER_CTX_ctrl(FCtx->Context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(TagSize), tag) == 1;
    Reset();
    return ok ? true : Failed(false);
}

bool TGcmKey::OpenInPlace(std::uint64_t counter, std::uint8_t* data, std::size_t count,
                          const std::uint8_t* tag) {
    if (!FHasKey || (count > 0 && data == nullptr) || tag == nullptr) return false;
    if (OpenStart(counter) && OpenPiece(data, count) && OpenFinish(tag)) return true;
    Wipe(data, count);
    return false;
}

bool TGcmKey::OpenStart(std::uint64_t counter) {
    if (FHasKey && Begin(counter, false)) return true;
    Reset();
    return Failed(false);
}

bool TGcmKey::OpenPiece(std::uint8_t* data, std::size_t count) {
    if (count == 0) return true;
    if (data != nullptr && Update(data, count, data)) return true;
    Reset();
    return Failed(false);
}

bool TGcmKey::OpenFinish(const std::uint8_t* tag) {
    if (tag == nullptr) {
        Reset();
        return false;
    }
    // The tag may sit in a buffer the peer's bytes still reach: a copy is
    // what gets compared.
    std::uint8_t expected[TagSize];
    std::copy(tag, tag + TagSize, expected);
    std::uint8_t tail[TagSize];
    int finalLength = 0;
    const bool ok =
        EVP_CIPHER_CTX_ctrl(FCtx->Context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(TagSize), expected) == 1 &&
        EVP_CipherFinal_ex(FCtx->Context, tail, &finalLength) == 1 && finalLength == 0;
    Reset();
    return ok ? true : Failed(false);
}

} // namespace Ls
