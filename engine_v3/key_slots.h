#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "container/slot_keys.h"
#include "crypto/key_text.h"
#include "crypto/secret.h"
#include "crypto/x25519.h"
#include "engine_v3/container_format.h"

// The ways into a container beyond a password: key files, public-key
// recipients, a recovery key; how each kind's wrap key is made, how keys are
// written for people, and the one place that tries a set of keys on a header.
namespace qxv::engine_v3 {

using namespace crypto::key_text;

// --- Passwords ------------------------------------------------------------------

// The bytes Argon2id takes: from version 2 the password in Unicode NFC (as
// RFC 8265's OpaqueString does), so a decomposed が opens what a composed one
// sealed; version 1 takes the bytes as given. nullopt for text not UTF-8.
std::optional<crypto::SecretString<char>> PasswordBytesFor(uint8_t version, std::string_view utf8);

// --- Key files ------------------------------------------------------------------

using container::kMinKeyFileLength;

// A key file that cannot serve: missing, unreadable, a folder, or too short.
class KeyFileError : public std::runtime_error {
public:
    enum class Reason { kMissing, kUnreadable, kNotAFile, kTooShort };
    KeyFileError(Reason reason, std::string path);
    Reason reason;
    std::string path;  // as given
    int osError = 0;
};

// BLAKE2b-256 of the whole file, keyed by the salt: the key file's wrap key.
// The file is read in blocks, so any size serves. Throws KeyFileError.
crypto::SecretBytes KeyFileWrapKey(const std::string& path, std::span<const uint8_t, kSaltLength> salt);
// Throws KeyFileError unless the file can serve as a key file.
void CheckKeyFile(const std::string& path);
// Both factors: BLAKE2b-256 of the password's Argon2id key and the key
// file's hash, keyed by the salt. Neither alone tells anything of it.
crypto::SecretBytes PasswordAndKeyFileWrapKey(KeyView passwordKey, KeyView keyFileKey,
                                              std::span<const uint8_t, kSaltLength> salt);

// --- Recipients -----------------------------------------------------------------

// A recipient's slot: a fresh ephemeral key pair; the wrap key is BLAKE2b-256
// of the X25519 shared secret, the ephemeral and the recipient's public key,
// keyed by the salt. The public part holds recipient key || ephemeral key.
NewWrap RecipientWrap(const crypto::x25519::PublicKey& recipient, std::span<const uint8_t, kSaltLength> salt);
// The recipient key stored in a recipient slot.
crypto::x25519::PublicKey RecipientOf(const KeyWrap& wrap);
// The wrap key of a recipient slot under this identity; nullopt when the
// slot is not for it. RefusedEphemeralKey when its ephemeral key is of
// small order (all zeros among them): no writer makes one.
struct RefusedEphemeralKey : std::runtime_error {
    RefusedEphemeralKey() : std::runtime_error("the ephemeral key of a recipient slot is refused") {}
};
std::optional<crypto::SecretBytes> RecipientWrapKey(KeyView identity, const KeyWrap& wrap,
                                                    std::span<const uint8_t, kSaltLength> salt);

// --- Recovery keys --------------------------------------------------------------

// The recovery key's wrap key: BLAKE2b-256 keyed by the salt, as a user key's.
crypto::SecretBytes RecoveryWrapKey(KeyView key, std::span<const uint8_t, kSaltLength> salt);

// --- Opening ----------------------------------------------------------------------

struct Unlocked {
    crypto::SecretBytes dataKey;
    size_t slot = 0;  // which wrap opened
};
// Tries every key of the set on every wrap of its kind, in file order.
// nullopt when none opens. Throws KeyFileError for a key file that cannot be
// read, RefusedEphemeralKey when a recipient slot for one of the identities
// holds a small-order key and no other slot opens.
std::optional<Unlocked> UnlockWith(const Header& header, const ContainerKeys& keys);

// Each kind of wrap in the header once, in the order first met.
std::vector<WrapKind> KindsIn(const Header& header);
// "password", "key file", ... as the command line names them.
std::string_view KindName(WrapKind kind);

}  // namespace qxv::engine_v3
