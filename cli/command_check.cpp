// qxvtr check: every format's verdict on each path, as the tests read them.
#include <iostream>

#include "cli/command_options.h"
#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/libraries.h"
#include "cli/usage_error.h"
#include "container/text_width.h"

namespace qxv::cli {

namespace {

const char* const kHelp =
    "usage: qxvtr check PATH...\n"
    "Prints, for each path, every format's container check and result pair:\n"
    "  PATH: current=R (K,C) legacy=R (K,C)\n";

}  // namespace

// Converts each path to UTF-16 once, then prints one line per path holding every format's
// checkContainer answer with the service's result pair beside it. It throws UsageError when no
// path is given or a path is not valid UTF-8, and returns success whatever the verdicts are.
int CheckCommand(const std::vector<std::string>& args)
{
    AnswerHelp(args, kHelp);
    if (args.empty()) throw UsageError{"check needs at least one path"};
    for (const auto& path : args) {
        const std::optional<std::u16string> wide = platform::Utf16FromUtf8(path);
        if (!wide) throw UsageError{"a path is not valid UTF-8"};
        std::cout << path << ':';
        for (const formats::FormatDescription* format : formats::Formats()) {
            // Visit hands over the format's calls in that format's own text type, so the shared
            // UTF-16 path is converted through TextOf for each format separately.
            format->Visit([&](const auto& calls) {
                auto& service = calls.service();
                // A path without a 932 form reaches a 932 check as '?'.
                const int32_t answer =
                    calls.checkContainer(service, container::FromUtf16<formats::TextOf<decltype(calls)>>(*wide));
                // Read straight after the check so that the pair printed belongs to this format's
                // call.
                const jobservice::ResultPair result = service.LastResult();
                std::cout << ' ' << format->name << '=' << answer << " (" << result.kind << ',' << result.code << ')';
            });
        }
        std::cout << '\n';
    }
    return kExitSuccess;
}

}  // namespace qxv::cli
