#include "engine_v3/kept_password_key.h"

#include <mutex>
#include <optional>

namespace qxv::engine_v3 {
namespace {

struct KeptKey {
    crypto::SecretBytes password;
    std::array<uint8_t, kSaltLength> salt{};
    KdfCost cost;
    crypto::SecretBytes wrapKey;

    bool IsFor(std::span<const uint8_t> passwordUtf8, const Header& header) const
    {
        return salt == header.salt && cost == header.cost &&
               crypto::sodium::EqualInConstantTime(password.View(), passwordUtf8);
    }
};

// The check runs on the program's thread, the job on its own.
std::mutex keptMutex;
std::optional<KeptKey> kept;

}  // namespace

crypto::SecretBytes DeriveAndKeepPasswordWrapKey(std::span<const uint8_t> passwordUtf8, const Header& header)
{
    crypto::SecretBytes key = PasswordWrapKey(passwordUtf8, header.salt, header.cost);
    KeptKey keep{crypto::SecretBytes(passwordUtf8), header.salt, header.cost, key.Clone()};
    const std::lock_guard lock(keptMutex);
    kept = std::move(keep);
    return key;
}

crypto::SecretBytes PasswordWrapKeyFor(std::span<const uint8_t> passwordUtf8, const Header& header)
{
    std::optional<KeptKey> taken;
    {
        const std::lock_guard lock(keptMutex);
        taken.swap(kept);
    }
    if (taken && taken->IsFor(passwordUtf8, header)) return std::move(taken->wrapKey);
    return PasswordWrapKey(passwordUtf8, header.salt, header.cost);
}

}  // namespace qxv::engine_v3
