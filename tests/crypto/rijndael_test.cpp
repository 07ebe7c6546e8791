#include "crypto/rijndael.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "crypto/cipher_error.h"
#include "crypto/cryptor.h"
#include "crypto/rijndael_core.h"
#include "tests/support/hex.h"
#include "tests/support/openssl_reference.h"

namespace qxv::crypto {
namespace {

constexpr int32_t kAesOnly[] = {CIPHER_AES};

using qxv::testing::FromHex;
using qxv::testing::ToHex;
using Bytes = std::vector<uint8_t>;

// Runs each test once on the table rounds and, where the processor has them,
// once on the AES instructions; both must give the same bytes.
enum class Path { Table, Hardware };

class RijndaelPaths : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override
    {
        if (GetParam() == Path::Hardware && !RijndaelHardwareAvailable())
            GTEST_SKIP() << "no AES instructions on this processor";
        SetRijndaelHardwareAllowed(GetParam() == Path::Hardware);
    }
    void TearDown() override { SetRijndaelHardwareAllowed(true); }

    void ExpectPath(const URijndael& cipher) const { EXPECT_EQ(cipher.UsesHardware(), GetParam() == Path::Hardware); }
};

Bytes RandomBytes(std::mt19937& random, size_t n)
{
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(random());
    return b;
}

INSTANTIATE_TEST_SUITE_P(BothPaths, RijndaelPaths, ::testing::Values(Path::Table, Path::Hardware),
                         [](const auto& test) { return test.param == Path::Table ? "Table" : "Hardware"; });

// Random keys, IVs and lengths against libcrypto, in both modes and both
// directions, long enough to cross the multi-block pieces and the 8-lane path.
TEST_P(RijndaelPaths, MatchesLibcryptoOnRandomInputs)
{
    std::mt19937 random(20261212);
    const auto randomBytes = [&](size_t n) { return RandomBytes(random, n); };
    for (int keyLength : {16, 24, 32}) {
        const EVP_CIPHER* ecb = keyLength == 16   ? EVP_aes_128_ecb()
                                : keyLength == 24 ? EVP_aes_192_ecb()
                                                  : EVP_aes_256_ecb();
        const EVP_CIPHER* cbc = keyLength == 16   ? EVP_aes_128_cbc()
                                : keyLength == 24 ? EVP_aes_192_cbc()
                                                  : EVP_aes_256_cbc();
        for (int trial = 0; trial < 12; ++trial) {
            const Bytes key = randomBytes(static_cast<size_t>(keyLength)), iv = randomBytes(16);
            const Bytes plain = randomBytes(16 * (random() % 300 + 1));
            for (int mode : {MODE_ECB, MODE_CBC}) {
                UCryptor cryptor;
                CryptorFactory::Create(CIPHER_AES, mode, cryptor, kAesOnly);
                cryptor.SetKey(key.data(), keyLength, 16);
                cryptor.SetIV(iv.data(), 16);
                Bytes ours(plain.size());
                cryptor.Encrypt(plain.data(), ours.data(), ours.size(), true);
                const Bytes theirs = qxv::testing::EvpCrypt(mode == MODE_ECB ? ecb : cbc, true, key,
                                                            mode == MODE_ECB ? Bytes{} : iv, plain);
                ASSERT_EQ(ours, theirs) << "key " << keyLength << " mode " << mode << " length " << plain.size();
                // Decrypted in two calls split at any block, in place: the chain
                // must run on across the calls and past the parallel lanes.
                Bytes back = theirs;
                const size_t split = 16 * (random() % (back.size() / 16 + 1));
                cryptor.Decrypt(back.data(), back.data(), split, true);
                cryptor.Decrypt(back.data() + split, back.data() + split, back.size() - split, false);
                ASSERT_EQ(back, plain) << "key " << keyLength << " mode " << mode << " split " << split;
            }
        }
    }
}

// Many CBC streams at once, of lengths that end in every order (none, one
// block, long ones), fewer and more than the lanes, in place and apart: each
// comes out as libcrypto enciphers it alone, and its chain ends as its last block.
TEST_P(RijndaelPaths, EnciphersManyStreamsAtOnceEachAsAlone)
{
    std::mt19937 random(20261213);
    const auto randomBytes = [&](size_t n) { return RandomBytes(random, n); };
    for (const size_t count : {1u, 3u, 4u, 5u, 9u, 40u}) {
        for (const bool inPlace : {true, false}) {
            SCOPED_TRACE(std::to_string(count) + (inPlace ? " streams in place" : " streams apart"));
            const Bytes key = randomBytes(32);
            UCryptor cryptor;
            CryptorFactory::Create(CIPHER_AES, MODE_CBC, cryptor, kAesOnly);
            cryptor.SetKey(key.data(), 32, 16);
            ExpectPath(*dynamic_cast<URijndael*>(cryptor.Cipher()));
            std::vector<Bytes> plains, outs, chains, ivs;
            for (size_t i = 0; i < count; ++i) {
                const size_t blocks = i % 5 == 2 ? 0 : i % 7 == 1 ? 1 : random() % 200 + 1;
                plains.push_back(randomBytes(16 * blocks));
                ivs.push_back(randomBytes(16));
            }
            outs = plains;
            chains = ivs;
            std::vector<ChainedStream> streams;
            for (size_t i = 0; i < count; ++i) {
                if (!inPlace) outs[i].assign(plains[i].size(), 0);
                streams.push_back({inPlace ? outs[i].data() : plains[i].data(), outs[i].data(), plains[i].size() / 16,
                                   chains[i].data()});
            }
            ASSERT_EQ(cryptor.Cipher()->EncryptChainedStreams(streams), 0);
            for (size_t i = 0; i < count; ++i) {
                SCOPED_TRACE(i);
                const Bytes theirs = qxv::testing::EvpCrypt(EVP_aes_256_cbc(), true, key, ivs[i], plains[i]);
                EXPECT_EQ(outs[i], theirs);
                EXPECT_EQ(chains[i], theirs.empty() ? ivs[i] : Bytes(theirs.end() - 16, theirs.end()));
            }
        }
    }
}

// CBC decryption into a buffer shifted against the input: the fused loops
// must not be used where writing a block would overwrite unread ciphertext.
TEST_P(RijndaelPaths, DecryptsIntoAnOverlappingShiftedBuffer)
{
    const Bytes key = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
    Bytes plain(16 * 40);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 1);
    const Bytes cipherText = qxv::testing::EvpCrypt(EVP_aes_256_cbc(), true, key, iv, plain);
    for (const std::ptrdiff_t shift : {-16, -5, 5, 16, 100}) {
        UCryptor cryptor;
        CryptorFactory::Create(CIPHER_AES, MODE_CBC, cryptor, kAesOnly);
        cryptor.SetKey(key.data(), 32, 16);
        cryptor.SetIV(iv.data(), 16);
        ExpectPath(*dynamic_cast<URijndael*>(cryptor.Cipher()));
        Bytes buffer(cipherText.size() + 200);
        uint8_t* in = buffer.data() + 100;
        std::copy(cipherText.begin(), cipherText.end(), in);
        cryptor.Decrypt(in, in + shift, cipherText.size(), true);
        EXPECT_EQ(Bytes(in + shift, in + shift + static_cast<std::ptrdiff_t>(plain.size())), plain) << shift;
    }
}

