#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qxv::container {

// Something a job left out or cut without failing; callers show the list
// after a job that otherwise succeeded. A decryption's warnings are about
// what it restored.
enum class WarningReason {
    kNotARegularFile,         // a FIFO, socket or device node: never opened, not stored
    kGrewWhileRead,           // stored at the size it had when listed
    kLinkToAncestor,          // a link back to a folder above it: not followed
    kBackslashInName,         // a Windows reader would take it for a separator: not stored
    kSwappedForLink,          // listed as a file, a link by the time it was read: not read, zeros stored
    kNameWindowsCannotHold,   // stored, but a Windows peer cannot restore it under that name
    kShrankWhileRead,         // ended before its listed size: zeros stored for the rest
    kGoneBeforeRead,          // removed, or a folder by then, after it was listed: zeros stored
    kNameNotUtf8,             // a format that holds UTF-8 names only: left out, with what a folder holds
    kSpecialBitsNotRestored,  // restored without its setuid, setgid or sticky bit
};

// Whether a warning means some file's data are not in the result as they were
// when listed: the job finished, but a script must not take it for a whole
// copy. A FIFO, socket or device has no data to keep, a link back to a folder
// above leads to what is stored already, and the other two lose nothing.
constexpr bool LeavesDataOut(WarningReason reason)
{
    switch (reason) {
    case WarningReason::kGrewWhileRead:
    case WarningReason::kBackslashInName:
    case WarningReason::kSwappedForLink:
    case WarningReason::kShrankWhileRead:
    case WarningReason::kGoneBeforeRead:
    case WarningReason::kNameNotUtf8: return true;
    case WarningReason::kNotARegularFile:
    case WarningReason::kLinkToAncestor:
    case WarningReason::kNameWindowsCannotHold:
    case WarningReason::kSpecialBitsNotRestored: return false;
    }
    return true;
}

struct JobWarning {
    std::u16string path;
    WarningReason reason;
    friend bool operator==(const JobWarning&, const JobWarning&) = default;
};

using JobWarnings = std::vector<JobWarning>;

// An entry a decryption left out while it went on with the others; a job
// that left any out fails, naming each.
enum class UnrestoredReason {
    kDamagedData,  // its data failed to inflate, failed a check or ended short
    kNameNotHeld,  // this file system cannot hold its name; a folder's contents go with it
    // Where a salvage's walk from the front stopped (path: the container's;
    // offset: the byte), after which nothing is restored:
    kWalkStopped,       // no entry record opens there: the index, a cut, or damage
    kWalkStoppedAtCut,  // the container ends inside the last file's data
    kWalkReachedEnd,    // the container ends after a whole entry: its index and trailer are missing
    // Read from standard input: the entries end there without the index and
    // trailer that must follow them (cut inside them, damaged, changed or followed by more).
    kEndUnproven,
};

struct UnrestoredEntry {
    std::u16string path;  // the path the user sees
    UnrestoredReason reason;
    uint64_t offset = 0;  // a salvage's walk only
    friend bool operator==(const UnrestoredEntry&, const UnrestoredEntry&) = default;
};

using UnrestoredEntries = std::vector<UnrestoredEntry>;

}  // namespace qxv::container
