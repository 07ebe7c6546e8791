/*
 * Checks that EncipheringBuffer, fed plaintext in 11-byte pieces and drained into pieces of
 * several sizes, yields the same CBC ciphertext as one whole-buffer encryption, and that CbcStream
 * deciphers that output back piece by piece. KeyedAes gives every run an identically keyed
 * cryptor, and Sample gives reproducible plaintext.
 */
#include "windows_formats/enciphered_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/cbc_stream.h"

namespace qxv::container {
namespace {

using Bytes = std::vector<uint8_t>;

crypto::UCryptor KeyedAes()
{
    crypto::UCryptor cryptor;
    crypto::CryptorFactory::Create(crypto::CIPHER_AES, crypto::MODE_CBC, cryptor, crypto::EveryCipher());
    const Bytes key(16, 0x5A);
    cryptor.SetKey(key.data(), 16, 16);
    return cryptor;
}

Bytes Sample(size_t length)
{
    Bytes bytes(length);
    // For i below 1000 the second term is 0, so the bytes cycle through 0..12; for example, i = 2
    // gives 14 % 13 = 1.
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>((i * 7) % 13 + (i / 1000));
    return bytes;
}

TEST(StreamStages, CbcChainRunsOnAcrossPiecesCutOnAnyBlock)
{
    // 16 * 37 + 5 = 597 bytes, so the last block is partial. The expected ciphertext pads it with
    // zeros to 608 = 16 * 38 bytes, so Finish must do the same.
    const Bytes plain = Sample(16 * 37 + 5);
    crypto::UCryptor whole = KeyedAes();
    Bytes expected = plain;
    expected.resize(16 * 38, 0);
    whole.Encrypt(expected.data(), expected.data(), expected.size(), true);

    // The chunk sizes 16, 48, 592 and 1024 cover one block, a few blocks, exactly the whole blocks
    // before the tail, and more than the whole input.
    for (size_t chunk : {16u, 48u, 16u * 37, 16u * 64}) {
        // A fresh cryptor for each run, so every run starts from the same state as the
        // whole-buffer encryption.
        crypto::UCryptor cryptor = KeyedAes();
        Bytes out;
        EncipheringBuffer buffer(cryptor, chunk, [&](std::span<const uint8_t> piece) {
            EXPECT_EQ(piece.size() % 16, 0u);
            out.insert(out.end(), piece.begin(), piece.end());
        });
        for (size_t at = 0; at < plain.size(); at += 11) {
            const auto end = plain.begin() + static_cast<std::ptrdiff_t>(std::min(at + 11, plain.size()));
            buffer.Pending().insert(buffer.Pending().end(), plain.begin() + static_cast<std::ptrdiff_t>(at), end);
            buffer.Drain();
        }
        buffer.Finish();
        EXPECT_EQ(out, expected) << "chunk " << chunk;

        // And back through the reading side, in pieces of the same size.
        crypto::UCryptor reverse = KeyedAes();
        crypto::CbcStream stream(reverse);
        for (size_t at = 0; at < out.size(); at += chunk)
            stream.Decipher(std::span(out).subspan(at, std::min(chunk, out.size() - at)));
        // Only the first 597 bytes are compared, so the zero padding deciphered in place at the
        // end is not checked.
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin())) << "chunk " << chunk;
    }
}

}  // namespace
}  // namespace qxv::container
