/*
 * Tests the libsodium wrappers against published vectors: XChaCha20-Poly1305 sealing and opening
 * in separate or shared buffers, unkeyed and keyed BLAKE2b through GenericHash, and Argon2id both
 * through libsodium's encoded-string verifier and through DeriveArgon2id. Each wrapper is also fed
 * wrong lengths or out-of-range costs, which must throw SodiumArgumentError. A failed opening must
 * leave its output zeroed. RandomBytes and RandomPool are checked for producing output that
 * differs between draws.
 */
#include "crypto/sodium.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <set>
#include <string>
#include <vector>

#include "crypto/random_pool.h"
#include "tests/support/hex.h"

namespace qxv::crypto::sodium {
namespace {

using qxv::testing::FromHex;
using qxv::testing::ToHex;

// Raw bytes of the text with no terminator, so Bytes("abc") gives three bytes.
std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// draft-irtf-cfrg-xchacha, A.3.1: AEAD_XChaCha20_Poly1305.
struct XChaChaVector {
    std::vector<uint8_t> key = FromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    std::vector<uint8_t> nonce = FromHex("404142434445464748494a4b4c4d4e4f5051525354555657");
    std::vector<uint8_t> associated = FromHex("50515253c0c1c2c3c4c5c6c7");
    std::vector<uint8_t> plain = Bytes(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
        "be it.");
    // Hex of the ciphertext followed by the tag, which is the last 32 hex digits.
    std::string sealed =
        "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c2"
        "16cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c6"
        "8b13b52e"
        "c0875924c1c7987947deafd8780acf49";

