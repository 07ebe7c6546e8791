#pragma once
#include <cstdint>

#include "crypto/cryptor.h"

// This library's face of the one cipher framework: the same classes and error
// values, and its own CreateCryptor admitting its own cipher ids.
namespace QVTRLibV1 {
using qxv::crypto::_tagENDECRYPTERROR;
using qxv::crypto::UBlockCipher;
using qxv::crypto::UCbcMode;
using qxv::crypto::UCipherMode;
using qxv::crypto::UCryptor;
using qxv::crypto::UEcbMode;
// Cipher 2 (AES) only.
inline constexpr int32_t kAdmittedCiphers[] = {qxv::crypto::CIPHER_AES};
void CreateCryptor(int32_t cipherId, int32_t modeId, UCryptor& cryptor);
}  // namespace QVTRLibV1
