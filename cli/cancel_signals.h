#pragma once
#include <optional>
#include <string>

#include "crypto/secret.h"

namespace qxv::cli {

// SIGINT, SIGTERM and SIGHUP become a request to cancel: the running job
// hears it at its next notification and ends as cancelled, so the engines
// clean up as for the Cancel button. A second signal ends the process at once
// (status 5), after putting the terminal back.
void InstallCancelSignals();
bool CancelRequested();

// Echo off on a terminal for as long as this lives; the saved settings are
// put back by the destructor, and by the signal handler should the process
// end on a second signal.
class EchoOff {
public:
    explicit EchoOff(int terminal);
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool active_ = false;
};

// One line typed on the terminal (without its line feed); nullopt when a
// cancel was requested or the input ended first. Waits in short polls so a
// signal is heard while the user has not answered.
// It may be a password, so it is held as one.
std::optional<crypto::SecretString<char>> ReadTerminalLine(int terminal);

}  // namespace qxv::cli
