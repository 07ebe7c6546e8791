#include "engine_v2/cryptor.h"

void QVTRLibV2::CreateCryptor(int32_t cipherId, int32_t modeId, UCryptor& cryptor)
{
    qxv::crypto::CryptorFactory::Create(cipherId, modeId, cryptor, qxv::crypto::kEveryCipher);
}
