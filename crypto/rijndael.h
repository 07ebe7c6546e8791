#pragma once
#include "crypto/block_cipher.h"
#include "crypto/rijndael_core.h"

namespace qxv::crypto {

// AES (Rijndael with a 16-byte block) with 16-, 24- or 32-byte keys. The AES
// instructions are used when the processor has them; the table rounds give
// the same bytes and remain the fallback.
class URijndael : public UBlockCipher {
public:
    URijndael();
    ~URijndael() override;

    int SetKey(const uint8_t* key, int32_t keyLength, int32_t blockLength) override;
    int EncryptBlock(const uint8_t* in, uint8_t* out) override;
    int DecryptBlock(const uint8_t* in, uint8_t* out) override;
    int EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) override;
    int DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) override;
    int EncryptChained(const uint8_t* in, uint8_t* out, size_t blockCount, uint8_t* chain) override;
    int EncryptChainedStreams(std::span<const ChainedStream> streams) override;
    int DecryptChained(const uint8_t* in, uint8_t* out, size_t blockCount, uint8_t* chain) override;

    bool UsesHardware() const { return useHardware_; }

private:
    void CheckEncryptContext() const;
    void CheckDecryptContext() const;

    RijndaelContext encryptContext_;
    RijndaelContext decryptContext_;
    bool useHardware_ = false;
};

// Test and benchmark seam: when false, ciphers keyed afterwards use the table
// rounds even on a processor with AES instructions.
void SetRijndaelHardwareAllowed(bool allowed);

}  // namespace qxv::crypto
