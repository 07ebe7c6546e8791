#include "crypto/key_text.h"

#include <algorithm>

#include "crypto/bech32.h"
#include "crypto/secure_wipe.h"
#include "crypto/sodium.h"

namespace qxv::crypto::key_text {
namespace {

constexpr std::string_view kRecipientPart = "age";
constexpr std::string_view kIdentityPart = "age-secret-key-";

// The Luhn digit that makes the digits before it check.
int LuhnDigit(std::string_view digits)
{
    int sum = 0;
    bool twice = true;  // from the right, the digit next to the check digit is doubled
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        int value = *it - '0';
        if (twice) value = value * 2 > 9 ? value * 2 - 9 : value * 2;
        sum += value;
        twice = !twice;
    }
    return (10 - sum % 10) % 10;
}

}  // namespace

std::string EncodeRecipient(const x25519::PublicKey& key)
{
    return bech32::Encode(kRecipientPart, *bech32::ConvertBits(key, 8, 5, true));
}

std::optional<x25519::PublicKey> ParseRecipient(std::string_view text)
{
    const auto decoded = bech32::Decode(text);
    if (!decoded || decoded->humanPart != kRecipientPart) return std::nullopt;
    // Keys are written in lower case.
    if (std::ranges::any_of(text, [](char c) { return c >= 'A' && c <= 'Z'; })) return std::nullopt;
    const auto bytes = bech32::ConvertBits(decoded->data, 5, 8, false);
    if (!bytes || bytes->size() != x25519::kKeyLength) return std::nullopt;
    x25519::PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

std::string EncodeIdentity(std::span<const uint8_t> secretKey)
{
    std::string text = bech32::Encode(kIdentityPart, *bech32::ConvertBits(secretKey, 8, 5, true));
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::optional<SecretBytes> ParseIdentity(std::string_view text)
{
    const auto decoded = bech32::Decode(text);
    if (!decoded || decoded->humanPart != kIdentityPart) return std::nullopt;
    auto bytes = bech32::ConvertBits(decoded->data, 5, 8, false);
    if (!bytes || bytes->size() != x25519::kKeyLength) return std::nullopt;
    SecretBytes key(*bytes);
    SecureWipe(bytes->data(), bytes->size());
    return key;
}

std::optional<std::vector<SecretBytes>> ParseIdentityFile(std::string_view contents)
{
    std::vector<SecretBytes> identities;
    while (!contents.empty()) {
        const size_t end = contents.find('\n');
        std::string_view line = contents.substr(0, end);
        contents = end == std::string_view::npos ? std::string_view() : contents.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        std::optional<SecretBytes> identity = ParseIdentity(line);
        if (!identity) return std::nullopt;
        identities.push_back(std::move(*identity));
    }
    if (identities.empty()) return std::nullopt;
    return identities;
}

SecretBytes NewRecoveryKey()
{
    SecretBytes key(kRecoveryKeyLength);
    sodium::RandomBytes(std::span(key.data(), key.size()));
    return key;
}

SecretString<char> RecoveryKeyText(std::span<const uint8_t> key)
{
    if (key.size() != kRecoveryKeyLength) throw std::invalid_argument("recovery key length");
    SecretString<char> text;
    for (size_t group = 0; group < kRecoveryGroups; ++group) {
        const unsigned value = key[2 * group] | (unsigned{key[2 * group + 1]} << 8);
        char digits[7] = {};
        unsigned rest = value;
        for (int i = 4; i >= 0; --i, rest /= 10) digits[i] = static_cast<char>('0' + rest % 10);
        digits[5] = static_cast<char>('0' + LuhnDigit(std::string_view(digits, 5)));
        if (group != 0) text.push_back('-');
        text += std::string_view(digits, 6);
        SecureWipe(digits, sizeof digits);
    }
    return text;
}

RecoveryKeyParse ParseRecoveryKey(std::string_view text)
{
    RecoveryKeyParse result;
    SecretString<char> digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        } else if (c != '-' && c != ' ' && c != '\n' && c != '\r' && c != '\t') {
            result.badGroup = digits.size() / 6 + 1;
            return result;
        }
    }
    if (digits.size() != kRecoveryGroups * 6) return result;
    SecretBytes key(kRecoveryKeyLength);
    for (size_t group = 0; group < kRecoveryGroups; ++group) {
        const std::string_view six = digits.view().substr(group * 6, 6);
        unsigned value = 0;
        for (size_t i = 0; i < 5; ++i) value = value * 10 + static_cast<unsigned>(six[i] - '0');
        if (value > 0xFFFF || LuhnDigit(six.substr(0, 5)) != six[5] - '0') {
            result.badGroup = group + 1;
            return result;
        }
        key.data()[2 * group] = static_cast<uint8_t>(value);
        key.data()[2 * group + 1] = static_cast<uint8_t>(value >> 8);
    }
    result.key = std::move(key);
    return result;
}

}  // namespace qxv::crypto::key_text
