#pragma once
#include <functional>
#include <span>

#include "crypto/secret.h"
#include "engine_v3/container_format.h"

namespace qxv::engine_v3 {

// A password's wrap key, derived once for a check and a job that follows it.
// The programs check the password before they start a decryption (so a wrong
// one is asked again), and the job then needs the same key: Argon2id takes a
// second and its memory each time. One key is kept, with the password and the
// salt and cost it was derived for, in wiped memory; the next derivation takes
// it when it is for the same three, and drops it either way.

// PasswordWrapKey as the engine reports its failures: memory the process may
// not have is a refusal saying how much the key needs.
crypto::SecretBytes DerivePasswordWrapKey(std::span<const uint8_t> passwordUtf8,
                                          std::span<const uint8_t, kSaltLength> salt, const KdfCost& cost);

// Derives the key and keeps it for the next PasswordWrapKeyFor. The
// derivation runs on a thread the caller leaves when stillWanted, called
// every few hundredths of a second meanwhile, throws.
crypto::SecretBytes DeriveAndKeepPasswordWrapKey(std::span<const uint8_t> passwordUtf8, const Header& header,
                                                 const std::function<void()>& stillWanted);
// Keeps a key derived elsewhere for the next PasswordWrapKeyFor, as
// DeriveAndKeepPasswordWrapKey keeps its own.
void KeepPasswordWrapKey(std::span<const uint8_t> passwordUtf8, const Header& header, crypto::SecretBytes wrapKey);
// The kept key when it was derived from this password at this header's salt
// and cost; otherwise derived now, as above.
crypto::SecretBytes PasswordWrapKeyFor(std::span<const uint8_t> passwordUtf8, const Header& header,
                                       const std::function<void()>& stillWanted);

}  // namespace qxv::engine_v3
