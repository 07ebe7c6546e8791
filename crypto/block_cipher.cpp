#include "crypto/block_cipher.h"

#include <algorithm>
#include <cstring>

namespace qxv::crypto {
namespace {

// dst ^= src, 16 bytes a step: a byte loop here cost as much as the AES-NI rounds.
void XorInto(uint8_t* dst, const uint8_t* src, size_t n)
{
    using Wide = uint64_t __attribute__((vector_size(16)));
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        Wide a, b;
        std::memcpy(&a, dst + i, 16);
        std::memcpy(&b, src + i, 16);
        a ^= b;
        std::memcpy(dst + i, &a, 16);
    }
    for (; i < n; ++i) dst[i] ^= src[i];
}

}  // namespace

int UBlockCipher::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount)
{
    const size_t step = static_cast<size_t>(blockLength_);
    for (size_t i = 0; i < blockCount; ++i) {
        if (int result = EncryptBlock(in + i * step, out + i * step); result != 0) return result;
    }
    return 0;
}

int UBlockCipher::DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount)
{
    const size_t step = static_cast<size_t>(blockLength_);
    for (size_t i = 0; i < blockCount; ++i) {
        if (int result = DecryptBlock(in + i * step, out + i * step); result != 0) return result;
    }
    return 0;
}

int UBlockCipher::EncryptChained(const uint8_t* in, uint8_t* out, size_t blockCount, uint8_t* chain)
{
    const size_t step = static_cast<size_t>(blockLength_);
    for (size_t i = 0; i < blockCount; ++i) {
        for (size_t k = 0; k < step; ++k) chain[k] ^= in[i * step + k];
        if (int result = EncryptBlock(chain, out + i * step); result != 0) return result;
        for (size_t k = 0; k < step; ++k) chain[k] = out[i * step + k];
    }
    return 0;
}

int UBlockCipher::EncryptChainedStreams(std::span<const ChainedStream> streams)
{
    for (const ChainedStream& stream : streams) {
        if (int result = EncryptChained(stream.in, stream.out, stream.blockCount, stream.chain); result != 0)
            return result;
    }
    return 0;
}

int UBlockCipher::DecryptChained(const uint8_t* in, uint8_t* out, size_t blockCount, uint8_t* chain)
{
    // Work in pieces small enough to stay in the first-level cache. Each
    // piece's ciphertext is the next blocks' chain value; when out overlaps
    // in, it is copied aside first, since the output would overwrite it.
    constexpr size_t kPieceBytes = 1024;
    uint8_t cipherText[kPieceBytes];
    const auto blockLength = static_cast<size_t>(blockLength_);
    const size_t blocksPerPiece = kPieceBytes / blockLength;
    const size_t length = blockCount * blockLength;
    const auto inAddress = reinterpret_cast<uintptr_t>(in), outAddress = reinterpret_cast<uintptr_t>(out);
    const bool overlap = inAddress < outAddress + length && outAddress < inAddress + length;
    for (size_t done = 0; done < blockCount;) {
        const size_t blocks = std::min(blocksPerPiece, blockCount - done);
        const size_t bytes = blocks * blockLength;
        const size_t offset = done * blockLength;
        const uint8_t* source = in + offset;
        if (overlap) {
            std::memcpy(cipherText, source, bytes);
            source = cipherText;
        }
        if (int result = DecryptBlocks(source, out + offset, blocks); result != 0) return result;
        XorInto(out + offset, chain, blockLength);
        XorInto(out + offset + blockLength, source, bytes - blockLength);
        std::memcpy(chain, source + bytes - blockLength, blockLength);
        done += blocks;
    }
    return 0;
}

}  // namespace qxv::crypto
