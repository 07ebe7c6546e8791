#pragma once
// Shared by the third-format harnesses and the seed maker: a fixed data key
// and user key, and a sound header that opens with that user key.
#include <cstdint>
#include <span>
#include <vector>

#include "engine_v3/container_format.h"
#include "fuzz_support.h"

namespace qxv::fuzz::v3 {

using namespace qxv::engine_v3;

inline crypto::SecretBytes FixedKey(uint8_t seed)
{
    crypto::SecretBytes key(kKeyLength);
    for (size_t i = 0; i < key.size(); ++i) key.data()[i] = static_cast<uint8_t>(seed + 7 * i);
    return key;
}
inline crypto::SecretBytes DataKey() { return FixedKey(0x31); }
inline crypto::SecretBytes UserKey() { return FixedKey(0x52); }

inline ContainerKeys Keys()
{
    ContainerKeys keys;
    keys.userKeys.push_back(UserKey());
    return keys;
}

// A header under the user key, so no input pays for Argon2id.
inline Header SoundHeader(uint8_t version = kFormatVersion)
{
    std::array<uint8_t, kSaltLength> salt{};
    for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(i);
    std::vector<NewWrap> wraps;
    wraps.push_back({WrapKind::kKey, KeyWrapKey(UserKey().View(), salt)});
    return MakeHeader(kWriterMinimumCost, salt, "note ✓", wraps, DataKey().View(), version);
}

// What the harnesses are given: a data-area length, then the header bytes
// and the index plaintext, split where the input says.
inline constexpr size_t kIndexInputPrefix = 4;  // u16 data length, u16 header part length

inline void PutU16(Bytes& out, size_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// The refusal a reader may give: a FormatError, nothing else.
template <typename Action>
bool Refused(Action action)
{
    try {
        action();
        return false;
    } catch (const FormatError&) {
        return true;
    } catch (...) {
        Violation("a reader threw something other than a FormatError");
    }
}

}  // namespace qxv::fuzz::v3
