/*
 * Tests UMD5 against the RFC 1321 vectors and libcrypto. It hashes inputs whole and in pieces, at
 * lengths around the 64-byte block and its padding edges, and at long lengths in uneven pieces. It
 * also checks that GetDigest refuses a short buffer and that Init starts over. Md5Hex drives
 * Update for each piece, then Final, then GetDigest; ReferenceMd5Hex uses EVP's one-shot digest.
 */
#include "crypto/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <random>
#include <string>

#include "tests/support/hex.h"

namespace qxv::crypto {
namespace {

using qxv::testing::ToHex;

// Cuts must be ascending and no larger than the data size. Each Update covers the bytes from the
// previous cut to this one, then a last call covers the rest; a cut of 0 gives an empty first
// piece.
std::string Md5Hex(const std::string& data, const std::vector<size_t>& cuts = {})
{
    UMD5 md5;
    size_t start = 0;
    for (size_t cut : cuts) {
        md5.Update(data.data() + start, cut - start);
        start = cut;
    }
    md5.Update(data.data() + start, data.size() - start);
    md5.Final();
    std::vector<uint8_t> digest(16);
    EXPECT_TRUE(md5.GetDigest(digest.data(), digest.size()));
    return ToHex(digest);
}

std::string ReferenceMd5Hex(const std::string& data)
{
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    return ToHex(std::vector<uint8_t>(digest, digest + length));
}

// RFC 1321 appendix A.5.
const std::pair<const char*, const char*> kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321SuiteWholeAndSplitAtEveryBoundary)
{
    for (const auto& [input, digest] : kRfc1321) {
        const std::string text = input;
        EXPECT_EQ(Md5Hex(text), digest) << '"' << text << '"';
        // Every single cut from 0 to the full length, so empty first and last pieces are included.
        for (size_t cut = 0; cut <= text.size(); ++cut) EXPECT_EQ(Md5Hex(text, {cut}), digest) << cut;
        if (text.size() >= 3) {
            // Three cuts produce one-byte pieces at both ends and one long middle piece.
            EXPECT_EQ(Md5Hex(text, {1, 2, text.size() - 1}), digest);
        }
    }
}

TEST(Md5, PaddingBoundariesAndLongInputsMatchLibcrypto)
{
    std::mt19937 random(1321);
    // 55 bytes is the longest input whose padding fits one block (55 + 1 + 8 = 64); 56 needs a
    // second block. 119 and 120 mark the same edge one block later, and 1 << 20 is one MiB.
    for (size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 65535u, 65536u, 65537u, 1u << 20}) {
        std::string data(length, '\0');
        for (auto& c : data) c = static_cast<char>(random());
        const std::string expected = ReferenceMd5Hex(data);
        EXPECT_EQ(Md5Hex(data), expected) << length;
        // Uneven pieces, some longer than a 16-bit count could hold.
        std::vector<size_t> cuts;
        // The first cut falls at 0 to 69 and each step is 1 to 100000 bytes, so some pieces exceed
        // 65535.
        for (size_t at = random() % 70; at < length; at += 1 + random() % 100000) cuts.push_back(at);
        EXPECT_EQ(Md5Hex(data, cuts), expected) << length;
    }
}

TEST(Md5, DigestNeedsSixteenBytesAndInitStartsOver)
{
    UMD5 md5;
    md5.Update("abc", 3);
    md5.Final();
    uint8_t small[15] = {};
    // Fifteen bytes is one short of a digest, so GetDigest returns false and, as the count below
    // checks, leaves the buffer all zero.
    EXPECT_FALSE(md5.GetDigest(small, sizeof small));
    EXPECT_EQ(std::count(std::begin(small), std::end(small), 0), 15);
    // After Init, Final alone must give the digest of the empty string.
    md5.Init();
    md5.Final();
    EXPECT_EQ(ToHex(std::vector<uint8_t>(md5.Digest(), md5.Digest() + 16)), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
}  // namespace qxv::crypto
