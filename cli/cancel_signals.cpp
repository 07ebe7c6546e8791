/*
 * Turns SIGINT, SIGTERM and SIGHUP into a cancel flag that callers poll through CancelRequested.
 * EchoOff hides typed input for its lifetime and publishes what it saved to the signal handler, so
 * an exit from the handler can restore the terminal. ReadLine reads one byte at a time and polls
 * with a 100 ms timeout, so a cancel is seen even while no input arrives.
 */
#include "cli/cancel_signals.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "cli/exit_status.h"

namespace qxv::cli {
namespace {

volatile sig_atomic_t g_cancelled = 0;
// What EchoOff saved, for the handler; written only while no signal can see it half done.
volatile sig_atomic_t g_savedTerminal = -1;
termios g_savedSettings{};

void OnSignal(int)
{
    if (g_cancelled != 0) {
        // A second signal exits at once with the cancelled status, after putting back any terminal
        // settings EchoOff changed.
        if (g_savedTerminal >= 0) tcsetattr(g_savedTerminal, TCSANOW, &g_savedSettings);
        _exit(kExitCancelled);
    }
    g_cancelled = 1;
}

}  // namespace

void InstallCancelSignals()
{
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Restarted calls: the engines' reads and writes must not fail with EINTR;
    // the prompts poll the flag instead.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool CancelRequested() { return g_cancelled != 0; }

EchoOff::EchoOff(int terminal)
{
    termios settings{};
    if (tcgetattr(terminal, &settings) != 0) return;
    g_savedSettings = settings;
    // The settings are stored before the descriptor is published, so the handler never restores
    // settings that are only half written.
    g_savedTerminal = terminal;
    settings.c_lflag &= static_cast<tcflag_t>(~ECHO);
    // ECHONL keeps the newline echoed, so the cursor moves on after hidden input.
    settings.c_lflag |= ECHONL;
    active_ = tcsetattr(terminal, TCSAFLUSH, &settings) == 0;
    if (!active_) g_savedTerminal = -1;
}

EchoOff::~EchoOff()
{
    if (!active_) return;
    const int terminal = g_savedTerminal;
    // The descriptor is withdrawn before restoring, so a signal arriving now does not restore the
    // settings a second time.
    g_savedTerminal = -1;
    tcsetattr(terminal, TCSAFLUSH, &g_savedSettings);
}

LineRead ReadLine(int descriptor)
{
    LineRead read;
    for (;;) {
        if (CancelRequested()) return {LineRead::kCancelled, {}, false, 0};
        pollfd entry{descriptor, POLLIN, 0};
        const int ready = poll(&entry, 1, 100);
        if (ready < 0 && errno != EINTR) return {LineRead::kFailed, {}, false, errno};
        if (ready <= 0) continue;
        char c = 0;
        const ssize_t got = ::read(descriptor, &c, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) return {LineRead::kFailed, {}, false, errno};
        if (got == 0) {
            read.ended = true;
            return read;
        }
        if (c == '\n') return read;
        // A line of exactly kMostLineBytes is accepted; one more byte before the newline gives
        // kTooLong.
        if (read.line.size() == kMostLineBytes) return {LineRead::kTooLong, {}, false, 0};
        read.line += c;
    }
}

std::optional<crypto::SecretString<char>> ReadTerminalLine(int terminal)
{
    LineRead read = ReadLine(terminal);
    // End of input with nothing read gives nullopt, while a last line without a newline is still
    // returned.
    if (read.outcome != LineRead::kLine || (read.ended && read.line.empty())) return std::nullopt;
    return std::move(read.line);
}

}  // namespace qxv::cli
