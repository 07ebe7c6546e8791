#pragma once
// OpenSSL's libcrypto as the independent reference the cipher tests compare with.
#include <openssl/evp.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace qxv::testing {

// One-shot EVP cipher without padding; keyLength is set explicitly so
// variable-key ciphers (Blowfish) take the whole key.
inline std::vector<uint8_t> EvpCrypt(const EVP_CIPHER* cipher, bool encrypt, const std::vector<uint8_t>& key,
                                     const std::vector<uint8_t>& iv, const std::vector<uint8_t>& input)
{
    if (cipher == nullptr) throw std::runtime_error("cipher not available in libcrypto");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<uint8_t> output(input.size() + 64);
    int length = 0, tail = 0;
    const bool ok =
        EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) == 1 &&
        EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_CipherUpdate(ctx, output.data(), &length, input.data(), static_cast<int>(input.size())) == 1 &&
        EVP_CipherFinal_ex(ctx, output.data() + length, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("libcrypto refused the operation");
    output.resize(static_cast<size_t>(length + tail));
    return output;
}

}  // namespace qxv::testing
