/*
 * Tests the Blowfish cipher in three ways: one pinned block for a fixed key, how SetKey handles
 * bad key and block lengths, and CBC and ECB output checked against OpenSSL's standard Blowfish.
 * Our cipher reads each 32-bit half little-endian, so data going into and coming out of OpenSSL
 * passes through ReverseHalves; both sides then work on the same words. The OpenSSL tests load the
 * legacy provider into a library context of their own. They skip when that provider or the named
 * cipher cannot be had.
 */
#include "crypto/blowfish.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypto/cipher_error.h"
#include "crypto/cryptor.h"

namespace qxv::crypto {
namespace {

using Bytes = std::vector<uint8_t>;

// Standard Blowfish reads each half big-endian, we read it little-endian.
Bytes ReverseHalves(Bytes bytes)
{
    // Reverses each complete 4-byte group and leaves any trailing 1 to 3 bytes as they are, e.g.
    // {1,2,3,4,5,6,7,8} becomes {4,3,2,1,8,7,6,5}. Doing it twice gives back the input, so the
    // same function converts in both directions.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) std::reverse(bytes.data() + i, bytes.data() + i + 4);
    return bytes;
}

// The generator is seeded, so every run draws the same bytes and a failure repeats. The standard
// distribution does not take byte-sized types, so the code draws an int in 0..255 and narrows it.
Bytes RandomBytes(std::mt19937& random, size_t count)
{
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>(byte(random));
    return bytes;
}

TEST(Blowfish, ZeroKeyZeroBlockInStoredByteOrder)
{
    // Spelled out byte by byte: stored files depend on this exact order.
    const uint8_t key[8] = {};
    const uint8_t block[8] = {};
    const Bytes expected = {0x45, 0x97, 0xf9, 0x4e, 0x78, 0xdd, 0x98, 0x61};
    UBlowfish cipher;
    cipher.SetKey(key, 8, 8);
    Bytes out(8);
    cipher.EncryptBlock(block, out.data());
    EXPECT_EQ(out, expected);
}

// Even when SetKey throws, KeyLength and BlockLength report the rejected values. 7 and 57 lie just
// outside the 8..56 key lengths the CBC test accepts, and 16 is not Blowfish's 8-byte block.
TEST(Blowfish, SetKeyRejectsBadLengthsAndKeepsThem)
{
    struct Case {
        int32_t keyLength;
        int32_t blockLength;
        _tagENDECRYPTERROR error;
    };
    const Case cases[] = {
        {7, 8, EDE_BAD_KEY_LENGTH},
        {57, 8, EDE_BAD_KEY_LENGTH},
        {8, 16, EDE_BAD_LENGTH},
    };
    const Bytes key(64, 0x5a);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.keyLength << ", block " << c.blockLength);
        UBlowfish cipher;
        try {
            cipher.SetKey(key.data(), c.keyLength, c.blockLength);
            ADD_FAILURE() << "no exception";
        } catch (qxv::crypto::_tagENDECRYPTERROR error) {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(cipher.KeyLength(), c.keyLength);
        EXPECT_EQ(cipher.BlockLength(), c.blockLength);
    }
}

// Blowfish lives in OpenSSL 3's legacy provider. It is loaded, beside the
// default one, into a library context of its own: loading into the global
// context and unloading afterwards would leave the other tests in this
// executable with no default provider, and never unloading leaks.
class LegacyOpenSsl {
public:
    // A provider is loaded only if the context was created. Loaded() then demands both providers,
    // so a half-built context makes the tests skip.
    LegacyOpenSsl()
        : context_(OSSL_LIB_CTX_new()),
          legacy_(context_ ? OSSL_PROVIDER_load(context_, "legacy") : nullptr),
          default_(context_ ? OSSL_PROVIDER_load(context_, "default") : nullptr)
    {
    }
    // The providers are unloaded in the reverse order of loading, and before the context that
    // holds them is freed.
    ~LegacyOpenSsl()
    {
        if (default_) OSSL_PROVIDER_unload(default_);
        if (legacy_) OSSL_PROVIDER_unload(legacy_);
        OSSL_LIB_CTX_free(context_);
    }
    LegacyOpenSsl(const LegacyOpenSsl&) = delete;
    LegacyOpenSsl& operator=(const LegacyOpenSsl&) = delete;

    bool Loaded() const { return legacy_ != nullptr && default_ != nullptr; }
    OSSL_LIB_CTX* Context() const { return context_; }

private:
    OSSL_LIB_CTX* context_;
    OSSL_PROVIDER* legacy_;
    OSSL_PROVIDER* default_;
};

// Standard Blowfish from OpenSSL, no padding.
Bytes OpenSslEncrypt(const EVP_CIPHER* type, const Bytes& key, const Bytes& iv, const Bytes& plain)
{
    // The output has one spare block of room. With padding off and whole-block input, the final
    // step adds 0 bytes. The first init picks the cipher so that the key length can be changed
    // from Blowfish's default. Only the second init supplies the key and IV, and an empty iv
    // passes nullptr for ECB. If any step fails, the function records a test failure and returns
    // an empty vector, which then cannot match.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes out(plain.size() + 8);
    int length = 0;
    int finalLength = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), type, nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.empty() ? nullptr : iv.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &length, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + length, &finalLength) != 1) {
        ADD_FAILURE() << "OpenSSL refused the Blowfish operation";
        return {};
    }
    out.resize(static_cast<size_t>(length + finalLength));
    return out;
}

