#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "cli/job_runner.h"

namespace qxv::cli {

// The arguments of one subcommand, read left to right with an index; "--"
// ends the options, so a path may begin with a dash.

// Takes "--name VALUE" or "--name=VALUE" (and "-x VALUE" for a short name);
// false when args[i] is not this option. Throws UsageError without a value.
bool TakeValue(const std::vector<std::string>& args, size_t& i, std::string_view name, std::string& value,
               std::string_view shortName = {});

// --quiet (-q), --progress=bar|lines|none, --verbose (-v). The default is a
// bar when stderr is a terminal and nothing otherwise.
bool TakeOutputOption(const std::vector<std::string>& args, size_t& i, OutputOptions& output);
OutputOptions DefaultOutput();

// --threads N: how many threads the job may use, 1 to 64 (default: one a
// core), into threads.
bool TakeThreadsOption(const std::vector<std::string>& args, size_t& i, container::pipeline::ThreadBudget& threads);

bool IsHelp(const std::string& arg);
// For the commands that read their arguments by hand: throws HelpRequest when
// any argument asks for help.
void AnswerHelp(const std::vector<std::string>& args, const char* help);
// Throws UsageError for an option nobody took.
[[noreturn]] void RejectOption(const std::string& arg);

// Walks args: takeOption(args, i) consumes an option or returns false; every
// other argument (and each one after "--") is an operand.
template <typename TakeOption>
std::vector<std::string> ReadArguments(const std::vector<std::string>& args, TakeOption&& takeOption)
{
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (optionsEnded || args[i].size() < 2 || args[i][0] != '-') {
            operands.push_back(args[i]);
        } else if (args[i] == "--") {
            optionsEnded = true;
        } else if (!takeOption(args, i)) {
            RejectOption(args[i]);
        }
    }
    return operands;
}

}  // namespace qxv::cli
