#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/cipher_table.h"
#include "crypto/secret.h"
#include "platform/identity.h"

namespace qxv::crypto {

using Bytes = std::vector<uint8_t>;
// Keys are read through a view and held as SecretBytes.
using KeyView = std::span<const uint8_t>;

// A fresh data key from the kernel generator; every byte is in 0..254, as
// keys have always looked. Throws platform::RandomSourceError on failure.
SecretBytes GenerateDataKey(size_t length);

// Wraps a data key under AES-ECB with the wrapping key: data key, its MD5, zero
// padding to a multiple of 16. An empty dataKey is filled with a new key first.
// Throws _tagENDECRYPTERROR for a wrapping key the cipher refuses.
Bytes WrapDataKey(KeyView wrappingKey, const CipherParameters& parameters, SecretBytes& dataKey);

// The inverse; false for a wrong wrapping key or a malformed key block, with
// dataKey cleared. Never throws.
bool UnwrapDataKey(KeyView wrappingKey, const CipherParameters& parameters, std::span<const uint8_t> keyBlock,
                   SecretBytes& dataKey);

// MD5 of the password's UTF-16LE code units.
SecretBytes PasswordKey(std::u16string_view password);
// MD5 of the password's bytes as they stand (the legacy format's narrow text).
SecretBytes PasswordKeyFromBytes(std::string_view password);

// Hex digit pairs, high digit first, either case; an odd trailing digit is
// ignored; any other character refuses the key.
template <typename Char>
std::optional<SecretBytes> ParseUserKey(std::basic_string_view<Char> text)
{
    const auto digit = [](Char c) -> int {
        if (c >= Char('0') && c <= Char('9')) return static_cast<int>(c - Char('0'));
        if (c >= Char('a') && c <= Char('f')) return static_cast<int>(c - Char('a')) + 10;
        if (c >= Char('A') && c <= Char('F')) return static_cast<int>(c - Char('A')) + 10;
        return -1;
    };
    SecretBytes key;
    for (size_t i = 0; i < text.size(); ++i) {
        if (digit(text[i]) < 0) return std::nullopt;
    }
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        key.PushBack(static_cast<uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
    return key;
}

// The key that binds a container to this user on this machine.
SecretBytes MachineUserKey(const platform::MachineIdentity& identity);
SecretBytes MachineUserKey();

}  // namespace qxv::crypto
