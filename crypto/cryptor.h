#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/block_cipher.h"
#include "crypto/cipher_error.h"
#include "crypto/cipher_mode.h"
#include "crypto/cipher_table.h"

namespace qxv::crypto {

// One block cipher paired with one mode. Calling order: CreateCryptor,
// SetKey, optionally SetIV, then any number of Encrypt/Decrypt calls. A stream
// handled in several calls passes resetFirst only on the first, so the CBC
// chain runs on across calls.
class UCryptor {
public:
    UCryptor();
    ~UCryptor();
    UCryptor(const UCryptor&) = delete;
    UCryptor& operator=(const UCryptor&) = delete;
    UCryptor(UCryptor&&) noexcept;
    UCryptor& operator=(UCryptor&&) noexcept;

    int SetKey(const uint8_t* key, int32_t keyLength, int32_t blockLength);
    int SetIV(const uint8_t* iv, int32_t length);
    int Encrypt(const uint8_t* in, uint8_t* out, size_t length, bool resetFirst);
    int Decrypt(const uint8_t* in, uint8_t* out, size_t length, bool resetFirst);

    UBlockCipher* Cipher() const { return cipher_.get(); }
    UCipherMode* Mode() const { return mode_.get(); }

private:
    friend class CryptorFactory;
    UBlockCipher& KeyedCipher(int32_t errorWhenMissing) const;

    std::unique_ptr<UBlockCipher> cipher_;
    std::unique_ptr<UCipherMode> mode_;
};

class CryptorFactory {
public:
    // `admitted` is the calling library's list of cipher ids. Throws
    // EDE_BAD_CIPHER, EDE_BAD_MODE or EDE_OUT_OF_MEMORY and leaves the cryptor
    // as it was; on success the cryptor owns the new cipher and mode.
    static void Create(int32_t cipherId, int32_t modeId, UCryptor& cryptor, CipherIds admitted);
};

}  // namespace qxv::crypto
