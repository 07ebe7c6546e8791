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

Bytes FromHex(const std::string& hex)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Standard Blowfish reads each half big-endian, we read it little-endian.
Bytes ReverseHalves(Bytes bytes)
{
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) std::reverse(bytes.begin() + i, bytes.begin() + i + 4);
    return bytes;
}

Bytes RandomBytes(std::mt19937& random, size_t count)
{
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>(byte(random));
    return bytes;
}

struct KnownAnswer {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Eric Young's published ECB set, in the standard byte order (the published
// list repeats the all-zero row; it appears once here).
const KnownAnswer kEcbSet[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

TEST(Blowfish, PublishedEcbSetWithHalvesByteReversed)
{
    UBlowfish cipher;
    for (const auto& row : kEcbSet) {
        SCOPED_TRACE(row.key + std::string(" / ") + row.plain);
        const Bytes key = FromHex(row.key);
        const Bytes plain = ReverseHalves(FromHex(row.plain));
        const Bytes expected = ReverseHalves(FromHex(row.cipher));
        ASSERT_EQ(cipher.SetKey(key.data(), 8, 8), 0);
        Bytes out(8);
        EXPECT_EQ(cipher.EncryptBlock(plain.data(), out.data()), 0);
        EXPECT_EQ(out, expected);
        EXPECT_EQ(cipher.DecryptBlock(out.data(), out.data()), 0);
        EXPECT_EQ(out, plain);
    }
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
    LegacyOpenSsl()
        : context_(OSSL_LIB_CTX_new()),
          legacy_(context_ ? OSSL_PROVIDER_load(context_, "legacy") : nullptr),
          default_(context_ ? OSSL_PROVIDER_load(context_, "default") : nullptr)
    {
    }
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
    CryptorFactory::Create(CIPHER_BLOWFISH, MODE_CBC, cryptor, kEveryCipher);
    for (int32_t keyLength = 8; keyLength <= 56; ++keyLength) {
        SCOPED_TRACE(testing::Message() << "key length " << keyLength);
        const Bytes key = RandomBytes(random, static_cast<size_t>(keyLength));
        const Bytes iv = RandomBytes(random, 8);
        const Bytes plain = RandomBytes(random, 8 * blockCount(random));
        const Bytes expected = ReverseHalves(OpenSslEncrypt(bfCbc.get(), key, ReverseHalves(iv), ReverseHalves(plain)));

        ASSERT_EQ(cryptor.SetKey(key.data(), keyLength, 8), 0);
        ASSERT_EQ(cryptor.SetIV(iv.data(), 8), 0);
        Bytes out(plain.size());
        ASSERT_EQ(cryptor.Encrypt(plain.data(), out.data(), plain.size(), true), 0);
        EXPECT_EQ(out, expected);

        // In place, and split in two calls that carry the chain across.
        Bytes inPlace = plain;
        const size_t split = 8 * (inPlace.size() / 16);
        cryptor.Encrypt(inPlace.data(), inPlace.data(), split, true);
        cryptor.Encrypt(inPlace.data() + split, inPlace.data() + split, inPlace.size() - split, false);
        EXPECT_EQ(inPlace, expected);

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

    std::mt19937 random(0xecb0b1f);
    std::uniform_int_distribution<int32_t> keyLength(8, 56);
    UCryptor cryptor;
    CryptorFactory::Create(CIPHER_BLOWFISH, MODE_ECB, cryptor, kEveryCipher);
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
