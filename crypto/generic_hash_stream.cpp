#include "crypto/generic_hash_stream.h"

#include <sodium.h>

#include "crypto/secure_wipe.h"
#include "crypto/sodium.h"

namespace qxv::crypto::sodium {

struct GenericHashStream::State {
    crypto_generichash_state value;
};

GenericHashStream::GenericHashStream(size_t digestLength, std::span<const uint8_t> key)
    : state_(std::make_unique<State>()), digestLength_(digestLength)
{
    if (digestLength < kHashMinLength || digestLength > kHashMaxLength) throw SodiumArgumentError("hash length");
    if (key.size() > kHashMaxKeyLength) throw SodiumArgumentError("hash key length");
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    crypto_generichash_init(&state_->value, key.empty() ? nullptr : key.data(), key.size(), digestLength);
}

GenericHashStream::~GenericHashStream() { SecureWipe(&state_->value, sizeof(state_->value)); }

void GenericHashStream::Update(std::span<const uint8_t> bytes)
{
    crypto_generichash_update(&state_->value, bytes.data(), bytes.size());
}

SecretBytes GenericHashStream::Final()
{
    SecretBytes digest(digestLength_);
    crypto_generichash_final(&state_->value, digest.data(), digest.size());
    return digest;
}

}  // namespace qxv::crypto::sodium
