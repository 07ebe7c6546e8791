#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto/secret.h"

namespace qxv::container {

// A key file of fewer bytes holds too little chance to be a key.
inline constexpr uint64_t kMinKeyFileLength = 32;

// Ways into a container beyond a password and user keys: the third library
// only. A job carries them from its string to its writer or reader.
struct SlotKeys {
    std::vector<std::string> keyFiles;                // file names as the kernel takes them
    std::vector<std::array<uint8_t, 32>> recipients;  // writing: X25519 public keys
    std::vector<crypto::SecretBytes> identities;      // reading: X25519 secret keys
    std::vector<crypto::SecretBytes> recoveryKeys;    // 32 bytes each

    bool Empty() const { return keyFiles.empty() && recipients.empty() && identities.empty() && recoveryKeys.empty(); }
    SlotKeys Clone() const
    {
        SlotKeys copy;
        copy.keyFiles = keyFiles;
        copy.recipients = recipients;
        for (const crypto::SecretBytes& key : identities) copy.identities.push_back(key.Clone());
        for (const crypto::SecretBytes& key : recoveryKeys) copy.recoveryKeys.push_back(key.Clone());
        return copy;
    }
    friend bool operator==(const SlotKeys&, const SlotKeys&) = default;
};

}  // namespace qxv::container

namespace qxv::container {

// qxvtr keys: what opens a container now, and how its ways in change. The
// data is never opened or sealed again: only its header, index and trailer
// are written anew.
struct KeyChange {
    crypto::SecretString<char16_t> password;  // opens it now; empty: none
    bool machineKey = false;
    SlotKeys unlock;  // key files, identities and recovery keys that open it now
    std::optional<crypto::SecretString<char16_t>> newPassword;
    bool replacePasswords = false;  // the new password takes every password slot's place
    SlotKeys add;                   // key files, recipients and recovery keys to add
    std::vector<size_t> remove;     // slot numbers from 1, as info shows them
};

}  // namespace qxv::container
