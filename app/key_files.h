#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "container/slot_keys.h"
#include "crypto/secret.h"

namespace qxv::app {

// Why the file at path cannot serve as a key file, in the user's words;
// nullopt when it can.
std::optional<std::u16string> KeyFileRefusal(const std::u16string& path);

// Writes a new file readable by its owner alone, made durable. An existing
// file is never replaced, nor a link followed, and a failed write leaves
// nothing behind. nullopt when written, else the message to show.
std::optional<std::u16string> WriteSecretFile(const std::u16string& path, std::span<const uint8_t> contents);
// A new key file of random bytes at path, written as above.
std::optional<std::u16string> MakeKeyFile(const std::u16string& path);

// What a file chosen to open a container brings: the file itself as a key
// file, and the identities it holds when it is an identity file. Each is
// tried on the slots of its kind, so the user need not say which it is.
container::SlotKeys UnlockingKeysOf(const std::u16string& path);

// A recovery key as a person types it: in groups, with dashes or spaces,
// full-width digits (an input method's) read as digits. A group whose
// check digit does not hold is named as a typo; `refusal` is then set.
struct TypedRecoveryKey {
    std::optional<crypto::SecretBytes> key;
    std::u16string refusal;
};
TypedRecoveryKey ReadTypedRecoveryKey(std::u16string_view typed);

// The warning for an identity file that is not its reader's alone, as
// qxvtr gives it; nullopt when it is, or is no file to judge.
std::optional<std::u16string> IdentityFileWarning(const std::u16string& path);

}  // namespace qxv::app
