#pragma once
#include <optional>
#include <string>
#include <vector>

#include "container/slot_keys.h"
#include "crypto/secret.h"

namespace qxv::cli {

// Ways into a third-format container beyond a password: key files, public
// keys (recipients) and their identities, a recovery key.
struct KeyOptions {
    std::vector<std::string> keyFiles;          // --key-file
    std::vector<std::string> recipients;        // encrypt: -r/--recipient, as given
    std::vector<std::string> recipientFiles;    // encrypt: -R/--recipients-file
    bool recoveryKey = false;                   // encrypt: --recovery-key, make one
    std::vector<std::string> identityFiles;     // reading: -i/--identity
    std::vector<std::string> recoveryKeyFiles;  // reading: --recovery-key-file

    bool Any() const
    {
        return !keyFiles.empty() || !recipients.empty() || !recipientFiles.empty() || recoveryKey ||
               !identityFiles.empty() || !recoveryKeyFiles.empty();
    }
};

// Consumes a key option at args[i]; false when args[i] is none of those the
// command takes. Throws UsageError for a missing value.
bool TakeKeyOption(const std::vector<std::string>& args, size_t& i, KeyOptions& options, bool encrypting);

// The keys themselves, judged as KeyJobOptions says.
container::SlotKeys ReadSlotKeys(const KeyOptions& options, bool encrypting,
                                 crypto::SecretString<char>* recoveryKeyText);

// The job-string options for the keys, every file read and every key checked
// first: UsageError for a missing, empty or short key file, a malformed or
// repeated public key, an identity or recovery key file that holds none; a
// warning on stderr for an identity file others can read. A recovery key
// asked for is made here and returned in recoveryKeyText, to be shown once.
crypto::SecretString<char16_t> KeyJobOptions(const KeyOptions& options, bool encrypting,
                                             crypto::SecretString<char>* recoveryKeyText);

// The help lines for the key options.
const char* EncryptKeyHelp();
const char* ReadingKeyHelp();

}  // namespace qxv::cli
