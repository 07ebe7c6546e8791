/*
 * Tests data-key wrapping and the key derivations around it. It checks wrap and unwrap round trips
 * for each table combination, and the wrapped layout (key, its MD5, zero fill, encrypted with AES
 * in ECB under the user key). Malformed blocks and unusable keys must be refused. It also covers
 * random data keys, password keys as MD5 of UTF-16LE text, hex user-key parsing, and the machine
 * key digested from identity fields. ReferenceMd5 uses libcrypto's one-shot EVP digest as the
 * independent check.
 */
#include "crypto/key_wrap.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <set>

#include "crypto/cipher_error.h"
#include "crypto/cryptor.h"
#include "tests/support/hex.h"
#include "tests/support/openssl_reference.h"

namespace qxv::crypto {
namespace {

using qxv::testing::FromHex;
using qxv::testing::ToHex;

Bytes ReferenceMd5(const Bytes& data)
{
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    return Bytes(digest, digest + length);
}

// Every cipher of the table at each of its key lengths, in CBC.
std::vector<CipherParameters> EveryAcceptedCombination()
{
    // One entry per listed key length of each row, always in CBC mode, whatever modes the cipher
    // otherwise allows.
    std::vector<CipherParameters> all;
    for (const CipherDescription& cipher : CipherTable())
        for (const int32_t keyLength : cipher.keyLengths)
            all.push_back({static_cast<uint32_t>(keyLength), static_cast<uint32_t>(cipher.blockLength),
                           static_cast<uint32_t>(cipher.id), MODE_CBC});
    return all;
}

TEST(KeyWrap, RoundTripsForEveryAcceptedCombinationAndRefusesOtherKeys)
{
    const SecretBytes wrapping = PasswordKey(u"correct horse");
    // The passwords differ only in the last letter, so the digests differ while the text is nearly
    // the same.
    const SecretBytes wrong = PasswordKey(u"correct horsf");
    for (const auto& p : EveryAcceptedCombination()) {
        // An empty dataKey makes WrapDataKey generate a fresh key of the requested length.
        SecretBytes dataKey;
        const Bytes block = WrapDataKey(wrapping, p, dataKey);
        ASSERT_EQ(dataKey.size(), p.keyLength);
        // Key plus a 16-byte digest, rounded up to whole blocks: 16+16 = 32, 32+16 = 48, 56+16 =
        // 72 rounds to 80.
        EXPECT_EQ(block.size(), (p.keyLength + 16 + 15) / 16 * 16);  // 32, 48 or 80
        SecretBytes recovered;
        EXPECT_TRUE(UnwrapDataKey(wrapping, p, block, recovered));
        EXPECT_EQ(recovered, dataKey);
        // Starting non-empty shows that a failed unwrap clears the output.
        SecretBytes refused(Bytes{1, 2, 3});
        EXPECT_FALSE(UnwrapDataKey(wrong, p, block, refused));
        EXPECT_TRUE(refused.empty());
    }
}

TEST(KeyWrap, LayoutIsKeyDigestAndZerosUnderAesEcb)
{
    // A 32-byte user key is used, since the check below decrypts with AES-256 in ECB.
    const Bytes userKey = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    for (uint32_t keyLength : {16u, 32u, 56u}) {
        Bytes given(keyLength);
        for (uint32_t i = 0; i < keyLength; ++i) given[i] = static_cast<uint8_t>(200 + i);
        SecretBytes dataKey(given);
        // The parameters name Blowfish, yet the block must decrypt under AES-ECB, so the wrapping
        // cipher does not follow the data cipher.
        const Bytes block = WrapDataKey(userKey, {keyLength, 8, CIPHER_BLOWFISH, MODE_CBC}, dataKey);
        // A non-empty dataKey is wrapped as given rather than replaced.
        EXPECT_EQ(ToHex(dataKey), ToHex(given));
        Bytes expected = given;
        const Bytes digest = ReferenceMd5(given);
        expected.insert(expected.end(), digest.begin(), digest.end());
        // After key and digest, the rest of the block is zero.
        expected.resize(block.size(), 0);
        EXPECT_EQ(qxv::testing::EvpCrypt(EVP_aes_256_ecb(), false, userKey, {}, block), expected) << keyLength;
    }
}

TEST(KeyWrap, MalformedBlocksAndUnusableKeys)
{
    const Bytes wrapping(16, 7);
    // Default parameters are AES-128-CBC, so the data key is 16 bytes.
    const CipherParameters aes128;
    SecretBytes dataKey;
    // Forty bytes is not a multiple of 16; 16 bytes cannot hold 16 of key plus 16 of digest.
    EXPECT_FALSE(UnwrapDataKey(wrapping, aes128, Bytes(40, 1), dataKey));  // not whole blocks
    EXPECT_FALSE(UnwrapDataKey(wrapping, aes128, Bytes(16, 1), dataKey));  // no room for key and digest
    EXPECT_FALSE(UnwrapDataKey(wrapping, aes128, Bytes{}, dataKey));
    EXPECT_FALSE(UnwrapDataKey(Bytes(10, 1), aes128, Bytes(32, 1), dataKey));  // bad key: false, not a throw
    // A 32-byte data key in a 32-byte block (as a record with lying parameters would have).
    EXPECT_FALSE(UnwrapDataKey(wrapping, {32, 16, CIPHER_AES, MODE_CBC}, Bytes(32, 1), dataKey));

    SecretBytes key;
    try {
        // The same unusable 10-byte key that makes unwrap return false makes wrap throw.
        WrapDataKey(Bytes(10, 1), aes128, key);
        ADD_FAILURE() << "a 10-byte user key must not wrap";
    } catch (_tagENDECRYPTERROR error) {
        EXPECT_EQ(error, EDE_BAD_KEY_LENGTH);
    }
}

TEST(DataKeys, NeverHoldFFAndNeverRepeat)
{
    std::set<Bytes> seen;
    // Counts how often each byte value appears across all generated keys.
    size_t total[256] = {};
    for (int i = 0; i < 2000; ++i) {
        const SecretBytes key = GenerateDataKey(56);
        ASSERT_EQ(key.size(), 56u);
        for (uint8_t b : key) ++total[b];
        // insert returns false in .second on a repeat, so any duplicate key fails.
        EXPECT_TRUE(seen.insert(Bytes(key.begin(), key.end())).second);
    }
    EXPECT_EQ(total[0xFF], 0u);
    // Every other value turns up: the range is 0..254, not something narrower.
    EXPECT_EQ(std::count(std::begin(total), std::begin(total) + 255, 0u), 0);
}

TEST(PasswordKey, IsMd5OfUtf16LeCodeUnits)
{
    struct Case {
        std::u16string password;
        const char* utf16le;
    };
    // Each row gives the expected UTF-16LE bytes in hex; 'a' is 0x0061, stored low byte first as
    // "6100".
    const Case cases[] = {
        {u"abc", "610062006300"},
        {u"ABC", "410042004300"},
        {u"パスワード", "d130b930ef30fc30c930"},
        {u"\U0001F511", "3dd811dd"},  // a surrogate pair stays two code units
    };
    for (const auto& c : cases) {
        const SecretBytes key = PasswordKey(c.password);
        EXPECT_EQ(ToHex(key), ToHex(ReferenceMd5(FromHex(c.utf16le)))) << c.utf16le;
    }
    EXPECT_NE(PasswordKey(u"abc"), PasswordKey(u"ABC"));
    // The byte-string variant digests its bytes directly, matching the RFC 1321 value for "abc".
    EXPECT_EQ(ToHex(PasswordKeyFromBytes("abc")), "9098b617171e5464c43a69093fed6963");
}

TEST(UserKey, ParsesHexPairsAndRefusesAnythingElse)
{
    struct Case {
        std::u16string text;
        std::optional<const char*> bytes;
    };
    // An empty string parses to an empty key, not a failure. One odd trailing digit is dropped, so
    // "abc" yields "ab" and "a" yields nothing. Any non-hex character anywhere refuses the whole
    // text, even one in the dropped odd position as in "12-".
    const Case cases[] = {
        {u"", ""},
        {u"00ff", "00ff"},
        {u"0123456789ABCDEFabcdef", "0123456789abcdefabcdef"},
        {u"abc", "ab"},  // odd trailing digit ignored
        {u"a", ""},
        {u"0g", std::nullopt},
        {u"00 11", std::nullopt},
        {u"0x11", std::nullopt},
        {u"ａｂ", std::nullopt},  // full-width letters are not hex digits
        {u"12-", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseUserKey(std::u16string_view(c.text));
        // ASSERT stops the loop before a missing value could be dereferenced below.
        ASSERT_EQ(parsed.has_value(), c.bytes.has_value());
        if (parsed) {
            EXPECT_EQ(ToHex(*parsed), *c.bytes);
        }
    }
    // The narrow string_view form parses the same way; ToHex shows the result in lower case.
    EXPECT_EQ(ToHex(*ParseUserKey(std::string_view("C0FFEE"))), "c0ffee");
}

TEST(MachineUserKey, DigestsTheIdentityInItsFixedOrderAndForms)
{
    platform::MachineIdentity identity;
    identity.platformId = 2;
    identity.majorVersion = 6;
    identity.minorVersion = 1;
    identity.productId = "0123456789abcdef";
    identity.volumeSerial = 0xA1B2C3D4;
    identity.userSid = "S-1-22-1-1000";
    identity.adapterAddresses = {{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}, {0xf0, 0x01, 0x02, 0x03, 0x04, 0xff}};

    std::string expected;
    // Platform id, major and minor version, each as a 32-bit little-endian integer.
    expected += std::string("\x02\0\0\0\x06\0\0\0\x01\0\0\0", 12);
    expected += "0123456789abcdef";
    // The volume serial 0xA1B2C3D4, little-endian.
    expected += "\xD4\xC3\xB2\xA1";
    expected += "S-1-22-1-1000";
    // Per byte: 0x52+0xf0 = 0x142 gives 42, 0x54+0x01 gives 55, 0x56+0xff = 0x155 gives 55.
    expected += "42 55 02 15 38 55";  // the two addresses summed byte by byte, modulo 256
    EXPECT_EQ(ToHex(MachineUserKey(identity)), ToHex(ReferenceMd5(Bytes(expected.begin(), expected.end()))));

    identity.adapterAddresses.clear();
    // Six hex pairs plus five spaces make 17 characters.
    expected.resize(expected.size() - 17);  // no adapter: no text at all
    EXPECT_EQ(ToHex(MachineUserKey(identity)), ToHex(ReferenceMd5(Bytes(expected.begin(), expected.end()))));

    // The form without an argument reads this machine and must give the same key on each call.
    EXPECT_EQ(MachineUserKey(), MachineUserKey());
}

}  // namespace
}  // namespace qxv::crypto
