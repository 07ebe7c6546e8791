/*
 * Checks the Camellia block cipher against OpenSSL's Camellia. It covers the key and block lengths
 * SetKey refuses, then CBC and ECB encryption of random keys and data, compared byte for byte with
 * EVP output and decrypted back. RandomBytes draws from fixed-seed generators, so every run sees
 * the same inputs. OpenSslEncrypt is the reference, with padding off so its output is exactly as
 * long as the whole-block input. The CBC test keeps one cryptor across all key sizes, so it also
 * checks that each new key and IV fully replace the previous ones.
 */
#include "crypto/camellia.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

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

// Every key, IV and plaintext comes from the one generator passed in, so the order of calls fixes
// all the test data.
Bytes RandomBytes(std::mt19937& random, size_t count)
{
    // The distribution is over int and narrowed afterwards, because the standard does not allow
    // uniform_int_distribution over a byte-sized type.
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>(byte(random));
    return bytes;
}

// Besides the thrown value, this checks that the cipher still reports the refused lengths after
// the throw, so SetKey records them before it rejects them.
TEST(Camellia, SetKeyRejectsBadLengthsAndKeepsThem)
{
    struct Case {
        int32_t keyLength;
        int32_t blockLength;
        _tagENDECRYPTERROR error;
    };
    // A 20-byte key fails on key length; a valid 16-byte key with 8-byte blocks fails on block
    // length instead.
    const Case cases[] = {
        {20, 16, EDE_BAD_KEY_LENGTH},
        {16, 8, EDE_BAD_LENGTH},
    };
    // The buffer holds 32 bytes, so it is long enough for every key length tried.
    const Bytes key(32, 0xa5);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.keyLength << ", block " << c.blockLength);
        UCamellia cipher;
        try {
            cipher.SetKey(key.data(), c.keyLength, c.blockLength);
            // ADD_FAILURE is non-fatal, so the remaining cases and the length checks below still
            // run.
            ADD_FAILURE() << "no exception";
        } catch (qxv::crypto::_tagENDECRYPTERROR error) {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(cipher.KeyLength(), c.keyLength);
        EXPECT_EQ(cipher.BlockLength(), c.blockLength);
    }
}

// The cipher is fetched by name, for example "CAMELLIA-256-CBC". The output gets one spare block,
// since EVP may write up to a block beyond the input. Any EVP failure returns an empty vector,
// which then fails the comparison in the caller.
Bytes OpenSslEncrypt(const char* name, const Bytes& key, const Bytes& iv, const Bytes& plain)
{
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> type(EVP_CIPHER_fetch(nullptr, name, nullptr),
                                                                 EVP_CIPHER_free);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes out(plain.size() + 16);
    int length = 0;
    int finalLength = 0;
    // An empty IV becomes nullptr, which is what ECB, taking no IV, is given.
    if (!type || !ctx ||
        EVP_EncryptInit_ex(ctx.get(), type.get(), nullptr, key.data(), iv.empty() ? nullptr : iv.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &length, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + length, &finalLength) != 1) {
        ADD_FAILURE() << "OpenSSL refused " << name;
        return {};
    }
    // With padding off and whole blocks, length plus finalLength equals the plaintext size.
    out.resize(static_cast<size_t>(length + finalLength));
    return out;
}

TEST(Camellia, CbcMatchesOpenSsl)
{
    std::mt19937 random(0xca3e111a);
    std::uniform_int_distribution<size_t> blockCount(1, 200);
    // One cryptor throughout: each key, of whatever size, must replace the last.
    UCryptor cryptor;
    // EveryCipher admits every id, so Create cannot refuse Camellia here.
    CryptorFactory::Create(CIPHER_CAMELLIA, MODE_CBC, cryptor, EveryCipher());
    for (int round = 0; round < 8; ++round) {
        for (int32_t keyLength : {16, 24, 32}) {
            SCOPED_TRACE(testing::Message() << "key length " << keyLength << ", round " << round);
            // The bit size is eight times the byte length: 16 bytes gives "CAMELLIA-128-CBC".
            const std::string name = "CAMELLIA-" + std::to_string(8 * keyLength) + "-CBC";
            const Bytes key = RandomBytes(random, static_cast<size_t>(keyLength));
            const Bytes iv = RandomBytes(random, 16);
            const Bytes plain = RandomBytes(random, 16 * blockCount(random));
            const Bytes expected = OpenSslEncrypt(name.c_str(), key, iv, plain);

            ASSERT_EQ(cryptor.SetKey(key.data(), keyLength, 16), 0);
            ASSERT_EQ(cryptor.SetIV(iv.data(), 16), 0);
            Bytes out(plain.size());
            ASSERT_EQ(cryptor.Encrypt(plain.data(), out.data(), plain.size(), true), 0);
            EXPECT_EQ(out, expected);

            // In place, and split in two calls that carry the chain across.
            Bytes inPlace = plain;
            // This rounds half the data down to a block boundary. 5 blocks is 80 bytes, 80/32 = 2,
            // so the split is 32. A single block gives split 0, and the second call then does all
            // the work.
            const size_t split = 16 * (inPlace.size() / 32);
            // Passing true restarts the chain from the IV; false on the next call continues from
            // the last ciphertext block.
            cryptor.Encrypt(inPlace.data(), inPlace.data(), split, true);
            cryptor.Encrypt(inPlace.data() + split, inPlace.data() + split, inPlace.size() - split, false);
            EXPECT_EQ(inPlace, expected);

            cryptor.Decrypt(inPlace.data(), inPlace.data(), inPlace.size(), true);
            EXPECT_EQ(inPlace, plain);
        }
    }
}

TEST(Camellia, EcbMatchesOpenSsl)
{
    std::mt19937 random(0xecbca3e1);
    UCryptor cryptor;
    // ECB takes no IV, so none is set, and OpenSslEncrypt is given an empty one.
    CryptorFactory::Create(CIPHER_CAMELLIA, MODE_ECB, cryptor, EveryCipher());
    for (int32_t keyLength : {16, 24, 32}) {
        SCOPED_TRACE(testing::Message() << "key length " << keyLength);
        const std::string name = "CAMELLIA-" + std::to_string(8 * keyLength) + "-ECB";
        const Bytes key = RandomBytes(random, static_cast<size_t>(keyLength));
        const Bytes plain = RandomBytes(random, 16 * 100);
        ASSERT_EQ(cryptor.SetKey(key.data(), keyLength, 16), 0);
        Bytes out(plain.size());
        cryptor.Encrypt(plain.data(), out.data(), plain.size(), true);
        EXPECT_EQ(out, OpenSslEncrypt(name.c_str(), key, {}, plain));
        cryptor.Decrypt(out.data(), out.data(), out.size(), true);
        EXPECT_EQ(out, plain);
    }
}

}  // namespace
}  // namespace qxv::crypto
