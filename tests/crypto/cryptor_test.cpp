/*
 * Tests UCryptor as built by CryptorFactory. It checks the value thrown for each kind of failure,
 * and that a failed Create leaves the cryptor as it was. It also covers how Encrypt and Decrypt
 * treat zero length, short IVs, the flag that restarts the CBC chain, and in-place buffers.
 * MakeKeyed yields an AES cryptor keyed with sixteen 0x42 bytes. ThrownValue turns a
 * _tagENDECRYPTERROR throw into an integer, so each case compares against a plain number.
 */
#include "crypto/cryptor.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "crypto/cipher_error.h"
#include "crypto/rijndael.h"
#include "tests/support/hex.h"

namespace qxv::crypto {
namespace {

constexpr int32_t kAesOnly[] = {CIPHER_AES};

using qxv::testing::FromHex;
using Bytes = std::vector<uint8_t>;

// Returns nullopt when the action completes; exceptions of any other type are not caught here.
std::optional<int32_t> ThrownValue(const std::function<void()>& action)
{
    try {
        action();
    } catch (_tagENDECRYPTERROR error) {
        return static_cast<int32_t>(error);
    }
    return std::nullopt;
}

// The block length is always 16, matching AES.
UCryptor MakeKeyed(int mode, const Bytes& key = Bytes(16, 0x42))
{
    UCryptor cryptor;
    CryptorFactory::Create(CIPHER_AES, mode, cryptor, EveryCipher());
    cryptor.SetKey(key.data(), static_cast<int32_t>(key.size()), 16);
    return cryptor;
}

TEST(CipherErrors, EachFailureThrowsItsValue)
{
    const Bytes key(32, 1), data(64, 2);
    Bytes out(64);
    // The rows fix the order of checks. A bad cipher id wins over a bad mode, and a bad key length
    // wins over a bad block length. A 20-byte key is refused at this level even though the core
    // accepts it. Data lengths that are not whole 16-byte blocks, and IVs longer than a block, are
    // refused too.
    struct Case {
        const char* what;
        std::function<void()> action;
        int32_t expected;
    };
    // One row a case reads better than one statement a line.
    // clang-format off
    const Case cases[] = {
        {"AES only, Blowfish", [] { UCryptor c; CryptorFactory::Create(CIPHER_BLOWFISH, MODE_CBC, c, kAesOnly); }, 1},
        {"AES only, Camellia", [] { UCryptor c; CryptorFactory::Create(CIPHER_CAMELLIA, MODE_CBC, c, kAesOnly); }, 1},
        {"every cipher, cipher 3", [] { UCryptor c; CryptorFactory::Create(3, MODE_CBC, c, EveryCipher()); }, 1},
        {"bad cipher checked before bad mode", [] { UCryptor c; CryptorFactory::Create(0, 9, c, EveryCipher()); }, 1},
        {"mode 0", [] { UCryptor c; CryptorFactory::Create(CIPHER_AES, 0, c, kAesOnly); }, 2},
        {"mode 3", [] { UCryptor c; CryptorFactory::Create(CIPHER_CAMELLIA, 3, c, EveryCipher()); }, 2},
        {"20-byte key the core would take", [&] { URijndael r; r.SetKey(key.data(), 20, 16); }, 3},
        {"8-byte key", [&] { URijndael r; r.SetKey(key.data(), 8, 16); }, 3},
        {"key length checked before block length", [&] { URijndael r; r.SetKey(key.data(), 20, 32); }, 3},
        {"block length 32", [&] { URijndael r; r.SetKey(key.data(), 16, 32); }, 4},
        {"17 bytes of data", [&] { MakeKeyed(MODE_CBC).Encrypt(data.data(), out.data(), 17, true); }, 4},
        {"15 bytes to decrypt", [&] { MakeKeyed(MODE_ECB).Decrypt(data.data(), out.data(), 15, false); }, 4},
        {"17-byte IV", [&] { MakeKeyed(MODE_CBC).SetIV(data.data(), 17); }, 5},
        {"encrypt before any key", [&] { URijndael r; r.EncryptBlock(data.data(), out.data()); }, 0x100},
        {"decrypt before any key", [&] { URijndael r; r.DecryptBlock(data.data(), out.data()); }, 0x101},
        {"cryptor used before its key", [&] {
             // The cryptor has a cipher and mode but no key, so Encrypt must give the same value
             // as encrypting a bare block before SetKey.
             UCryptor c;
             CryptorFactory::Create(CIPHER_AES, MODE_CBC, c, kAesOnly);
             c.Encrypt(data.data(), out.data(), 16, true);
         }, 0x100},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(ThrownValue(c.action), c.expected) << c.what;
}

TEST(CipherErrors, FailedCreateLeavesTheCryptorAsItWas)
{
    UCryptor cryptor;
    CryptorFactory::Create(CIPHER_AES, MODE_ECB, cryptor, EveryCipher());
    UBlockCipher* before = cryptor.Cipher();
    // Blowfish is admitted by EveryCipher, so this failure comes from mode 7, and the existing
    // cipher must survive it.
    EXPECT_EQ(ThrownValue([&] { CryptorFactory::Create(CIPHER_BLOWFISH, 7, cryptor, EveryCipher()); }), EDE_BAD_MODE);
    EXPECT_EQ(cryptor.Cipher(), before);
    UCryptor fresh;
    // The fresh cryptor is refused on the cipher id and must stay without a cipher or a mode.
    EXPECT_EQ(ThrownValue([&] { CryptorFactory::Create(CIPHER_CAMELLIA, MODE_CBC, fresh, kAesOnly); }), EDE_BAD_CIPHER);
    EXPECT_EQ(fresh.Cipher(), nullptr);
    EXPECT_EQ(fresh.Mode(), nullptr);
}

TEST(Cryptor, ZeroBytesIsANoOp)
{
    UCryptor cryptor = MakeKeyed(MODE_CBC);
    Bytes out(16, 0xAA);
    // Zero bytes returns 0 without touching either buffer, even with a null input.
    EXPECT_EQ(cryptor.Encrypt(nullptr, out.data(), 0, true), 0);
    EXPECT_EQ(out, Bytes(16, 0xAA));
}

// SetKey zeroes the stored IV. An 8-byte IV is padded with zeros to 16 bytes and also becomes the
// chain value. A null IV of length 0 clears it back to zeros.
TEST(Cryptor, IvIsZeroAfterSetKeyAndShortIvsArePadded)
{
    UCryptor cryptor = MakeKeyed(MODE_CBC);
    EXPECT_EQ(Bytes(cryptor.Mode()->StoredIV(), cryptor.Mode()->StoredIV() + 16), Bytes(16, 0));
    const Bytes eight = FromHex("0102030405060708");
    EXPECT_EQ(cryptor.SetIV(eight.data(), 8), 0);
    EXPECT_EQ(Bytes(cryptor.Mode()->StoredIV(), cryptor.Mode()->StoredIV() + 16),
              FromHex("0102030405060708 0000000000000000"));
    EXPECT_EQ(Bytes(cryptor.Mode()->ChainValue(), cryptor.Mode()->ChainValue() + 16),
              FromHex("0102030405060708 0000000000000000"));
    EXPECT_EQ(cryptor.SetIV(nullptr, 0), 0);
    EXPECT_EQ(Bytes(cryptor.Mode()->StoredIV(), cryptor.Mode()->StoredIV() + 16), Bytes(16, 0));
}

TEST(Cryptor, ChainRunsOnAcrossCallsUntilResetFirst)
{
    Bytes plain(64);
    // The values wrap modulo 256, for example 40*7 = 280 becomes 24.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);
    UCryptor cryptor = MakeKeyed(MODE_CBC);
    const Bytes iv = FromHex("f0e0d0c0b0a090807060504030201000");
    cryptor.SetIV(iv.data(), 16);

    Bytes whole(64), pieces(64), restarted(64);
    cryptor.Encrypt(plain.data(), whole.data(), 64, true);
    // Two 32-byte calls, resetting only on the first, must equal one 64-byte call.
    cryptor.Encrypt(plain.data(), pieces.data(), 32, true);
    cryptor.Encrypt(plain.data() + 32, pieces.data() + 32, 32, false);
    EXPECT_EQ(pieces, whole);

    // Resetting on the second call restarts the chain from the IV, so only the first half still
    // matches.
    cryptor.Encrypt(plain.data(), restarted.data(), 32, true);
    cryptor.Encrypt(plain.data() + 32, restarted.data() + 32, 32, true);
    EXPECT_EQ(Bytes(restarted.begin(), restarted.begin() + 32), Bytes(whole.begin(), whole.begin() + 32));
    EXPECT_NE(Bytes(restarted.begin() + 32, restarted.end()), Bytes(whole.begin() + 32, whole.end()));

    // Decryption in pieces of odd block counts, in place, gives the plaintext back.
    Bytes back = whole;
    // The 48 and 16 bytes are three blocks and one block; the second call must pick up the chain
    // left by the first.
    cryptor.Decrypt(back.data(), back.data(), 48, true);
    cryptor.Decrypt(back.data() + 48, back.data() + 48, 16, false);
    EXPECT_EQ(back, plain);
}

TEST(Cryptor, InPlaceEqualsSeparateBuffersForEveryCipherAndMode)
{
    // That is 3224 bytes: a multiple of 8, so Blowfish uses it all.
    Bytes plain(16 * 200 + 8 * 3);  // crosses the decryption pieces; a Blowfish-sized tail
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i ^ (i >> 8));
    const Bytes key(32, 0x5c), iv(16, 0x11);
    for (int cipher : {CIPHER_AES, CIPHER_BLOWFISH, CIPHER_CAMELLIA}) {
        const int32_t blockLength = cipher == CIPHER_BLOWFISH ? 8 : 16;
        // This rounds down to whole blocks: 3224 stays 3224 for 8-byte blocks and becomes 3216 for
        // 16-byte blocks.
        const size_t length = plain.size() / static_cast<size_t>(blockLength) * static_cast<size_t>(blockLength);
        for (int mode : {MODE_ECB, MODE_CBC}) {
            UCryptor cryptor;
            CryptorFactory::Create(cipher, mode, cryptor, EveryCipher());
            // A 32-byte key is among the listed key lengths of all three ciphers.
            cryptor.SetKey(key.data(), 32, blockLength);
            cryptor.SetIV(iv.data(), blockLength);
            Bytes apart(length), inPlace(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(length));
            cryptor.Encrypt(plain.data(), apart.data(), length, true);
            cryptor.Encrypt(inPlace.data(), inPlace.data(), length, true);
            EXPECT_EQ(inPlace, apart) << cipher << "/" << mode;
            cryptor.Decrypt(inPlace.data(), inPlace.data(), length, true);
            // Only the first length bytes of plain are compared, since the tail was never
            // encrypted.
            EXPECT_TRUE(std::equal(inPlace.begin(), inPlace.end(), plain.begin())) << cipher << "/" << mode;
        }
    }
}

}  // namespace
}  // namespace qxv::crypto
