#pragma once
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "container/engine_interface.h"
#include "crypto/secret.h"

namespace qxv::cli {

// Where the new commands take a password from, in this order of preference:
// --password-file (its first line), --password-fd (one line), the
// environment variable QXVTR_PASSWORD, else a prompt on the terminal without
// echo. Never from the command line, where every user can read it.
struct PasswordOptions {
    std::optional<std::string> file;
    std::optional<int> descriptor;
    std::vector<std::string> userKeysHex;  // --user-key, once per key
    bool machineKey = false;               // --machine-key
    bool AnyKey() const { return machineKey || !userKeysHex.empty(); }
};

// The keys --user-key and --machine-key name, for a reading command. Throws
// UsageError for a key that is not 32 hex digits.
container::ReadingKeys ReadingKeysOf(const PasswordOptions& options);

// Consumes a password option at args[i] (and its value); false when args[i]
// is none of them. Throws UsageError for a missing or malformed value.
bool TakePasswordOption(const std::vector<std::string>& args, size_t& i, PasswordOptions& options);

// Obtains the password as UTF-16. required: a key-less job (no user key, no
// machine key) must have one; otherwise an empty answer means none.
// confirm: asks twice on the terminal (encrypting). Throws PasswordProblem
// with a sentence for the user.
crypto::SecretString<char16_t> ObtainPassword(const PasswordOptions& options, bool required, bool confirm);

// A warning on stderr when the file that holds a secret (the "password
// file", "identity file", ...) at path is not its reader's alone.
void WarnIfNotPrivate(const std::string& what, const std::string& path, const struct stat& status);

struct PasswordProblem {
    std::string message;
    bool cancelled = false;
};

}  // namespace qxv::cli