    // Fixed-extent view of the 24-byte nonce, the span type the wrappers take.
    std::span<const uint8_t, kAeadNonceLength> Nonce() const
    {
        return std::span<const uint8_t, kAeadNonceLength>(nonce.data(), kAeadNonceLength);
    }
};

TEST(SodiumAead, PublishedXChaChaVectorSealsAndOpensInPlaceOrNot)
{
    const XChaChaVector v;
    // The output is exactly the plaintext plus the tag; the wrappers refuse any other size, as the
    // WrongLengths test checks.
    std::vector<uint8_t> sealed(v.plain.size() + kAeadTagLength);
    SealXChaCha20Poly1305(sealed, v.plain, v.associated, v.Nonce(), v.key);
    EXPECT_EQ(ToHex(sealed), v.sealed);

    std::vector<uint8_t> inPlace = v.plain;
    inPlace.resize(sealed.size());
    // The input is the front of the output buffer, so sealing must work when source and
    // destination start at the same address.
    SealXChaCha20Poly1305(inPlace, std::span(inPlace).first(v.plain.size()), v.associated, v.Nonce(), v.key);
    EXPECT_EQ(inPlace, sealed);

    std::vector<uint8_t> opened(v.plain.size());
    ASSERT_TRUE(OpenXChaCha20Poly1305(opened, sealed, v.associated, v.Nonce(), v.key));
    EXPECT_EQ(opened, v.plain);
    // Opening in place writes the plaintext over the start of the sealed bytes it is reading.
    ASSERT_TRUE(
        OpenXChaCha20Poly1305(std::span(inPlace).first(v.plain.size()), inPlace, v.associated, v.Nonce(), v.key));
    EXPECT_TRUE(std::equal(v.plain.begin(), v.plain.end(), inPlace.begin()));
}

TEST(SodiumAead, AnyChangeFailsAndLeavesNoPlaintext)
{
    const XChaChaVector v;
    const std::vector<uint8_t> sealed = FromHex(v.sealed);
    // Filled with 0xAA, so a zeroed buffer after a failure shows the wrapper wiped it rather than
    // left it untouched.
    std::vector<uint8_t> opened(v.plain.size(), 0xAA);
    auto fails = [&](std::span<const uint8_t> s, std::span<const uint8_t> ad, std::span<const uint8_t> nonce,
                     std::span<const uint8_t> key) {
        // Refilled on each call, so one failure's zeroing cannot pass for the next one.
        std::fill(opened.begin(), opened.end(), 0xAA);
        const bool ok = OpenXChaCha20Poly1305(
            opened, s, ad, std::span<const uint8_t, kAeadNonceLength>(nonce.data(), kAeadNonceLength), key);
        return !ok && std::all_of(opened.begin(), opened.end(), [](uint8_t b) { return b == 0; });
    };
    // First, middle and last byte; the last lies in the tag.
    for (size_t i : {size_t{0}, sealed.size() / 2, sealed.size() - 1}) {
        auto changed = sealed;
        changed[i] ^= 0x01;
        EXPECT_TRUE(fails(changed, v.associated, v.nonce, v.key)) << i;
    }
    auto ad = v.associated;
    ad[0] ^= 1;
    EXPECT_TRUE(fails(sealed, ad, v.nonce, v.key));
    auto nonce = v.nonce;
    nonce[23] ^= 1;  // the part past the HChaCha20 input reaches the cipher too
    EXPECT_TRUE(fails(sealed, v.associated, nonce, v.key));
    auto key = v.key;
    key[31] ^= 1;
    EXPECT_TRUE(fails(sealed, v.associated, v.nonce, key));
}

TEST(SodiumAead, WrongLengthsAreRefusedBeforeTheLibrarySeesThem)
{
    const XChaChaVector v;
    std::vector<uint8_t> sealed(v.plain.size() + kAeadTagLength);
    // One byte short of the key length; the {} passed below is empty associated data.
    std::vector<uint8_t> shortKey(31);
    EXPECT_THROW(SealXChaCha20Poly1305(sealed, v.plain, {}, v.Nonce(), shortKey), SodiumArgumentError);
    // Output one byte short of plaintext plus tag.
    EXPECT_THROW(SealXChaCha20Poly1305(std::span(sealed).first(sealed.size() - 1), v.plain, {}, v.Nonce(), v.key),
                 SodiumArgumentError);
    std::vector<uint8_t> plain(v.plain.size() + 1);
    // Output one byte longer than the sealed length minus the tag.
    EXPECT_THROW((void)OpenXChaCha20Poly1305(plain, sealed, {}, v.Nonce(), v.key), SodiumArgumentError);
    std::vector<uint8_t> tooShort(kAeadTagLength - 1);
    // A sealed input shorter than a tag cannot hold one, so it is refused even with an empty
    // output.
    EXPECT_THROW((void)OpenXChaCha20Poly1305({}, tooShort, {}, v.Nonce(), v.key), SodiumArgumentError);
}

// Hashes the text into a digest of the requested length and returns it as hex. The key defaults to
// empty, which is the unkeyed case the vectors below expect.
std::string GenericHashHex(std::string_view message, size_t length, const std::vector<uint8_t>& key = {})
{
    std::vector<uint8_t> digest(length);
    GenericHash(digest, Bytes(message), key);
    return ToHex(digest);
}

TEST(SodiumGenericHash, Rfc7693AndKeyedBlake2bVectors)
{
    // RFC 7693, appendix A.
    EXPECT_EQ(
        GenericHashHex("abc", 64),
        "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8db"
        "f1925ab92386edd4009923");
    // BLAKE2b of nothing, and the first keyed answer of the BLAKE2 authors' table (key 00..3f, empty input).
    EXPECT_EQ(
        GenericHashHex("", 64),
        "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b903a685b14"
        "48b755d56f701afe9be2ce");
    // Key bytes 0, 1, ..., 63.
    std::vector<uint8_t> key(64);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(GenericHashHex("", 64, key),
              "10ebb67700b1868efb4417987acf4690ae9d972fb7a590c2f02871799aaa4786b5e996e8f0f4eb981fc214b005f42d2ff4233499"
              "391653df7aefcbc13fc51568");
    // The output length is a parameter of BLAKE2b, not a cut of the long digest.
    EXPECT_NE(GenericHashHex("abc", 32), GenericHashHex("abc", 64).substr(0, 64));

    // Digest lengths 15 and 65 fall just outside the accepted 16 to 64, and a 65-byte key is one
    // past the 64-byte limit.
    std::vector<uint8_t> digest(15);
    EXPECT_THROW(GenericHash(digest, {}), SodiumArgumentError);
    digest.resize(65);
    EXPECT_THROW(GenericHash(digest, {}), SodiumArgumentError);
    digest.resize(32);
    key.resize(65);
    EXPECT_THROW(GenericHash(digest, {}, key), SodiumArgumentError);
}

TEST(SodiumArgon2id, ReferenceSuiteVectorThroughTheLibrary)
{
    // The Argon2 authors' test suite: Argon2id v1.3, t=2, m=256 KiB, p=1,
    // password "password", salt "somesalt", tag
    // 9dfeb910e80bad0311fee20f9c0e2b12c17987b4cac90c2ef54d5b3021c68bfe. Its
    // salt is 8 bytes, shorter than crypto_pwhash takes, so the library is
    // checked on its encoded form. (RFC 9106's own vector uses four lanes, a
    // secret and associated data, which libsodium's API cannot express.)
    const char* encoded = "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$nf65EOgLrQMR/uIPnA4rEsF5h7TKyQwu9U1bMCHGi/4";
    // This test calls libsodium directly, so it initialises the library itself; a negative result
    // means initialisation failed.
    ASSERT_GE(sodium_init(), 0);
    // 8 is the password length in bytes; changing only the last letter must fail verification.
    EXPECT_EQ(crypto_pwhash_str_verify(encoded, "password", 8), 0);
    EXPECT_NE(crypto_pwhash_str_verify(encoded, "passwore", 8), 0);
}

TEST(SodiumArgon2id, LibraryTestVectorThroughOurWrapper)
{
    // libsodium's own Argon2id table (test/default/pwhash_argon2id, the fifth
    // case): a 16-byte salt, 3 passes, 1,432,947 bytes, a 190-byte key.
    const auto password = FromHex(
        "4a857e2ee8aa9b6056f2424e84d24a72473378906ee04a46cb05311502d5250b82ad86b83c8f20a23dbb74f6da60b0b6ecffd67134d459"
        "46ac8ebfb3064294bc097d43ced68642bfb8bbbdd0f50b30118f5e");
    const auto salt = FromHex("39d82eef32010b8b79cc5ba88ed539fb");
    // The 16-byte salt vector is viewed as a fixed-extent span of kSaltLength.
    const SecretBytes key = DeriveArgon2id(password, std::span<const uint8_t, kSaltLength>(salt.data(), kSaltLength),
                                           {.memoryBytes = 1432947, .passes = 3}, 190);
    EXPECT_EQ(ToHex(std::vector<uint8_t>(key.begin(), key.end())),
              "08d8cd330c57e1b4643241d05bb468ba4ee4e932cd0858816be9ef15360b27bbd06a87130ee92222be267a29b81f5ae8fe861332"
              "4cfc4832dc49387fd0602f1c57b4d0f3855db94fb7e12eb05f9a484aed4a4307abf586cd3d55c809bc081541e00b682772fb2066"
              "504ff935b8ebc551a2083882f874bc0fae68e56848ae34c91097c3bf0cca8e75c0797eef3efde3f75e005815018db3cf7c109a81"
              "2264c4de69dcb22322dbbcfa447f5b00ecd1b04a7be1569c8e556adb7bba48adf81d");
}

TEST(SodiumArgon2id, CostOutsideTheLibrarysBoundsIsRefusedBeforeAllocating)
{
    const std::vector<uint8_t> salt(kSaltLength);
    const std::span<const uint8_t, kSaltLength> saltView(salt.data(), kSaltLength);
    const std::vector<uint8_t> password = Bytes("pw");
    // A memory cost no machine has would be an allocation failure if it got through.
    const Argon2idCost refused[] = {
        {.memoryBytes = crypto_pwhash_argon2id_MEMLIMIT_MIN - 1, .passes = 1},
        {.memoryBytes = uint64_t{1} << 62, .passes = 1},
        {.memoryBytes = crypto_pwhash_argon2id_MEMLIMIT_MIN, .passes = 0},
        {.memoryBytes = crypto_pwhash_argon2id_MEMLIMIT_MIN, .passes = uint64_t{1} << 40},
    };
    // The refused costs are memory just below the minimum, memory far beyond any machine, zero
    // passes, and an enormous pass count. Each must be reported by IsArgon2idCostComputable and
    // must make DeriveArgon2id throw.
    for (const auto& cost : refused) {
        EXPECT_FALSE(IsArgon2idCostComputable(cost)) << cost.memoryBytes << " " << cost.passes;
        EXPECT_THROW(DeriveArgon2id(password, saltView, cost, 32), SodiumArgumentError);
    }
    const Argon2idCost cheap{.memoryBytes = crypto_pwhash_argon2id_MEMLIMIT_MIN, .passes = 1};
    // Key lengths 15 and one past kArgon2idMaxKeyLength are refused, while 32 below is accepted.
    EXPECT_THROW(DeriveArgon2id(password, saltView, cheap, 15), SodiumArgumentError);
    EXPECT_THROW(DeriveArgon2id(password, saltView, cheap, kArgon2idMaxKeyLength + 1), SodiumArgumentError);
    // The cheapest accepted cost still runs a real derivation, which keeps the test quick.
    EXPECT_EQ(DeriveArgon2id(password, saltView, cheap, 32).size(), 32u);
}

TEST(SodiumRandom, FillsAndDiffers)
{
    // Two separate 32-byte draws; an equal pair or an all-zero result would show the fill did not
    // happen.
    std::vector<uint8_t> a(32), b(32);
    RandomBytes(a);
    RandomBytes(b);
    EXPECT_NE(a, b);
    EXPECT_NE(a, std::vector<uint8_t>(32));
}

// A pool hands each byte out once: nonces taken in odd sizes, across several
// refills and in one take larger than the pool, never repeat.
TEST(SodiumRandom, APoolNeverHandsOutTheSameBytesTwice)
{
    RandomPool pool;
    std::set<std::vector<uint8_t>> seen;
    // The 5000-byte takes force refills between draws, and 24 is taken again after them.
    for (size_t length : {24u, 15u, 1u, 5000u, 24u}) {
        for (int i = 0; i < 100; ++i) {
            std::vector<uint8_t> bytes(length);
            pool.Fill(bytes);
            // Single bytes only move the pool's place; they repeat by chance.
            if (length > 1) {
                // insert returns false on a duplicate, so any repeated take of two or more bytes
                // fails here.
                EXPECT_TRUE(seen.insert(bytes).second) << length << " bytes, take " << i;
            }
        }
    }
}

}  // namespace
}  // namespace qxv::crypto::sodium
