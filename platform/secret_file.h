#pragma once
#include <sys/stat.h>

#include <cstdint>

namespace qxv::platform {

// Whether a file that holds a secret (a password, an identity, a recovery
// key) is its reader's alone, as ssh asks of its keys: another user who owns
// the file, or anyone its group or other bits let read or change it, has the
// secret too. Only regular files are judged; a pipe or a terminal is private.
struct SecretFileExposure {
    enum class Kind { kPrivate, kOwnedByAnother, kOpenToOthers };
    Kind kind = Kind::kPrivate;
    uint32_t owner = 0;  // kOwnedByAnother: the owner's user id
    uint32_t mode = 0;   // kOpenToOthers: the permission bits, as chmod takes them

    bool Exposed() const { return kind != Kind::kPrivate; }
};
SecretFileExposure ExposureOf(const struct stat& status);

}  // namespace qxv::platform
