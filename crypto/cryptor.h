#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/block_cipher.h"
#include "crypto/cipher_error.h"
#include "crypto/cipher_mode.h"

namespace qxv::crypto {

enum CipherId : int32_t { CIPHER_AES = 2, CIPHER_BLOWFISH = 4, CIPHER_CAMELLIA = 6 };
enum ModeId : int32_t { MODE_ECB = 1, MODE_CBC = 2 };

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

// Which cipher ids a library admits; each library's CreateCryptor passes its own.
struct AdmittedCiphers {
    bool aes = true;
    bool blowfish = false;
    bool camellia = false;
};
inline constexpr AdmittedCiphers kAesOnly{};
inline constexpr AdmittedCiphers kEveryCipher{.aes = true, .blowfish = true, .camellia = true};

class CryptorFactory {
public:
    // Throws EDE_BAD_CIPHER, EDE_BAD_MODE or EDE_OUT_OF_MEMORY and leaves the
    // cryptor as it was; on success the cryptor owns the new cipher and mode.
    static void Create(int32_t cipherId, int32_t modeId, UCryptor& cryptor, AdmittedCiphers admitted);
};

}  // namespace qxv::crypto
