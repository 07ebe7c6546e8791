#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/cryptor.h"
#include "crypto/rijndael.h"
#include "crypto/rijndael_core.h"
#include "tests/support/hex.h"

// Every block cipher against its published vectors, read from one file per
// cipher in tests/crypto/vectors: "[ECB]" or "[CBC]" sets the mode, then
// Key, optional IV, In and Out, hex with blanks allowed; '#' starts a comment.
namespace qxv::crypto {
namespace {

using qxv::testing::FromHex;
using qxv::testing::ToHex;
using Bytes = std::vector<uint8_t>;

struct Vector {
    int line = 0;
    int32_t mode = MODE_ECB;
    Bytes key, iv, in, out;
};

std::vector<Vector> ReadVectors(const std::string& name)
{
    std::ifstream file(std::string(QXV_VECTOR_DIR) + "/" + name);
    EXPECT_TRUE(file.good()) << name;
    std::vector<Vector> vectors;
    Vector current;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        if (line == "[ECB]" || line == "[CBC]") {
            current.mode = line == "[ECB]" ? MODE_ECB : MODE_CBC;
            continue;
        }
        const size_t equals = line.find(" = ");
        if (equals == std::string::npos) {
            ADD_FAILURE() << name << ":" << number << ": not a vector line";
            continue;
        }
        const std::string field = line.substr(0, equals);
        const Bytes value = FromHex(line.substr(equals + 3));
        if (field == "Key") {
            current.key = value;
            current.iv.clear();
            current.line = number;
        } else if (field == "IV") {
            current.iv = value;
        } else if (field == "In") {
            current.in = value;
        } else if (field == "Out") {
            current.out = value;
            vectors.push_back(current);
        } else {
            ADD_FAILURE() << name << ":" << number << ": unknown field " << field;
        }
    }
    return vectors;
}

// Our Blowfish reads each 32-bit half little-endian, as stored containers
// need; published vectors are big-endian halves.
Bytes ReverseHalves(Bytes bytes)
{
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
        std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                     bytes.begin() + static_cast<std::ptrdiff_t>(i + 4));
    return bytes;
}

struct CipherFile {
    const char* file;
    int32_t cipherId;
    int32_t blockLength;
    bool reverseHalves;
};

const CipherFile kCipherFiles[] = {
    {"aes.vec", CIPHER_AES, 16, false},
    {"camellia.vec", CIPHER_CAMELLIA, 16, false},
    {"blowfish.vec", CIPHER_BLOWFISH, 8, true},
};

void RunFile(const CipherFile& cipher)
{
    const std::vector<Vector> vectors = ReadVectors(cipher.file);
    EXPECT_FALSE(vectors.empty()) << cipher.file;
    const auto order = [&](const Bytes& bytes) { return cipher.reverseHalves ? ReverseHalves(bytes) : bytes; };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(::testing::Message() << cipher.file << ":" << v.line);
        UCryptor cryptor;
        CryptorFactory::Create(cipher.cipherId, v.mode, cryptor, EveryCipher());
        ASSERT_EQ(cryptor.SetKey(v.key.data(), static_cast<int32_t>(v.key.size()), cipher.blockLength), 0);
        if (!v.iv.empty()) {
            ASSERT_EQ(cryptor.SetIV(order(v.iv).data(), cipher.blockLength), 0);
        }
        const Bytes in = order(v.in);
        Bytes out(in.size());
        ASSERT_EQ(cryptor.Encrypt(in.data(), out.data(), out.size(), true), 0);
        EXPECT_EQ(ToHex(order(out)), ToHex(v.out));
        // Back again, in place.
        ASSERT_EQ(cryptor.Decrypt(out.data(), out.data(), out.size(), true), 0);
        EXPECT_EQ(out, in);
    }
}

TEST(BlockCipherVectors, EveryCipherMatchesItsPublishedVectors)
{
    for (const CipherFile& cipher : kCipherFiles) RunFile(cipher);
}

// AES has a table path and, where the processor has them, an instruction
// path: the vectors hold for both.
TEST(BlockCipherVectors, AesTablePathMatchesToo)
{
    if (!RijndaelHardwareAvailable()) GTEST_SKIP() << "the table path already ran above";
    SetRijndaelHardwareAllowed(false);
    RunFile(kCipherFiles[0]);
    SetRijndaelHardwareAllowed(true);
}

}  // namespace
}  // namespace qxv::crypto
