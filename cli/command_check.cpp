// qxvtr check: both libraries' verdict on each path, as the tests read them.
#include <iostream>

#include "cli/command_options.h"
#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/libraries.h"
#include "cli/usage_error.h"

namespace qxv::cli {

namespace {

const char* const kHelp =
    "usage: qxvtr check PATH...\n"
    "Prints, for each path, both libraries' container check and result pair:\n"
    "  PATH: current=R (K,C) legacy=R (K,C)\n";

}  // namespace

int CheckCommand(const std::vector<std::string>& args)
{
    AnswerHelp(args, kHelp);
    if (args.empty()) throw UsageError{"check needs at least one path"};
    for (const auto& path : args) {
        const std::optional<std::u16string> wide = platform::Utf16FromUtf8(path);
        if (!wide) throw UsageError{"a path is not valid UTF-8"};
        auto& current = CurrentLibrary::Get();
        const int32_t currentAnswer = current.CheckContainer(*wide);
        const jobservice::ResultPair currentResult = current.LastResult();
        auto& legacy = LegacyLibrary::Get();
        const int32_t legacyAnswer = legacy.CheckContainer(platform::Cp932FromUtf16(*wide).bytes);
        const jobservice::ResultPair legacyResult = legacy.LastResult();
        std::cout << path << ": current=" << currentAnswer << " (" << currentResult.kind << ',' << currentResult.code
                  << ") legacy=" << legacyAnswer << " (" << legacyResult.kind << ',' << legacyResult.code << ")\n";
    }
    return kExitSuccess;
}

}  // namespace qxv::cli
