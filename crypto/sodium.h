#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <stdexcept>

#include "crypto/secret.h"

// Thin wrappers over the libsodium primitives the third container format is
// built from. Nothing here is a primitive of our own: each call is one
// libsodium function with its lengths checked first.
namespace qxv::crypto::sodium {

inline constexpr size_t kAeadKeyLength = 32;    // XChaCha20-Poly1305 (IETF)
inline constexpr size_t kAeadNonceLength = 24;  // long enough to be drawn at random
inline constexpr size_t kAeadTagLength = 16;
inline constexpr size_t kSaltLength = 16;              // Argon2id through crypto_pwhash
inline constexpr size_t kArgon2idMaxKeyLength = 1024;  // far beyond any key; bounds the allocation
inline constexpr size_t kHashMinLength = 16;
inline constexpr size_t kHashMaxLength = 64;
inline constexpr size_t kHashMaxKeyLength = 64;

using KeyView = std::span<const uint8_t>;

// A length, or an Argon2id cost, that libsodium does not take.
struct SodiumArgumentError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

struct Argon2idCost {
    uint64_t memoryBytes = 0;
    uint64_t passes = 0;
};

// Argon2id could not have its memory: the process may not use that much.
struct Argon2idOutOfMemory : std::bad_alloc {
    explicit Argon2idOutOfMemory(uint64_t bytes) : memoryBytes(bytes) {}
    const char* what() const noexcept override { return "Argon2id could not have its memory"; }
    uint64_t memoryBytes;
};

// Whether libsodium computes Argon2id at this cost at all (its own bounds,
// one lane); a format sets tighter ones.
bool IsArgon2idCostComputable(const Argon2idCost& cost);

// Argon2id v1.3, one lane, over the password bytes. The cost is checked
// before anything is allocated: SodiumArgumentError outside libsodium's
// bounds, or for a key length it does not make. Argon2idOutOfMemory when
// the memory cannot be had.
SecretBytes DeriveArgon2id(std::span<const uint8_t> password, std::span<const uint8_t, kSaltLength> salt,
                           const Argon2idCost& cost, size_t keyLength);

// XChaCha20-Poly1305 (IETF): sealed receives the ciphertext followed by the
// tag, so it is plain.size() + kAeadTagLength long; sealed may start where
// plain starts (in place). SodiumArgumentError for any other length.
void SealXChaCha20Poly1305(std::span<uint8_t> sealed, std::span<const uint8_t> plain,
                           std::span<const uint8_t> associated, std::span<const uint8_t, kAeadNonceLength> nonce,
                           KeyView key);
// False when the tag does not match; plain is then zeroed. plain is
// sealed.size() - kAeadTagLength long and may start where sealed starts.
[[nodiscard]] bool OpenXChaCha20Poly1305(std::span<uint8_t> plain, std::span<const uint8_t> sealed,
                                         std::span<const uint8_t> associated,
                                         std::span<const uint8_t, kAeadNonceLength> nonce, KeyView key);

// BLAKE2b with an output of 16 to 64 bytes, keyed when key is not empty.
void GenericHash(std::span<uint8_t> digest, std::span<const uint8_t> message, KeyView key = {});

// Whether a and b hold the same bytes, compared in a time that depends on
// their length alone.
bool EqualInConstantTime(std::span<const uint8_t> a, std::span<const uint8_t> b);

// From the kernel's generator, as libsodium draws it.
void RandomBytes(std::span<uint8_t> out);

}  // namespace qxv::crypto::sodium
