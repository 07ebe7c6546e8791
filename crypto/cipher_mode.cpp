#include "crypto/cipher_mode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "crypto/cipher_error.h"

namespace qxv::crypto {
namespace {

}  // namespace

UCipherMode::~UCipherMode() = default;

int UCipherMode::SetIV(UBlockCipher& cipher, const uint8_t* iv, int32_t length)
{
    const int32_t blockLength = cipher.BlockLength();
    if (length > blockLength) throw EDE_BAD_IV_LENGTH;
    const auto size = static_cast<size_t>(std::max(blockLength, 0));
    storedIV_.reset();
    chainValue_.reset();
    storedIV_ = std::make_unique<uint8_t[]>(size);  // zero-filled
    chainValue_ = std::make_unique<uint8_t[]>(size);
    ivLength_ = size;
    if (iv != nullptr && length > 0) std::memcpy(storedIV_.get(), iv, static_cast<size_t>(length));
    std::memcpy(chainValue_.get(), storedIV_.get(), size);
    return 0;
}

void UCipherMode::Reset(UBlockCipher&)
{
    if (storedIV_ && chainValue_) std::memcpy(chainValue_.get(), storedIV_.get(), ivLength_);
}

int UEcbMode::Encrypt(UBlockCipher& cipher, const uint8_t* in, uint8_t* out, size_t length)
{
    if (cipher.BlockLength() <= 0) throw EDE_ENCRYPT_FAILED;  // never keyed
    return cipher.EncryptBlocks(in, out, length / static_cast<size_t>(cipher.BlockLength()));
}

int UEcbMode::Decrypt(UBlockCipher& cipher, const uint8_t* in, uint8_t* out, size_t length)
{
    if (cipher.BlockLength() <= 0) throw EDE_DECRYPT_FAILED;  // never keyed
    return cipher.DecryptBlocks(in, out, length / static_cast<size_t>(cipher.BlockLength()));
}

int UCbcMode::Encrypt(UBlockCipher& cipher, const uint8_t* in, uint8_t* out, size_t length)
{
    // A chain of another length than the cipher's block would be read past its end.
    if (!chainValue_ || ivLength_ != static_cast<size_t>(cipher.BlockLength())) throw EDE_ENCRYPT_FAILED;
    const int result = cipher.EncryptChained(in, out, length / ivLength_, chainValue_.get());
    if (result != 0) Reset(cipher);
    return result;
}

int UCbcMode::Decrypt(UBlockCipher& cipher, const uint8_t* in, uint8_t* out, size_t length)
{
    if (!chainValue_ || ivLength_ != static_cast<size_t>(cipher.BlockLength())) throw EDE_DECRYPT_FAILED;
    const int result = cipher.DecryptChained(in, out, length / ivLength_, chainValue_.get());
    if (result != 0) Reset(cipher);
    return result;
}

}  // namespace qxv::crypto
