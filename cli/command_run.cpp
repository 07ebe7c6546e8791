// qxvtr run: one job string as it stands, for tests and old scripts. The job
// string carries the password in the process list: the README says so.
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "cli/command_options.h"
#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/job_runner.h"
#include "cli/libraries.h"
#include "cli/usage_error.h"

namespace qxv::cli {
namespace {

// Printed by AnswerHelp; exit status 2 comes from the UsageError thrown during parsing, not from a
// return in this file.
const char* const kHelp =
    "usage: qxvtr run [--legacy] [--answer N] [--threads N] JOBSTRING\n"
    "Runs one job string through the current library, or the legacy one with --legacy\n"
    "(the job string is converted from UTF-8 to code page 932 for it).\n"
    "Progress goes to stderr. An overwrite question is answered with N (1 yes, 2 yes to all,\n"
    "3 no, 4 no to all, anything else cancels), or asked on the terminal.\n"
    "Prints 'result KIND CODE' and, when there is one, the error text.\n"
    "Other users can read a job string, password included, in the process list:\n"
    "the commands encrypt and decrypt take the password from elsewhere.\n"
    "Exit status: 0 success, 1 failed job, 2 usage error, 5 cancelled.\n";

int RunJobString(const formats::FormatDescription& format, const crypto::SecretString<char16_t>& job, int answer,
                 container::pipeline::ThreadBudget threads)
{
    // A progress bar only when stderr is a terminal; otherwise progress goes out as lines.
    const ProgressStyle style = isatty(STDERR_FILENO) ? ProgressStyle::kBar : ProgressStyle::kLines;
    // Visit hands the lambda the format's calls in that library's string type, so the same code
    // converts the job string for either library; only a failed conversion is a usage error rather
    // than a job result.
    const JobReport report = format.Visit([&](const auto& calls) {
        const auto jobString = TextsOf<decltype(calls)>::SecretFrom(job);
        if (!jobString) throw UsageError{"the job string has characters that code page 932 cannot hold"};
        auto& service = calls.service();
        // The job runs inside RunWithProgress, whose report carries the library's result pair;
        // Execute's other three arguments are passed as zero.
        return RunWithProgress(format, style, answer, threads, [&] { service.Execute(0, *jobString, 0, 0); });
    });
    std::cout << "result " << report.result.kind << ' ' << report.result.code << '\n';
    // A second line is printed only when the report names a file.
    if (!report.fileName.empty()) std::cout << platform::Utf8FromUtf16(report.fileName) << '\n';
    // Kind kResultNone means success whatever the code; only the exact pair (library, cancelled)
    // exits 5, and every other result exits 1.
    if (report.result.kind == jobservice::kResultNone) return kExitSuccess;
    const bool cancelled =
        report.result == jobservice::ResultPair{jobservice::kResultLibrary, jobservice::kCodeCancelled};
    return cancelled ? kExitCancelled : kExitFailed;
}

}  // namespace

int RunCommand(const std::vector<std::string>& args)
{
    bool legacy = false;
    int answer = 0;  // 0: ask on the terminal
    container::pipeline::ThreadBudget threads;
    std::vector<std::string> rest;
    // Help is answered before any option is read.
    AnswerHelp(args, kHelp);
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--legacy") {
            legacy = true;
        } else if (args[i] == "--answer") {
            if (i + 1 >= args.size()) throw UsageError{"--answer needs a number"};
            char* end = nullptr;
            // Base 10 with nothing after it; "3x" or an empty value is a usage error.
            const long value = std::strtol(args[++i].c_str(), &end, 10);
            if (end == args[i].c_str() || *end != '\0') throw UsageError{"--answer needs a number"};
            // 1 to 4 pass as given; any other number, such as 0 or 7, becomes -1, an answer the
            // help says cancels, so asking on the terminal cannot be chosen here.
            answer = value >= 1 && value <= 4 ? static_cast<int>(value) : -1;
        } else if (TakeThreadsOption(args, i, threads)) {
        } else if (args[i].rfind("--", 0) == 0) {
            RejectOption(args[i]);
        } else {
            rest.push_back(args[i]);
        }
    }
    // Exactly one operand: a job string split by the shell into several words is refused, not
    // joined.
    if (rest.size() != 1) throw UsageError{"run takes exactly one job string"};
    // Converted to UTF-16 for both libraries; for the legacy one RunJobString narrows it again.
    std::optional<std::u16string> converted = platform::Utf16FromUtf8(rest[0]);
    if (!converted) throw UsageError{"the job string is not valid UTF-8"};
    // The job string carries the password: held as one, as every job string is.
    const auto job = crypto::SecretString<char16_t>::Take(std::move(*converted));
    return RunJobString(legacy ? formats::LegacyFormat() : formats::CurrentFormat(), job, answer, threads);
}

}  // namespace qxv::cli
