#pragma once

namespace qxv::cli {

// What a script reads from qxvtr: documented in --help, the manual page and the README.
enum ExitStatus : int {
    kExitSuccess = 0,
    kExitFailed = 1,        // the job failed: a file could not be read or written, and the like
    kExitUsage = 2,         // the command line was wrong
    kExitWrongKey = 3,      // wrong password, or no key that opens the container
    kExitNotContainer = 4,  // not a container, or a damaged one
    kExitCancelled = 5,     // Ctrl-C, a signal, or an overwrite question answered cancel
};

}  // namespace qxv::cli
