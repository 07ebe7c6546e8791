#pragma once
#include <cstdint>
#include <vector>

#include "engine_v2/cryptor.h"
#include "windows_formats/container_framing.h"

namespace QVTRLibV2 {

// A stream's cryptor under any of this library's ciphers.
inline void MakeStreamCryptor(qxv::crypto::UCryptor& cryptor, qxv::crypto::KeyView dataKey,
                              const qxv::crypto::CipherParameters& parameters, uint64_t entryId)
{
    qxv::container::MakeStreamCryptor(cryptor, dataKey, parameters, entryId, CreateCryptor);
}

}  // namespace QVTRLibV2
