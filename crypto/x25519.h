#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "crypto/secret.h"

// X25519 key agreement, each call one libsodium function.
namespace qxv::crypto::x25519 {

inline constexpr size_t kKeyLength = 32;
using PublicKey = std::array<uint8_t, kKeyLength>;

struct KeyPair {
    SecretBytes secretKey;
    PublicKey publicKey{};
};

KeyPair GenerateKeyPair();
PublicKey PublicKeyOf(std::span<const uint8_t, kKeyLength> secretKey);
// nullopt when the peer's key is of small order (the shared secret would be
// all zeros): libsodium refuses it, and so must the caller.
std::optional<SecretBytes> SharedSecret(std::span<const uint8_t, kKeyLength> secretKey, const PublicKey& peer);

}  // namespace qxv::crypto::x25519
