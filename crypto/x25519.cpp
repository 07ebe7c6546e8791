/*
 * Generates X25519 key pairs and computes public keys and shared secrets through libsodium,
 * calling sodium_init directly before each scalar multiplication. Secret keys and shared secrets
 * are kept in wiping SecretBytes.
 */
#include "crypto/x25519.h"

#include <sodium.h>

#include <stdexcept>

#include "crypto/sodium.h"

namespace qxv::crypto::x25519 {

static_assert(kKeyLength == crypto_scalarmult_BYTES && kKeyLength == crypto_scalarmult_SCALARBYTES);

KeyPair GenerateKeyPair()
{
    KeyPair pair;
    pair.secretKey = SecretBytes(kKeyLength);
    // Any 32 random bytes make a secret key, since X25519 clamps the scalar itself.
    sodium::RandomBytes(std::span(pair.secretKey.data(), pair.secretKey.size()));
    pair.publicKey = PublicKeyOf(std::span<const uint8_t, kKeyLength>(pair.secretKey.data(), kKeyLength));
    return pair;
}

PublicKey PublicKeyOf(std::span<const uint8_t, kKeyLength> secretKey)
{
    PublicKey publicKey{};
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    if (crypto_scalarmult_base(publicKey.data(), secretKey.data()) != 0) throw std::runtime_error("X25519 public key");
    return publicKey;
}

std::optional<SecretBytes> SharedSecret(std::span<const uint8_t, kKeyLength> secretKey, const PublicKey& peer)
{
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    SecretBytes shared(kKeyLength);
    // On refusal shared is dropped, and its wiping buffer zeroes whatever was written.
    if (crypto_scalarmult(shared.data(), secretKey.data(), peer.data()) != 0) return std::nullopt;
    return shared;
}

}  // namespace qxv::crypto::x25519
