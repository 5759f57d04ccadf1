/*
 * Checks digests, key derivation, key agreement and sealing, against published answers where there
 * are some and otherwise by properties such as round trips, lengths and agreement between two
 * sides. Published values are kept as hex and compared through Hex, with FromHex and B turning
 * text into input bytes. Failure is expected as a plain result, an empty byte string or false, and
 * not as an exception. For sealing, the counter and key given to Seal must be given to Open again,
 * or nothing is opened. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "crypto/LsCrypto.h"

namespace Ls::Test {
namespace {

// Reads two digits at a time, so "0b0c" gives the bytes 0x0b and 0x0c. The loop needs a whole
// pair, so a single digit at the end is left out, and empty text gives no bytes.
TBytes FromHex(std::string_view hex) {
    TBytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// The bytes of the text without a terminating zero: "abc" gives three.
TBytes B(std::string_view text) { return TBytes(text.begin(), text.end()); }

TEST(Crypto, RandomGivesFreshBytes) {
    EXPECT_TRUE(Random(0).empty());
    const TBytes a = Random(32), b = Random(32);
    EXPECT_EQ(a.size(), 32u);
    // Two draws of 32 bytes are equal by chance once in 2^256, so a match means that the bytes are
    // not fresh.
    EXPECT_NE(a, b);
    EXPECT_EQ(Random(100000).size(), 100000u);
}

TEST(Crypto, Sha256KnownDigests) {
    EXPECT_EQ(Hex(Sha256(TBytes{})),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Hex(Sha256(B("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A null pointer is allowed when the length is 0 and means the empty message.
    EXPECT_EQ(Sha256(nullptr, 0), Sha256(TBytes{}));
}

// The stream gives the one-shot digest however the data is cut, empty pieces
// included, and takes nothing more once finished.
TEST(Crypto, Sha256StreamEqualsTheWholeDigest) {
    // FIPS 180-2's two-block message.
    const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const std::string digest = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
    // Sizes of the pieces added before the remainder, which the test adds itself. The message has
    // 56 bytes, so {} adds it in one go, while {56} and {3, 17, 30, 6} use it up and leave an
    // empty last piece.
    const std::vector<std::vector<std::size_t>> cuts = {
        {}, {0}, {1}, {55}, {56}, {0, 0, 56}, {3, 17, 30, 6},
    };
    for (const auto& pieces : cuts) {
        TSha256Stream stream;
        ASSERT_TRUE(stream.Ok());
        std::size_t done = 0;
        for (const std::size_t count : pieces) {
            stream.Add(text.data() + done, count);
            done += count;
        }
        stream.Add(text.data() + done, text.size() - done);
        EXPECT_EQ(Hex(stream.Finish()), digest) << "cut into " << pieces.size() + 1;
        // Finish ends the stream: Ok turns false, a later Add has no effect and a second Finish
        // gives no bytes, so a used stream cannot pass off another digest.
        EXPECT_FALSE(stream.Ok());
        stream.Add("x", 1);
        EXPECT_TRUE(stream.Finish().empty());
    }
    // Finishing without a single Add is the digest of the empty message.
    TSha256Stream nothing;
    EXPECT_EQ(nothing.Finish(), Sha256(TBytes{}));
}

// RFC 4231, test cases 1 to 4, 6 and 7 (5 checks a truncated output).
TEST(Crypto, HmacSha256Rfc4231) {
    struct TCase {
        TBytes Key, Data;
        std::string Mac;
    };
    // The keys of 131 bytes are longer than SHA-256's block of 64, so HMAC hashes them first; the
    // shorter ones are filled up with zeros. Both ways of preparing a key are covered.
    const TCase cases[] = {
        {TBytes(20, 0x0b), B("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {B("Jefe"), B("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {TBytes(20, 0xaa), TBytes(50, 0xdd),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), TBytes(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {TBytes(131, 0xaa), B("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {TBytes(131, 0xaa),
         B("This is a test using a larger than block-size key and a larger than block-size "
           "data. The key needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const TCase& c : cases) EXPECT_EQ(Hex(HmacSha256(c.Key, c.Data)), c.Mac);
    // an empty key is a key of zeros to HMAC, never "no key"
    EXPECT_EQ(HmacSha256({}, B("x")), HmacSha256(TBytes(32, 0), B("x")));
    EXPECT_EQ(HmacSha256({}, {}).size(), 32u);
}

TEST(Crypto, HkdfRfc5869) {
    // Both cases ask for 42 bytes, one full block of 32 and 10 bytes of a second, so they check
    // the chaining of blocks as well as the cut at the end.
    const TBytes ikm(22, 0x0b);
    // test case 1
    EXPECT_EQ(
        Hex(Hkdf(ikm, FromHex("000102030405060708090a0b0c"), FromHex("f0f1f2f3f4f5f6f7f8f9"), 42)),
        "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    // test case 3: no salt, no info
    EXPECT_EQ(
        Hex(Hkdf(ikm, {}, {}, 42)),
        "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(Crypto, HkdfLengths) {
    const TBytes ikm = B("input"), info = B("info");
    // HKDF takes a missing salt as one hash length of zeros, so the two calls must agree.
    EXPECT_EQ(Hkdf(ikm, {}, info, 68), Hkdf(ikm, TBytes(32, 0), info, 68));
    EXPECT_TRUE(Hkdf(ikm, {}, info, 0).empty());
    // The length asked for does not enter the derivation, so a shorter output is the start of a
    // longer one. The lengths below lie before, on and after the edges of the 32-byte blocks, and
    // must not exceed the 100 bytes made here.
    const TBytes full = Hkdf(ikm, B("salt"), info, 100);
    for (const std::size_t length : {1u, 31u, 32u, 33u, 64u, 68u}) {
        const TBytes part = Hkdf(ikm, B("salt"), info, length);
        EXPECT_EQ(part, TBytes(full.begin(), full.begin() + length)) << length;
    }
    // 255 blocks is the most the one-byte block counter can number
    EXPECT_EQ(Hkdf(ikm, {}, info, 255 * 32).size(), 255u * 32);
    // One byte more than 8160 would need a block numbered 256. The whole request is refused with
    // an empty result, not cut short.
    EXPECT_TRUE(Hkdf(ikm, {}, info, 255 * 32 + 1).empty());
}

TEST(Crypto, WipeLeavesNothing) {
    TBytes key = Random(32);
    // The buffer ends up empty, not as 32 zeros, and wiping an empty one is allowed.
    Wipe(key);
    EXPECT_TRUE(key.empty());
    TBytes none;
    Wipe(none);
    EXPECT_TRUE(none.empty());
}

// RFC 7748 section 5.2: the X25519 function on a given scalar and u-coordinate
// (the second u has its top bit set, which must be ignored).
TEST(X25519, Rfc7748ScalarMultiplication) {
    // Scalar, u-coordinate and expected result, all little-endian, so the top bit sits in the last
    // byte. The second u ends in 0x93, which with that bit ignored counts as 0x13.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    };
    for (const auto& [scalar, u, out] : cases) {
        const TX25519 key(FromHex(scalar));
        ASSERT_TRUE(key.HasKey());
        EXPECT_EQ(Hex(key.Agree(FromHex(u))), out);
    }
}

// RFC 7748 section 6.1.
TEST(X25519, Rfc7748DiffieHellman) {
    const TX25519 alice(
        FromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    const TX25519 bob(FromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
    // Only the private halves were given, so the public ones are derived from them.
    EXPECT_EQ(Hex(alice.Public()),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(Hex(bob.Public()),
              "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    EXPECT_EQ(Hex(alice.Agree(bob.Public())), shared);
    EXPECT_EQ(Hex(bob.Agree(alice.Public())), shared);
}

TEST(X25519, FreshPairsAgreeAndReimport) {
    // Without an argument the constructor makes a new random pair.
    const TX25519 a, b;
    ASSERT_TRUE(a.HasKey());
    ASSERT_TRUE(b.HasKey());
    EXPECT_EQ(a.Public().size(), 32u);
    EXPECT_NE(a.Public(), b.Public());
    const TBytes secret = a.Agree(b.Public());
    EXPECT_EQ(secret.size(), 32u);
    EXPECT_EQ(secret, b.Agree(a.Public()));

    // The exported private key is enough to restore the pair, and exporting it again gives the
    // same bytes.
    const TX25519 again(a.Private());
    EXPECT_EQ(again.Public(), a.Public());
    EXPECT_EQ(again.Private(), a.Private());
}

// Clamping clears the low three bits of the first byte (0xFF becomes 0xF8), and in the last byte
// clears the top bit and sets the next (0xFF becomes 0x7F). Private returns the clamped form, not
// the bytes handed in.
TEST(X25519, ImportClampsTheScalar) {
    const TX25519 ones(TBytes(32, 0xFF));
    TBytes clamped(32, 0xFF);
    clamped[0] = 0xF8;
    clamped[31] = 0x7F;
    EXPECT_EQ(ones.Private(), clamped);
    // Clamping a clamped scalar changes nothing, so both forms belong to the same public key.
    EXPECT_EQ(TX25519(clamped).Public(), ones.Public());
}

TEST(X25519, WrongSizesGiveNothing) {
    for (const std::size_t size : {0u, 31u, 33u, 64u}) {
        const TX25519 key(TBytes(size, 0x42));
        EXPECT_FALSE(key.HasKey()) << size;
        EXPECT_TRUE(key.Public().empty());
        EXPECT_TRUE(key.Private().empty());
        // The peer's key is a good one here, so the empty result comes from the missing private
        // key.
        EXPECT_TRUE(key.Agree(TX25519().Public()).empty());
    }
    // Now the other way round: a good private key and a peer key of the wrong size.
    const TX25519 key;
    for (const std::size_t size : {0u, 31u, 33u}) {
        EXPECT_TRUE(key.Agree(TBytes(size, 0x09)).empty()) << size;
    }
}

TEST(X25519, LowOrderPeerPointsAreRefused) {
    const TX25519 key;
    // The u-coordinate 1, little-endian. Clamped scalars are multiples of 8, which takes the
    // points at u = 0 and u = 1 to zero whatever the key, so a random key will do for this test.
    TBytes one(32, 0);
    one[0] = 1;
    // both give the all-zero secret, which would carry no key at all
    EXPECT_TRUE(key.Agree(TBytes(32, 0)).empty());
    EXPECT_TRUE(key.Agree(one).empty());
}

// AES-256-GCM test cases 13 and 14 of the original GCM paper: a zero key and
// a zero IV, which is counter 0.
TEST(Gcm, PublishedVectors) {
    TGcmKey key(TBytes(32, 0));
    ASSERT_TRUE(key.HasKey());
    TBytes sealed;
    // With no plaintext the output is the 16-byte tag alone.
    ASSERT_TRUE(key.Seal(0, nullptr, 0, sealed));
    EXPECT_EQ(Hex(sealed), "530f8afbc74536b9a963b4f1c4cb738b");

    const TBytes plain(16, 0);
    // Counter 0 is used a second time under the same key only because the published vectors ask
    // for it. Outside of tests a repeated counter repeats the key stream and breaks GCM's
    // protection.
    ASSERT_TRUE(key.Seal(0, plain.data(), plain.size(), sealed));
    // The first 16 bytes are the ciphertext and the last 16 the tag. Seal replaced what the buffer
    // held before and did not append to it.
    EXPECT_EQ(Hex(sealed), "cea7403d4d606b6e074ec5d3baf39d18"
                           "d0d1c8a799996bf0265b98b5d48ab919");
    TBytes opened;
    ASSERT_TRUE(key.Open(0, sealed, opened));
    EXPECT_EQ(opened, plain);
}

// The nonce is 4 zero bytes and the counter big-endian: compare with a
// direct encryption under that nonce written out by hand.
TEST(Gcm, CounterIsBigEndianAfterFourZeroBytes) {
    const TBytes keyBytes = Random(32), plain = B("frame");
    // All eight counter bytes differ, so a swapped or shifted order would change the result.
    const std::uint8_t nonce[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // GCM's ciphertext is as long as the plaintext; the other 16 bytes are for the tag.
    TBytes expected(plain.size() + 16);
    int n = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, keyBytes.data(), nonce), 1);
    ASSERT_EQ(
        EVP_EncryptUpdate(ctx, expected.data(), &n, plain.data(), static_cast<int>(plain.size())),
        1);
    // For GCM this writes no bytes and sets n to 0, so the tag's place below is reckoned from the
    // plaintext's size and not from n. The tag can be fetched only after this call.
    ASSERT_EQ(EVP_EncryptFinal_ex(ctx, expected.data() + n, &n), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, expected.data() + plain.size()),
              1);
    EVP_CIPHER_CTX_free(ctx);

    TGcmKey key(keyBytes);
    TBytes sealed;
    ASSERT_TRUE(key.Seal(0x0102030405060708ULL, plain.data(), plain.size(), sealed));
    EXPECT_EQ(sealed, expected);
}

TEST(Gcm, RoundTripsEveryLength) {
    // Two objects with equal keys, so opening cannot lean on anything the sealing object
    // remembers.
    TGcmKey sender(TBytes(32, 7)), receiver(TBytes(32, 7));
    for (const std::size_t length : {0u, 1u, 15u, 16u, 17u, 1000u, 70000u}) {
        const TBytes plain = Random(length);
        // The output starts with a stray byte, which Open must replace; at length 0 it has to end
        // up empty.
        TBytes sealed, opened{0x55};
        ASSERT_TRUE(sender.Seal(1, plain.data(), plain.size(), sealed)) << length;
        EXPECT_EQ(sealed.size(), length + TGcmKey::TagSize);
        ASSERT_TRUE(receiver.Open(1, sealed, opened)) << length;
        EXPECT_EQ(opened, plain);
    }
}

TEST(Gcm, InPlaceSealAndOpen) {
    TGcmKey key(TBytes(32, 9));
    TBytes buffer = B("same buffer");
    const TBytes plain = buffer;
    // Source and output are the same vector, which grows from 11 to 27 bytes for the tag, so the
    // plaintext must survive the resizing.
    ASSERT_TRUE(key.Seal(5, buffer.data(), buffer.size(), buffer));
    ASSERT_TRUE(key.Open(5, buffer, buffer));
    EXPECT_EQ(buffer, plain);
}

// Sealed in two places, a run of bytes is what Seal makes of it whole,
// wherever it is split (inside a block, at its edge, one side empty).
TEST(Gcm, InPlaceSealInTwoPartsIsTheWholeRunSealed) {
    TGcmKey key(TBytes(32, 4));
    TBytes plain(100);
    // The factor 13 is odd, so no two of the 100 bytes are equal even though values wrap at 256 (i
    // = 20 gives 261, kept as 5). A byte out of place therefore shows.
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = std::uint8_t(i * 13 + 1);
    TBytes whole;
    ASSERT_TRUE(key.Seal(9, plain.data(), plain.size(), whole));
    for (const std::size_t split : {0, 1, 15, 16, 17, 99, 100}) {
        TBytes head(plain.begin(), plain.begin() + std::ptrdiff_t(split));
        TBytes rest(plain.begin() + std::ptrdiff_t(split), plain.end());
        std::uint8_t tag[TGcmKey::TagSize];
        // Both parts go under one counter: the second carries on the key stream where the first
        // stopped, and the single tag covers both.
        ASSERT_TRUE(key.SealInPlace(9, head.data(), head.size(), rest.data(), rest.size(), tag))
            << split;
        TBytes joined = head;
        joined.insert(joined.end(), rest.begin(), rest.end());
        joined.insert(joined.end(), tag, tag + TGcmKey::TagSize);
        EXPECT_EQ(joined, whole) << "split at " << split;
    }
}

TEST(Gcm, OpenRejectsAnyTampering) {
    TGcmKey key(TBytes(32, 1));
    const TBytes plain = B("hello");
    TBytes sealed, opened;
    ASSERT_TRUE(key.Seal(1, plain.data(), plain.size(), sealed));

    // The counter is not stored in the sealed bytes but takes part in the tag, so a wrong one
    // fails like a changed byte, whether too high or too low.
    EXPECT_FALSE(key.Open(2, sealed, opened));
    EXPECT_FALSE(key.Open(0, sealed, opened));
    // The 21 sealed bytes are 5 of ciphertext and 16 of tag, so the 168 flips touch each bit of
    // both.
    for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
        TBytes flipped = sealed;
        flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(key.Open(1, flipped, opened)) << bit;
    }
    EXPECT_FALSE(key.Open(1, TBytes(sealed.begin(), sealed.end() - 1), opened));
    EXPECT_FALSE(key.Open(1, TBytes(sealed.begin() + 1, sealed.end()), opened));
    // Input shorter than the tag has to be refused before a plaintext length is worked out, as 15
    // minus 16 would wrap around.
    EXPECT_FALSE(key.Open(1, TBytes(15, 0), opened));
    EXPECT_FALSE(key.Open(1, {}, opened));
    EXPECT_FALSE(TGcmKey(TBytes(32, 2)).Open(1, sealed, opened));
    // After all these refusals the output still holds nothing, so no unverified plaintext was left
    // in it.
    EXPECT_TRUE(opened.empty());

    // the key still works after the failures
    ASSERT_TRUE(key.Open(1, sealed, opened));
    EXPECT_EQ(opened, plain);
}

TEST(Gcm, EmptyPlaintextSealsToTagOnly) {
    TGcmKey key(TBytes(32, 3));
    TBytes sealed, opened{1, 2};
    ASSERT_TRUE(key.Seal(9, nullptr, 0, sealed));
    EXPECT_EQ(sealed.size(), 16u);
    ASSERT_TRUE(key.Open(9, sealed, opened));
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(key.Open(10, sealed, opened));
}

TEST(Gcm, OnlyAes256KeysAreAccepted) {
    // 16 and 24 bytes are proper AES key sizes, but they are refused too, not used for a weaker
    // AES.
    for (const std::size_t size : {0u, 16u, 24u, 31u, 33u}) {
        TGcmKey key(TBytes(size, 1));
        EXPECT_FALSE(key.HasKey()) << size;
        TBytes out;
        const std::uint8_t byte = 0;
        EXPECT_FALSE(key.Seal(1, &byte, 1, out));
        // 17 bytes are enough for a tag and one byte of ciphertext, so the length alone is no
        // reason to refuse: the missing key is.
        EXPECT_FALSE(key.Open(1, TBytes(17, 0), out));
    }
}

} // namespace
} // namespace Ls::Test
