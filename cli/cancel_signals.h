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

// Far above any password typed or kept in a secret store: input that runs on
// past it without a line end (/dev/zero, a log, a disk image) is refused, not
// read until memory runs out.
inline constexpr size_t kMostLineBytes = 64 * 1024;

struct LineRead {
    enum Outcome { kLine, kCancelled, kTooLong, kFailed } outcome = kLine;
    crypto::SecretString<char> line;  // without its line feed; it may be a password, so it is held as one
    bool ended = false;               // the input ended before a line feed
    int error = 0;                    // kFailed: the errno
};

// One line from descriptor, read a byte at a time so nothing after it is
// taken from a descriptor shared with others, and waiting in short polls so
// that a signal cancels while nothing comes (a terminal nobody answers, a
// FIFO nobody writes to). At most kMostLineBytes before the line feed.
LineRead ReadLine(int descriptor);

// One line typed on the terminal; nullopt when a cancel was requested, the
// input ended first or the line was too long.
std::optional<crypto::SecretString<char>> ReadTerminalLine(int terminal);

}  // namespace qxv::cli
