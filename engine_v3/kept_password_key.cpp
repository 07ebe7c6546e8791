/*
 * Keeps at most one derived password wrap key in process-wide state behind a mutex, so a password
 * check on the program's thread and the job that follows on its own thread can share one Argon2id
 * derivation. DeriveAndKeepPasswordWrapKey and KeepPasswordWrapKey store a key with the password,
 * salt and cost it belongs to, replacing any earlier one. PasswordWrapKeyFor swaps the kept key
 * out and returns it only when all three match; otherwise it derives the key afresh. Derivations
 * run through Abandonable, so a caller can leave one when stillWanted throws, and a memory refusal
 * becomes a library refusal naming the mebibytes needed.
 */
#include "engine_v3/kept_password_key.h"

#include <memory>
#include <optional>
#include <string>

#include "container/pipeline/abandonable.h"
#include "container/pipeline/mutex.h"
#include "jobservice/job_status.h"

namespace qxv::engine_v3 {
namespace {

struct KeptKey {
    crypto::SecretBytes password;
    std::array<uint8_t, kSaltLength> salt{};
    KdfCost cost;
    crypto::SecretBytes wrapKey;

    bool IsFor(std::span<const uint8_t> passwordUtf8, const Header& header) const
    {
        // Salt and cost are compared plainly. The password goes through a constant-time
        // comparison, so the time taken does not depend on where the bytes differ.
        return salt == header.salt && cost == header.cost &&
               crypto::sodium::EqualInConstantTime(password.View(), passwordUtf8);
    }
};

// The check runs on the program's thread, the job on its own.
container::pipeline::Mutex keptMutex;
// Empty until a key is kept, and emptied again by each PasswordWrapKeyFor.
std::optional<KeptKey> kept QXV_GUARDED_BY(keptMutex);

crypto::SecretBytes DeriveLeavably(std::span<const uint8_t> passwordUtf8, const Header& header,
                                   const std::function<void()>& stillWanted)
{
    // The password is copied into shared ownership, and the salt and cost are captured by value,
    // so the derivation thread still has its inputs if Take returns early and this frame ends.
    container::pipeline::Abandonable<crypto::SecretBytes> derivation(
        [password = std::make_shared<const crypto::SecretBytes>(passwordUtf8), salt = header.salt, cost = header.cost] {
            return DerivePasswordWrapKey(password->View(), salt, cost);
        });
    return derivation.Take(stillWanted);
}

}  // namespace

crypto::SecretBytes DerivePasswordWrapKey(std::span<const uint8_t> passwordUtf8,
                                          std::span<const uint8_t, kSaltLength> salt, const KdfCost& cost)
{
    try {
        return PasswordWrapKey(passwordUtf8, salt, cost);
    } catch (const crypto::sodium::Argon2idOutOfMemory& refused) {
        // Shifting right by 20 gives whole mebibytes, rounded down: 268435456 bytes gives "256
        // MiB".
        const std::string mebibytes = std::to_string(refused.memoryBytes >> 20) + " MiB";
        // The ASCII text widens byte for byte into the refusal's UTF-16 detail.
        throw jobservice::LibraryRefusal{jobservice::kCodeKeyNeedsMemory,
                                         std::u16string(mebibytes.begin(), mebibytes.end())};
    }
}

crypto::SecretBytes DeriveAndKeepPasswordWrapKey(std::span<const uint8_t> passwordUtf8, const Header& header,
                                                 const std::function<void()>& stillWanted)
{
    crypto::SecretBytes key = DeriveLeavably(passwordUtf8, header, stillWanted);
    // A clone is kept and the original goes back to the caller, so both hold their own copy.
    KeepPasswordWrapKey(passwordUtf8, header, key.Clone());
    return key;
}

void KeepPasswordWrapKey(std::span<const uint8_t> passwordUtf8, const Header& header, crypto::SecretBytes wrapKey)
{
    // The record, including the password copy, is built before the lock is taken, so the lock is
    // held only for the move.
    KeptKey keep{crypto::SecretBytes(passwordUtf8), header.salt, header.cost, std::move(wrapKey)};
    const container::pipeline::MutexLock lock(keptMutex);
    kept = std::move(keep);
}

crypto::SecretBytes PasswordWrapKeyFor(std::span<const uint8_t> passwordUtf8, const Header& header,
                                       const std::function<void()>& stillWanted)
{
    std::optional<KeptKey> taken;
    {
        const container::pipeline::MutexLock lock(keptMutex);
        // Swapping empties the kept key whether or not it matches, so each kept key serves at most
        // one later request.
        taken.swap(kept);
    }
    if (taken && taken->IsFor(passwordUtf8, header)) return std::move(taken->wrapKey);
    return DeriveLeavably(passwordUtf8, header, stillWanted);
}

}  // namespace qxv::engine_v3
