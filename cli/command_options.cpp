/*
 * Reads the options the subcommands share from an argument vector walked by index. Each Take
 * function checks args[i], returns false when it is not its option, and on success may advance i
 * past a consumed value so the caller's loop resumes after it. Bad values throw UsageError and a
 * help flag throws HelpRequest, both left for the caller to catch.
 */
#include "cli/command_options.h"

#include <unistd.h>

#include <charconv>

#include "cli/usage_error.h"
#include "container/pipeline/thread_budget.h"

namespace qxv::cli {

bool TakeValue(const std::vector<std::string>& args, size_t& i, std::string_view name, std::string& value,
               std::string_view shortName)
{
    const std::string& arg = args[i];
    // The separate form consumes the next argument even if it begins with a dash; the short name
    // has only this form.
    if (arg == name || (!shortName.empty() && arg == shortName)) {
        if (i + 1 >= args.size()) throw UsageError{std::string(arg) + " needs a value"};
        value = args[++i];
        return true;
    }
    // The byte after the name must be '=', so "--output=a" matches but "--outputs" does not;
    // "--output=" gives an empty value.
    if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 && arg[name.size()] == '=') {
        value = arg.substr(name.size() + 1);
        return true;
    }
    return false;
}

OutputOptions DefaultOutput()
{
    OutputOptions output;
    output.progress = isatty(STDERR_FILENO) ? ProgressStyle::kBar : ProgressStyle::kNone;
    return output;
}

bool TakeOutputOption(const std::vector<std::string>& args, size_t& i, OutputOptions& output)
{
    const std::string& arg = args[i];
    // Quiet also turns progress off, though a later --progress sets a style again while quiet
    // stays on.
    if (arg == "--quiet" || arg == "-q") {
        output.progress = ProgressStyle::kNone;
        output.quiet = true;
        return true;
    }
    if (arg == "--verbose" || arg == "-v") {
        output.verbose = true;
        return true;
    }
    std::string style;
    if (!TakeValue(args, i, "--progress", style)) return false;
    if (style == "bar") output.progress = ProgressStyle::kBar;
    else if (style == "lines") output.progress = ProgressStyle::kLines;
    else if (style == "none") output.progress = ProgressStyle::kNone;
    else throw UsageError{"--progress takes bar, lines or none"};
    return true;
}

bool TakeThreadsOption(const std::vector<std::string>& args, size_t& i, container::pipeline::ThreadBudget& threads)
{
    std::string value;
    if (!TakeValue(args, i, "--threads", value)) return false;
    unsigned count = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
    // The whole value must parse: "8x", "" and "-1" are rejected, as is any count outside 1 to 64.
    if (error != std::errc{} || end != value.data() + value.size() || count < 1 || count > 64)
        throw UsageError{"--threads takes a number from 1 to 64"};
    threads = container::pipeline::ThreadBudget(count);
    return true;
}

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

void AnswerHelp(const std::vector<std::string>& args, const char* help)
{
    for (const std::string& arg : args)
        if (IsHelp(arg)) throw HelpRequest{help};
}

void RejectOption(const std::string& arg) { throw UsageError{"unknown option " + arg}; }

}  // namespace qxv::cli
