#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Bech32 (BIP 173): a human-readable part, '1', then 5-bit groups and a
// six-character checksum. Public keys and identities are written in it, as
// other tools write theirs, so one key works in both.
namespace qxv::crypto::bech32 {

struct Decoded {
    std::string humanPart;      // lower case
    std::vector<uint8_t> data;  // the 5-bit groups, checksum removed
};

// Lower case; empty when the text would be longer than 90 characters or the
// human-readable part is empty or holds a character outside 33..126.
std::string Encode(std::string_view humanPart, std::span<const uint8_t> fiveBitGroups);
// nullopt for mixed case, a character outside the alphabet, no separator,
// an empty human-readable part, a checksum that does not hold, or more than
// 90 characters.
std::optional<Decoded> Decode(std::string_view text);

// Regroups bits: 8 to 5 pads the last group with zeros; 5 to 8 refuses
// padding longer than 4 bits or not zero.
std::optional<std::vector<uint8_t>> ConvertBits(std::span<const uint8_t> in, int from, int to, bool pad);

}  // namespace qxv::crypto::bech32
