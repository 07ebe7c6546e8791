#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace qxv::crypto {

// One CBC stream to encipher: blockCount blocks from in to out (the same
// buffer or apart), chained from chain, which ends as the last block.
struct ChainedStream {
    const uint8_t* in = nullptr;
    uint8_t* out = nullptr;
    size_t blockCount = 0;
    uint8_t* chain = nullptr;
};

// A keyed block cipher. The single-block operations are the contract every
// cipher keeps; the multi-block ones exist so a cipher that can work on several
// independent blocks at once (AES-NI) is not held to one block per call.
class UBlockCipher {
public:
    virtual ~UBlockCipher() = default;

    // Returns 0 or throws _tagENDECRYPTERROR.
    virtual int SetKey(const uint8_t* key, int32_t keyLength, int32_t blockLength) = 0;
    virtual int EncryptBlock(const uint8_t* in, uint8_t* out) = 0;
    virtual int DecryptBlock(const uint8_t* in, uint8_t* out) = 0;

    // Independent blocks (ECB, and the block step of CBC decryption). In and
    // out are either the same buffer or do not overlap.
    virtual int EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount);
    virtual int DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount);
    // CBC encryption: each plaintext block is XORed into `chain`, enciphered
    // into the output and becomes the new chain value. Stops at the first
    // non-zero block result.
    virtual int EncryptChained(const uint8_t* in, uint8_t* out, size_t blockCount, uint8_t* chain);
    // Several independent streams, each as EncryptChained. One stream's
    // blocks must wait for each other; a cipher that can work on blocks of
    // several streams at once (AES-NI) does.
    virtual int EncryptChainedStreams(std::span<const ChainedStream> streams);
    // CBC decryption: each block is deciphered and XORed with the ciphertext
    // before it (`chain` for the first); `chain` ends as the last ciphertext
    // block. In and out may overlap.
    virtual int DecryptChained(const uint8_t* in, uint8_t* out, size_t blockCount, uint8_t* chain);

    int32_t BlockLength() const { return blockLength_; }
    int32_t KeyLength() const { return keyLength_; }

protected:
    int32_t blockLength_ = 0;
    int32_t keyLength_ = 0;
};

// The widest block any cipher here uses; buffers on the stack are sized by it.
inline constexpr size_t kMaxBlockLength = 16;

}  // namespace qxv::crypto