TEST(RijndaelCore, KeysTheIntermediateLengthsAndRefusesTheWrongDirection)
{
    const Bytes key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    for (uint32_t length : {16u, 20u, 24u, 28u, 32u, 35u}) {
        RijndaelContext enc, dec;
        ASSERT_EQ(RijndaelSetEncryptKey(key.data(), length, &enc), 1) << length;
        ASSERT_EQ(RijndaelSetDecryptKey(key.data(), length, &dec), 1) << length;
        EXPECT_EQ(enc.rounds, (length & ~3u) / 4 + 6);
        EXPECT_EQ(enc.blockAndDirection, 17u);
        EXPECT_EQ(dec.blockAndDirection, 18u);
        uint8_t block[16] = {1, 2, 3}, original[16] = {1, 2, 3}, out[16] = {};
        EXPECT_EQ(RijndaelDecryptBlock(block, out, &enc), 0);  // refused: encryption-only schedule
        EXPECT_EQ(RijndaelEncryptBlock(block, out, &dec), 0);
        ASSERT_EQ(RijndaelEncryptBlock(block, block, &enc), 1);
        ASSERT_EQ(RijndaelDecryptBlock(block, block, &dec), 1);
        EXPECT_EQ(Bytes(block, block + 16), Bytes(original, original + 16)) << length;
        // The fused CBC loop, in place, against the chain built from single blocks.
        Bytes chained(48), expected(48);
        for (size_t i = 0; i < chained.size(); ++i) chained[i] = static_cast<uint8_t>(i * 37 + length);
        uint8_t chain[16] = {9, 8, 7}, previous[16] = {9, 8, 7};
        for (size_t b = 0; b < 3; ++b) {
            for (size_t k = 0; k < 16; ++k) previous[k] ^= chained[16 * b + k];
            RijndaelEncryptBlock(previous, previous, &enc);
            std::copy_n(previous, 16, expected.begin() + static_cast<std::ptrdiff_t>(16 * b));
        }
        EXPECT_EQ(RijndaelEncryptChained(chained.data(), chained.data(), 3, chain, &dec), 0);
        ASSERT_EQ(RijndaelEncryptChained(chained.data(), chained.data(), 3, chain, &enc), 1);
        EXPECT_EQ(chained, expected) << length;
        EXPECT_EQ(Bytes(chain, chain + 16), Bytes(previous, previous + 16)) << length;
        // And its decrypting twin, in place, back to the plaintext; the chain ends as the last ciphertext block.
        uint8_t decryptChain[16] = {9, 8, 7};
        EXPECT_EQ(RijndaelDecryptChained(chained.data(), chained.data(), 3, decryptChain, &enc), 0);
        ASSERT_EQ(RijndaelDecryptChained(chained.data(), chained.data(), 3, decryptChain, &dec), 1);
        for (size_t i = 0; i < chained.size(); ++i) EXPECT_EQ(chained[i], static_cast<uint8_t>(i * 37 + length));
        EXPECT_EQ(Bytes(decryptChain, decryptChain + 16), Bytes(previous, previous + 16)) << length;
        if (RijndaelHardwareAvailable()) {
            // The AES instructions run the intermediate lengths over the same schedule.
            uint8_t table[16], hardware[16];
            RijndaelEncryptBlock(original, table, &enc);
            RijndaelHardwareEncryptBlocks(enc, original, hardware, 1);
            EXPECT_EQ(ToHex(Bytes(table, table + 16)), ToHex(Bytes(hardware, hardware + 16))) << length;
            RijndaelHardwareDecryptBlocks(dec, hardware, hardware, 1);
            EXPECT_EQ(Bytes(hardware, hardware + 16), Bytes(original, original + 16)) << length;
        }
    }
    RijndaelContext context;
    for (uint32_t length : {0u, 12u, 15u, 36u, 64u}) EXPECT_EQ(RijndaelSetEncryptKey(key.data(), length, &context), 0);
}

}  // namespace
}  // namespace qxv::crypto
