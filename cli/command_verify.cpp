// qxvtr verify: whether a password opens a current-format container.
#include <unistd.h>

#include <iostream>

#include "cli/cancel_signals.h"
#include "cli/command_options.h"
#include "cli/commands.h"
#include "cli/current_container.h"
#include "cli/exit_status.h"
#include "cli/usage_error.h"
#include "platform/text_encoding.h"

namespace qxv::cli {
namespace {

const char* const kHelp =
    "usage: qxvtr verify CONTAINER\n"
    "Reads a password (from the terminal without echo, or one line of stdin) and prints\n"
    "whether it opens a current-format container: '1 (0,0)', or '0 (1,6)' for a wrong\n"
    "password and '0 (1,7)' for a container without a password record.\n";

// nullopt when cancelled at the prompt.
std::optional<crypto::SecretString<char>> ReadPassword()
{
    // When stdin is not a terminal it carries the password as one line; any outcome but a whole
    // line, such as end of input, returns nullopt, which VerifyCommand treats as cancelled.
    if (!isatty(STDIN_FILENO)) {
        LineRead read = ReadLine(STDIN_FILENO);
        if (read.outcome == LineRead::kTooLong)
            throw UsageError{"the password on stdin runs past " + std::to_string(kMostLineBytes / 1024) +
                             " KiB without a line end"};
        if (read.outcome != LineRead::kLine) return std::nullopt;
        return std::move(read.line);
    }
    EchoOff quiet(STDIN_FILENO);  // before the question: what is typed after it must not show
    std::cerr << "password: " << std::flush;
    // The echo stays off until this function returns.
    return ReadTerminalLine(STDIN_FILENO);
}

}  // namespace

int VerifyCommand(const std::vector<std::string>& args)
{
    AnswerHelp(args, kHelp);
    if (args.size() != 1) throw UsageError{"verify takes exactly one container"};
    // OpenCurrentContainer prints its own reason, so a null handle just exits 1, and a bad path
    // fails before any password is asked.
    auto container = OpenCurrentContainer(args[0], "verify");
    if (!container) return kExitFailed;
    const std::optional<crypto::SecretString<char>> typed = ReadPassword();
    auto& service = CurrentCalls().service();
    // A cancelled prompt still closes the container before exiting 5.
    if (!typed) {
        service.CloseContainer(std::move(container));
        return kExitCancelled;
    }
    std::optional<std::u16string> password = platform::Utf16FromUtf8(*typed);
    // A typed password that is not valid UTF-8 is never tried: the answer is 0, and the pair
    // printed is whatever LastResult holds from the earlier calls.
    const int32_t answer = password
                               ? CurrentCalls().verifyPassword(
                                     service, *container, crypto::SecretString<char16_t>::Take(std::move(*password)))
                               : 0;
    // Read before CloseContainer, so the pair printed is the one left by the verify call.
    const jobservice::ResultPair result = service.LastResult();
    service.CloseContainer(std::move(container));
    std::cout << answer << " (" << result.kind << ',' << result.code << ")\n";
    // Only an answer of 1 succeeds; any other value exits 1.
    return answer == 1 ? kExitSuccess : kExitFailed;
}

}  // namespace qxv::cli
