#include "crypto/rijndael.h"

#include <atomic>
#include <cstring>

#include "crypto/cipher_error.h"
#include "crypto/secure_wipe.h"

namespace qxv::crypto {
namespace {
std::atomic<bool> hardwareAllowed{true};
}

void SetRijndaelHardwareAllowed(bool allowed) { hardwareAllowed = allowed; }

URijndael::URijndael()
{
    std::memset(&encryptContext_, 0, sizeof encryptContext_);
    std::memset(&decryptContext_, 0, sizeof decryptContext_);
}

URijndael::~URijndael()
{
    // Key material should not outlive the object in freed memory.
    SecureWipe(&encryptContext_, sizeof encryptContext_);
    SecureWipe(&decryptContext_, sizeof decryptContext_);
}

int URijndael::SetKey(const uint8_t* key, int32_t keyLength, int32_t blockLength)
{
    blockLength_ = blockLength;
    keyLength_ = keyLength;
    std::memset(&encryptContext_, 0, sizeof encryptContext_);
    std::memset(&decryptContext_, 0, sizeof decryptContext_);
    if (keyLength != 16 && keyLength != 24 && keyLength != 32) throw EDE_BAD_KEY_LENGTH;
    if (blockLength != 16) throw EDE_BAD_LENGTH;
    const auto length = static_cast<uint32_t>(keyLength);
    if (RijndaelSetEncryptKey(key, length, &encryptContext_) == 0 ||
        RijndaelSetDecryptKey(key, length, &decryptContext_) == 0)
        throw EDE_KEY_SETUP_FAILED;
    useHardware_ = hardwareAllowed && RijndaelHardwareAvailable();
    return 0;
}

void URijndael::CheckEncryptContext() const
{
    if ((encryptContext_.blockAndDirection & kRijndaelEncryptBit) == 0) throw EDE_ENCRYPT_FAILED;
}

void URijndael::CheckDecryptContext() const
{
    if ((decryptContext_.blockAndDirection & kRijndaelDecryptBit) == 0) throw EDE_DECRYPT_FAILED;
}

int URijndael::EncryptBlock(const uint8_t* in, uint8_t* out) { return EncryptBlocks(in, out, 1); }

int URijndael::DecryptBlock(const uint8_t* in, uint8_t* out) { return DecryptBlocks(in, out, 1); }

int URijndael::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount)
{
    CheckEncryptContext();
    if (useHardware_) {
        RijndaelHardwareEncryptBlocks(encryptContext_, in, out, blockCount);
        return 0;
    }
    for (size_t i = 0; i < blockCount; ++i) RijndaelEncryptBlock(in + 16 * i, out + 16 * i, &encryptContext_);
    return 0;
}

int URijndael::DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount)
{
    CheckDecryptContext();
    if (useHardware_) {
        RijndaelHardwareDecryptBlocks(decryptContext_, in, out, blockCount);
        return 0;
    }
    for (size_t i = 0; i < blockCount; ++i) RijndaelDecryptBlock(in + 16 * i, out + 16 * i, &decryptContext_);
    return 0;
}

int URijndael::DecryptChained(const uint8_t* in, uint8_t* out, size_t blockCount, uint8_t* chain)
{
    CheckDecryptContext();
    // Both fused paths read each block (or group of blocks) before writing it:
    // fine in place or apart, not for buffers shifted against each other.
    const auto inAddress = reinterpret_cast<uintptr_t>(in), outAddress = reinterpret_cast<uintptr_t>(out);
    const size_t length = 16 * blockCount;
    const bool apart = inAddress + length <= outAddress || outAddress + length <= inAddress;
    if (in != out && !apart) return UBlockCipher::DecryptChained(in, out, blockCount, chain);
    if (useHardware_) RijndaelHardwareDecryptChained(decryptContext_, in, out, blockCount, chain);
    else RijndaelDecryptChained(in, out, blockCount, chain, &decryptContext_);
    return 0;
}

int URijndael::EncryptChained(const uint8_t* in, uint8_t* out, size_t blockCount, uint8_t* chain)
{
    CheckEncryptContext();
    if (useHardware_) {
        RijndaelHardwareEncryptChained(encryptContext_, in, out, blockCount, chain);
        return 0;
    }
    RijndaelEncryptChained(in, out, blockCount, chain, &encryptContext_);
    return 0;
}

int URijndael::EncryptChainedStreams(std::span<const ChainedStream> streams)
{
    CheckEncryptContext();
    if (!useHardware_) return UBlockCipher::EncryptChainedStreams(streams);
    RijndaelHardwareEncryptChainedStreams(encryptContext_, streams);
    return 0;
}

}  // namespace qxv::crypto
