#pragma once
#include <string>
#include <type_traits>
#include <utility>

#include "cli/progress_printer.h"
#include "cli/result_messages.h"
#include "container/job_warning.h"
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

// Runs call (which calls into service) on this thread with the service's
// notifications going to a printer: the notification window belongs to this
// thread too, so every notification is a direct call rather than a round trip.
template <typename Char, typename Service, typename Call>
JobReport RunWithProgress(Service& service, ProgressStyle style, int answer, Call&& call)
{
    auto loop = platform::MessageLoop::Create();
    ProgressPrinter<Char> printer(style, answer);
    const platform::WindowHandle window = platform::RegisterWindow(
        [&](uint32_t message, platform::MessageParam code, platform::MessageParam payload) -> platform::MessageResult {
            if (message != kNotifyMessage) return 0;
            return printer.Handle(static_cast<int32_t>(code), reinterpret_cast<const void*>(payload));
        },
        loop);
    service.SetNotifyWindow(window, kNotifyMessage);
    std::forward<Call>(call)();
    service.ClearNotifyWindow();
    platform::DestroyWindow(window);
    printer.Finish();
    const auto text = service.LastErrorText();
    std::u16string fileName;
    if constexpr (std::is_same_v<Char, char16_t>) fileName = text;
    else fileName = platform::Utf16FromCp932(text).value_or(platform::Utf16FromFileNameBytes(text));
    return {service.LastResult(), fileName, printer.LastItem(), service.LastWarnings(), service.LastUnrestored()};
}

// Prints the job's warnings and, on failure, its message on stderr; returns the exit status.
int Conclude(const JobReport& report, ResultContext context, const OutputOptions& output);

// "qxvtr: " and the text on stderr.
void PrintError(const std::string& text);

}  // namespace qxv::cli
