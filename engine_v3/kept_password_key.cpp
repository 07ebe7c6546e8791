#include "engine_v3/kept_password_key.h"

#include <optional>

#include "container/pipeline/mutex.h"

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
container::pipeline::Mutex keptMutex;
std::optional<KeptKey> kept QXV_GUARDED_BY(keptMutex);

}  // namespace

crypto::SecretBytes DeriveAndKeepPasswordWrapKey(std::span<const uint8_t> passwordUtf8, const Header& header)
{
    crypto::SecretBytes key = PasswordWrapKey(passwordUtf8, header.salt, header.cost);
    KeptKey keep{crypto::SecretBytes(passwordUtf8), header.salt, header.cost, key.Clone()};
    const container::pipeline::MutexLock lock(keptMutex);
    kept = std::move(keep);
    return key;
}

crypto::SecretBytes PasswordWrapKeyFor(std::span<const uint8_t> passwordUtf8, const Header& header)
{
    std::optional<KeptKey> taken;
    {
        const container::pipeline::MutexLock lock(keptMutex);
        taken.swap(kept);
    }
    if (taken && taken->IsFor(passwordUtf8, header)) return std::move(taken->wrapKey);
    return PasswordWrapKey(passwordUtf8, header.salt, header.cost);
}

}  // namespace qxv::engine_v3
