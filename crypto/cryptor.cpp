#include "crypto/cryptor.h"

#include <new>

#include "crypto/cipher_error.h"

namespace qxv::crypto {

UCryptor::UCryptor() = default;
UCryptor::~UCryptor() = default;
UCryptor::UCryptor(UCryptor&&) noexcept = default;
UCryptor& UCryptor::operator=(UCryptor&&) noexcept = default;

UBlockCipher& UCryptor::KeyedCipher(int32_t errorWhenMissing) const
{
    // An uncreated or unkeyed cryptor has no block length to work in.
    if (!cipher_ || !mode_ || cipher_->BlockLength() <= 0) throw static_cast<_tagENDECRYPTERROR>(errorWhenMissing);
    return *cipher_;
}

int UCryptor::SetKey(const uint8_t* key, int32_t keyLength, int32_t blockLength)
{
    if (!cipher_ || !mode_) throw EDE_KEY_SETUP_FAILED;
    if (int result = cipher_->SetKey(key, keyLength, blockLength); result != 0) return result;
    return mode_->SetIV(*cipher_, nullptr, 0);
}

int UCryptor::SetIV(const uint8_t* iv, int32_t length)
{
    if (!cipher_ || !mode_) throw EDE_KEY_SETUP_FAILED;
    return mode_->SetIV(*cipher_, iv, length);
}

int UCryptor::Encrypt(const uint8_t* in, uint8_t* out, size_t length, bool resetFirst)
{
    UBlockCipher& cipher = KeyedCipher(EDE_ENCRYPT_FAILED);
    if (resetFirst) mode_->Reset(cipher);
    if (length % static_cast<size_t>(cipher.BlockLength()) != 0) throw EDE_BAD_LENGTH;
    return mode_->Encrypt(cipher, in, out, length);
}

int UCryptor::Decrypt(const uint8_t* in, uint8_t* out, size_t length, bool resetFirst)
{
    UBlockCipher& cipher = KeyedCipher(EDE_DECRYPT_FAILED);
    if (resetFirst) mode_->Reset(cipher);
    if (length % static_cast<size_t>(cipher.BlockLength()) != 0) throw EDE_BAD_LENGTH;
    return mode_->Decrypt(cipher, in, out, length);
}

void CryptorFactory::Create(int32_t cipherId, int32_t modeId, UCryptor& cryptor, CipherIds admitted)
{
    const CipherDescription* description = FindCipher(cipherId);
    if (description == nullptr || !Admits(admitted, cipherId)) throw EDE_BAD_CIPHER;
    if (modeId != MODE_ECB && modeId != MODE_CBC) throw EDE_BAD_MODE;
    try {
        std::unique_ptr<UBlockCipher> cipher = description->create();
        std::unique_ptr<UCipherMode> mode;
        if (modeId == MODE_ECB) mode = std::make_unique<UEcbMode>();
        else mode = std::make_unique<UCbcMode>();
        cryptor.cipher_ = std::move(cipher);
        cryptor.mode_ = std::move(mode);
    } catch (const std::bad_alloc&) {
        throw EDE_OUT_OF_MEMORY;
    }
}

}  // namespace qxv::crypto
