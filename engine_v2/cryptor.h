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
void CreateCryptor(int32_t cipherId, int32_t modeId, UCryptor& cryptor);
}  // namespace QVTRLibV2
