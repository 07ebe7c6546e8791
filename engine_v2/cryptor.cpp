#include "engine_v2/cryptor.h"

void QVTRLibV2::CreateCryptor(int32_t cipherId, int32_t modeId, UCryptor& cryptor)
{
    qxv::crypto::CryptorFactory::Create(cipherId, modeId, cryptor, kAdmittedCiphers);
}

bool QVTRLibV2::IsSupportedCipherParameters(const qxv::crypto::CipherParameters& parameters)
{
    return qxv::crypto::IsSupportedCipherParameters(parameters, kAdmittedCiphers);
}
