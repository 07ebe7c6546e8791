#pragma once
#include <cstdint>

#include "crypto/cryptor.h"

// This library's face of the one cipher framework: the same classes and error
// values, and its own CreateCryptor admitting its own cipher ids.
namespace QVTRLibV2 {
using qxv::crypto::_tagENDECRYPTERROR;
using qxv::crypto::UBlockCipher;
using qxv::crypto::UCbcMode;
using qxv::crypto::UCipherMode;
using qxv::crypto::UCryptor;
using qxv::crypto::UEcbMode;
// Ciphers 2 (AES), 4 (Blowfish) and 6 (Camellia).
inline constexpr int32_t kAdmittedCiphers[] = {qxv::crypto::CIPHER_AES, qxv::crypto::CIPHER_CAMELLIA,
                                               qxv::crypto::CIPHER_BLOWFISH};
// An admitted cipher in CBC at one of its own lengths: what a key record or a job may use.
bool IsSupportedCipherParameters(const qxv::crypto::CipherParameters& parameters);
void CreateCryptor(int32_t cipherId, int32_t modeId, UCryptor& cryptor);
}  // namespace QVTRLibV2
