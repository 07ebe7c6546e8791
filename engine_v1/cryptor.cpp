/*
 * Makes cryptors through the shared factory, admitting only this library's ciphers.
 */
#include "engine_v1/cryptor.h"

void QVTRLibV1::CreateCryptor(int32_t cipherId, int32_t modeId, UCryptor& cryptor)
{
    qxv::crypto::CryptorFactory::Create(cipherId, modeId, cryptor, kAdmittedCiphers);
}
