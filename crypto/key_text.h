#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secret.h"
#include "crypto/x25519.h"

// Keys as people read, copy and type them.
namespace qxv::crypto::key_text {

// Public keys "age1..." and identities "AGE-SECRET-KEY-1..." in Bech32, the
// encoding other tools give X25519 keys, so the same keys serve both.
std::string EncodeRecipient(const crypto::x25519::PublicKey& key);
std::optional<crypto::x25519::PublicKey> ParseRecipient(std::string_view text);
std::string EncodeIdentity(std::span<const uint8_t> secretKey);
std::optional<crypto::SecretBytes> ParseIdentity(std::string_view text);
// The identities of a file: one a line; blank lines and lines starting
// with '#' ignored. nullopt when any other line is not an identity, or
// there is none.
std::optional<std::vector<crypto::SecretBytes>> ParseIdentityFile(std::string_view contents);

inline constexpr size_t kRecoveryKeyLength = 32;
inline constexpr size_t kRecoveryGroups = kRecoveryKeyLength / 2;

crypto::SecretBytes NewRecoveryKey();
// 16 groups of six digits joined by '-': each group two bytes as a number
// below 65536 in five digits, then a Luhn check digit, so a digit mistyped
// (and most swaps of two neighbours) is caught in the group where it happened.
crypto::SecretString<char> RecoveryKeyText(std::span<const uint8_t> key);
struct RecoveryKeyParse {
    std::optional<crypto::SecretBytes> key;
    size_t badGroup = 0;  // 1-based: the first group that does not check; 0 for a wrong count of groups
};
// Digits in groups; spaces, dashes and line ends between them are ignored.
RecoveryKeyParse ParseRecoveryKey(std::string_view text);

}  // namespace qxv::crypto::key_text
