#include "crypto/bech32.h"

#include <array>

namespace qxv::crypto::bech32 {
namespace {

constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr size_t kMaxLength = 90;
constexpr size_t kChecksumLength = 6;

uint32_t PolyMod(std::span<const uint8_t> values)
{
    constexpr std::array<uint32_t, 5> kGenerator = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    uint32_t checksum = 1;
    for (const uint8_t value : values) {
        const uint32_t top = checksum >> 25;
        checksum = ((checksum & 0x1ffffff) << 5) ^ value;
        for (size_t i = 0; i < kGenerator.size(); ++i)
            if ((top >> i) & 1) checksum ^= kGenerator[i];
    }
    return checksum;
}

std::vector<uint8_t> ExpandedHumanPart(std::string_view humanPart)
{
    std::vector<uint8_t> expanded;
    for (const char c : humanPart) expanded.push_back(static_cast<uint8_t>(static_cast<unsigned char>(c) >> 5));
    expanded.push_back(0);
    for (const char c : humanPart) expanded.push_back(static_cast<uint8_t>(static_cast<unsigned char>(c) & 31));
    return expanded;
}

bool IsHumanPartCharacter(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 33 && u <= 126;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string Encode(std::string_view humanPart, std::span<const uint8_t> fiveBitGroups)
{
    if (humanPart.empty() || humanPart.size() + 1 + fiveBitGroups.size() + kChecksumLength > kMaxLength) return {};
    std::string lower;
    for (const char c : humanPart) {
        if (!IsHumanPartCharacter(c)) return {};
        lower += Lower(c);
    }
    std::vector<uint8_t> values = ExpandedHumanPart(lower);
    values.insert(values.end(), fiveBitGroups.begin(), fiveBitGroups.end());
    values.resize(values.size() + kChecksumLength, 0);
    const uint32_t checksum = PolyMod(values) ^ 1;
    std::string text = lower + '1';
    for (const uint8_t group : fiveBitGroups) {
        if (group > 31) return {};
        text += kCharset[group];
    }
    for (size_t i = 0; i < kChecksumLength; ++i) text += kCharset[(checksum >> (5 * (5 - i))) & 31];
    return text;
}

std::optional<Decoded> Decode(std::string_view text)
{
    if (text.size() > kMaxLength) return std::nullopt;
    bool lower = false;
    bool upper = false;
    for (const char c : text) {
        if (!IsHumanPartCharacter(c)) return std::nullopt;
        lower |= c >= 'a' && c <= 'z';
        upper |= c >= 'A' && c <= 'Z';
    }
    if (lower && upper) return std::nullopt;
    const size_t separator = text.rfind('1');
    if (separator == std::string_view::npos || separator == 0 || text.size() - separator - 1 < kChecksumLength)
        return std::nullopt;
    Decoded decoded;
    for (const char c : text.substr(0, separator)) decoded.humanPart += Lower(c);
    std::vector<uint8_t> values = ExpandedHumanPart(decoded.humanPart);
    for (const char c : text.substr(separator + 1)) {
        const size_t group = kCharset.find(Lower(c));
        if (group == std::string_view::npos) return std::nullopt;
        values.push_back(static_cast<uint8_t>(group));
        decoded.data.push_back(static_cast<uint8_t>(group));
    }
    if (PolyMod(values) != 1) return std::nullopt;
    decoded.data.resize(decoded.data.size() - kChecksumLength);
    return decoded;
}

std::optional<std::vector<uint8_t>> ConvertBits(std::span<const uint8_t> in, int from, int to, bool pad)
{
    uint32_t accumulator = 0;
    int bits = 0;
    const uint32_t mask = (1u << to) - 1;
    std::vector<uint8_t> out;
    for (const uint8_t value : in) {
        if ((value >> from) != 0) return std::nullopt;
        accumulator = (accumulator << from) | value;
        bits += from;
        while (bits >= to) {
            bits -= to;
            out.push_back(static_cast<uint8_t>((accumulator >> bits) & mask));
        }
    }
    if (pad) {
        if (bits > 0) out.push_back(static_cast<uint8_t>((accumulator << (to - bits)) & mask));
    } else if (bits >= from || ((accumulator << (to - bits)) & mask) != 0) {
        return std::nullopt;
    }
    return out;
}

}  // namespace qxv::crypto::bech32
