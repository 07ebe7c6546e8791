#pragma once
#include <string>
#include <utility>

#include "cli/progress_printer.h"
#include "cli/result_messages.h"
#include "container/job_warning.h"
#include "container/pipeline/thread_budget.h"
#include "formats/format_description.h"
#include "jobservice/job_status.h"
#include "platform/text_encoding.h"
#include "platform/window.h"

namespace qxv::cli {

// How a command shows its job; filled from --quiet, --progress and --verbose.
struct OutputOptions {
    ProgressStyle progress = ProgressStyle::kNone;
    bool verbose = false;
    // --quiet: no progress, and no advice (a weak password) either.
    bool quiet = false;
};

// What a job left behind for the messages.
struct JobReport {
    jobservice::ResultPair result;
    std::u16string fileName;  // the error text: the file a system error is about
    std::string lastItem;     // printable
    container::JobWarnings warnings;
    container::UnrestoredEntries unrestored;  // a decryption's files it left out
};

inline constexpr uint32_t kNotifyMessage = 0x8000 + 0x100;  // a private message number

// Runs call (which calls into the format's service) on this thread with the
// service's notifications going to a printer and its jobs on at most threads
// threads: the notification window belongs to this thread too, so every
// notification is a direct call rather than a round trip.
template <typename Call>
JobReport RunWithProgress(const formats::FormatDescription& format, ProgressStyle style, int answer,
                          container::pipeline::ThreadBudget threads, Call&& call)
{
    auto loop = platform::MessageLoop::Create();
    ProgressPrinter printer(format.payloads, style, answer);
    const platform::WindowHandle window = platform::RegisterWindow(
        [&](uint32_t message, platform::MessageParam code, platform::MessageParam payload) -> platform::MessageResult {
            if (message != kNotifyMessage) return 0;
            return printer.Handle(static_cast<int32_t>(code), reinterpret_cast<const void*>(payload));
        },
        loop);
    return format.Visit([&](const auto& calls) {
        auto& service = calls.service();
        service.SetNotifyWindow(window, kNotifyMessage);
        service.SetJobThreads(threads);
        std::forward<Call>(call)();
        service.ClearNotifyWindow();
        platform::DestroyWindow(window);
        printer.Finish();
        return JobReport{service.LastResult(), formats::DecodedText(service.LastErrorText().c_str()),
                         printer.LastItem(), service.LastWarnings(), service.LastUnrestored()};
    });
}

// Prints the job's warnings and, on failure, its message on stderr; returns the exit status.
int Conclude(const JobReport& report, ResultContext context, const OutputOptions& output);

// Why an entry was not restored, or where and why a walk stopped, in words.
std::string UnrestoredWords(const container::UnrestoredEntry& entry);

// "qxvtr: " and the text on stderr.
void PrintError(const std::string& text);

}  // namespace qxv::cli