using CipherPtr = std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)>;

TEST(Blowfish, CbcMatchesOpenSslForEveryKeyLength)
{
    const LegacyOpenSsl openSsl;
    if (!openSsl.Loaded()) GTEST_SKIP() << "OpenSSL legacy provider (Blowfish) cannot be loaded";
    CipherPtr bfCbc(EVP_CIPHER_fetch(openSsl.Context(), "BF-CBC", nullptr), EVP_CIPHER_free);
    if (!bfCbc) GTEST_SKIP() << "OpenSSL offers no BF-CBC";

    std::mt19937 random(0x5eed0b1f);
    std::uniform_int_distribution<size_t> blockCount(1, 256);
    // One cryptor for every key: a new key must replace the old schedule completely.
    UCryptor cryptor;
    CryptorFactory::Create(CIPHER_BLOWFISH, MODE_CBC, cryptor, EveryCipher());
    for (int32_t keyLength = 8; keyLength <= 56; ++keyLength) {
        SCOPED_TRACE(testing::Message() << "key length " << keyLength);
        const Bytes key = RandomBytes(random, static_cast<size_t>(keyLength));
        const Bytes iv = RandomBytes(random, 8);
        const Bytes plain = RandomBytes(random, 8 * blockCount(random));
        // The IV and plaintext are turned into OpenSSL's big-endian halves, and its ciphertext is
        // turned back to ours.
        const Bytes expected = ReverseHalves(OpenSslEncrypt(bfCbc.get(), key, ReverseHalves(iv), ReverseHalves(plain)));

        ASSERT_EQ(cryptor.SetKey(key.data(), keyLength, 8), 0);
        ASSERT_EQ(cryptor.SetIV(iv.data(), 8), 0);
        Bytes out(plain.size());
        ASSERT_EQ(cryptor.Encrypt(plain.data(), out.data(), plain.size(), true), 0);
        EXPECT_EQ(out, expected);

        // In place, and split in two calls that carry the chain across.
        Bytes inPlace = plain;
        // Half the blocks, rounded down: 5 blocks (40 bytes) split at 16 bytes, and 1 block splits
        // at 0, so the first call encrypts nothing. The second call passes false to continue from
        // where the first left off.
        const size_t split = 8 * (inPlace.size() / 16);
        cryptor.Encrypt(inPlace.data(), inPlace.data(), split, true);
        cryptor.Encrypt(inPlace.data() + split, inPlace.data() + split, inPlace.size() - split, false);
        EXPECT_EQ(inPlace, expected);

        // One decrypt over the whole buffer has to undo both encrypt calls.
        cryptor.Decrypt(inPlace.data(), inPlace.data(), inPlace.size(), true);
        EXPECT_EQ(inPlace, plain);
    }
}

TEST(Blowfish, EcbMatchesOpenSsl)
{
    const LegacyOpenSsl openSsl;
    if (!openSsl.Loaded()) GTEST_SKIP() << "OpenSSL legacy provider (Blowfish) cannot be loaded";
    CipherPtr bfEcb(EVP_CIPHER_fetch(openSsl.Context(), "BF-ECB", nullptr), EVP_CIPHER_free);
    if (!bfEcb) GTEST_SKIP() << "OpenSSL offers no BF-ECB";

    // ECB uses no IV, so an empty one goes to OpenSSL, and 100 whole blocks need no padding.
    std::mt19937 random(0xecb0b1f);
    std::uniform_int_distribution<int32_t> keyLength(8, 56);
    UCryptor cryptor;
    CryptorFactory::Create(CIPHER_BLOWFISH, MODE_ECB, cryptor, EveryCipher());
    for (int round = 0; round < 8; ++round) {
        const Bytes key = RandomBytes(random, static_cast<size_t>(keyLength(random)));
        const Bytes plain = RandomBytes(random, 8 * 100);
        SCOPED_TRACE(testing::Message() << "key length " << key.size());
        ASSERT_EQ(cryptor.SetKey(key.data(), static_cast<int32_t>(key.size()), 8), 0);
        Bytes out(plain.size());
        cryptor.Encrypt(plain.data(), out.data(), plain.size(), true);
        EXPECT_EQ(out, ReverseHalves(OpenSslEncrypt(bfEcb.get(), key, {}, ReverseHalves(plain))));
        cryptor.Decrypt(out.data(), out.data(), out.size(), true);
        EXPECT_EQ(out, plain);
    }
}

}  // namespace
}  // namespace qxv::crypto
