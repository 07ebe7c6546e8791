/*
 * Wraps single libsodium calls for Argon2id, XChaCha20-Poly1305, BLAKE2b, constant-time comparison
 * and random bytes. Each wrapper first checks its lengths or cost and throws SodiumArgumentError
 * before the library is touched or memory is allocated. It then makes sure libsodium is
 * initialised and makes its one call.
 */
#include "crypto/sodium.h"

#include <sodium.h>

#include <new>

namespace qxv::crypto::sodium {
namespace {

// sodium_init is safe to call again and from several threads; it only has
// to have run once before the first primitive.
void EnsureInitialised()
{
    // A function-local static is initialised once, even with several threads. If sodium_init
    // failed, every later call throws again without retrying.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

void RequireLength(size_t length, size_t expected, const char* what)
{
    if (length != expected) throw SodiumArgumentError(what);
}

}  // namespace

bool IsArgon2idCostComputable(const Argon2idCost& cost)
{
    return cost.memoryBytes >= crypto_pwhash_argon2id_MEMLIMIT_MIN &&
           cost.memoryBytes <= crypto_pwhash_argon2id_MEMLIMIT_MAX &&
           cost.passes >= crypto_pwhash_argon2id_OPSLIMIT_MIN && cost.passes <= crypto_pwhash_argon2id_OPSLIMIT_MAX;
}

SecretBytes DeriveArgon2id(std::span<const uint8_t> password, std::span<const uint8_t, kSaltLength> salt,
                           const Argon2idCost& cost, size_t keyLength)
{
    if (!IsArgon2idCostComputable(cost)) throw SodiumArgumentError("Argon2id cost out of libsodium's bounds");
    if (keyLength < crypto_pwhash_argon2id_BYTES_MIN || keyLength > kArgon2idMaxKeyLength)
        throw SodiumArgumentError("Argon2id key length");
    if (password.size() > crypto_pwhash_argon2id_PASSWD_MAX) throw SodiumArgumentError("Argon2id password length");
    EnsureInitialised();
    // The key lives in a wiping buffer, so when crypto_pwhash fails and the function throws,
    // whatever was written is zeroed as key is destroyed.
    SecretBytes key(keyLength);
    if (crypto_pwhash(key.data(), key.size(), reinterpret_cast<const char*>(password.data()), password.size(),
                      salt.data(), cost.passes, static_cast<size_t>(cost.memoryBytes),
                      crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw Argon2idOutOfMemory(cost.memoryBytes);  // the bounds were checked: only the memory can be missing
    return key;
}

void SealXChaCha20Poly1305(std::span<uint8_t> sealed, std::span<const uint8_t> plain,
                           std::span<const uint8_t> associated, std::span<const uint8_t, kAeadNonceLength> nonce,
                           KeyView key)
{
    RequireLength(key.size(), kAeadKeyLength, "AEAD key length");
    // sealed must be exactly plain plus the tag, so 100 plain bytes need 116.
    RequireLength(sealed.size(), plain.size() + kAeadTagLength, "AEAD sealed length");
    EnsureInitialised();
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), nullptr, plain.data(), plain.size(), associated.data(),
                                               associated.size(), nullptr, nonce.data(), key.data());
}

bool OpenXChaCha20Poly1305(std::span<uint8_t> plain, std::span<const uint8_t> sealed,
                           std::span<const uint8_t> associated, std::span<const uint8_t, kAeadNonceLength> nonce,
                           KeyView key)
{
    RequireLength(key.size(), kAeadKeyLength, "AEAD key length");
    // Checked before the subtraction below, which on a sealed span shorter than the tag would wrap
    // around to a huge size_t.
    if (sealed.size() < kAeadTagLength) throw SodiumArgumentError("AEAD sealed length");
    RequireLength(plain.size(), sealed.size() - kAeadTagLength, "AEAD plain length");
    EnsureInitialised();
    const bool opened =
        crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), nullptr, nullptr, sealed.data(), sealed.size(),
                                                   associated.data(), associated.size(), nonce.data(), key.data()) == 0;
    // On failure plain is zeroed, whatever libsodium left in it, so no unverified bytes remain.
    if (!opened) SecureWipe(plain.data(), plain.size());
    return opened;
}

void GenericHash(std::span<uint8_t> digest, std::span<const uint8_t> message, KeyView key)
{
    if (digest.size() < kHashMinLength || digest.size() > kHashMaxLength) throw SodiumArgumentError("hash length");
    if (key.size() > kHashMaxKeyLength) throw SodiumArgumentError("hash key length");
    EnsureInitialised();
    // An empty key is passed as null with length 0, which makes the hash unkeyed.
    crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), key.empty() ? nullptr : key.data(),
                       key.size());
}

bool EqualInConstantTime(std::span<const uint8_t> a, std::span<const uint8_t> b)
{
    EnsureInitialised();
    // The lengths are compared first, and openly, so spans of different sizes return false without
    // calling sodium_memcmp. Two empty spans compare equal.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void RandomBytes(std::span<uint8_t> out)
{
    EnsureInitialised();
    // libsodium's generator must have sodium_init run first, hence the call above even for a
    // single draw.
    randombytes_buf(out.data(), out.size());
}

}  // namespace qxv::crypto::sodium
