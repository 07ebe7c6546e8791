#include "app/job_runner.h"

#include <algorithm>
#include <chrono>
#include <type_traits>

#include "app/file_error_message.h"
#include "app/message_texts.h"
#include "container/text_width.h"
#include "jobservice/job_status.h"
#include "platform/text_encoding.h"

namespace qxv::app {
namespace {

using namespace container;
using namespace jobservice;

// Private message numbers of the two progress dialogs.
constexpr uint32_t kLegacyNotifyMessage = 0x8001;
constexpr uint32_t kEncryptCurrentNotifyMessage = 0x8002;
constexpr uint32_t kEncryptFinishedMessage = 0x8100;
constexpr uint32_t kDecryptCurrentNotifyMessage = 0x8003;
constexpr uint32_t kDecryptFinishedMessage = 0x8002;

constexpr platform::MessageResult kCancelReply = -1;

std::u16string Decoded(const char* text)
{
    if (text == nullptr) return {};
    // Bytes that are not 932 are shown rather than dropped.
    return platform::Utf16FromCp932(text).value_or(platform::Utf16FromFileNameBytes(text));
}
std::u16string Decoded(const char16_t* text) { return text == nullptr ? std::u16string() : std::u16string(text); }

// The counts of a progress payload, whichever record the library sent.
struct Progress {
    std::u16string containerPath;
    std::u16string itemName;
    uint64_t total = 0;
    uint64_t done = 0;
    uint64_t itemSize = 0;
    uint64_t itemDone = 0;

    int JobPercent() const { return ProgressPercentage(static_cast<int64_t>(done), static_cast<int64_t>(total)); }
    int ItemPercent() const
    {
        return ProgressPercentage(static_cast<int64_t>(itemDone), static_cast<int64_t>(itemSize));
    }
};

template <typename Char>
Progress ReadProgress(const void* payload)
{
    const auto& info = *static_cast<const BasicProgressInfo<Char>*>(payload);
    return {Decoded(info.containerPath), Decoded(info.itemName), info.totalBytes, info.doneBytes, info.itemSize,
            info.itemDoneBytes};
}

Progress ReadWideProgress(const void* payload)
{
    const auto& info = *static_cast<const ProgressInfoWide*>(payload);
    return {Decoded(info.containerPath), Decoded(info.entryName), info.totalBytes, info.doneBytes, info.entrySize,
            info.entryDoneBytes};
}

// The writers' notifications. The legacy library reports the job and the
// item apart; the current one carries both in every message.
template <typename Char>
std::optional<ProgressEvent> EncryptionEvent(int32_t code, const void* payload)
{
    constexpr bool current = std::is_same_v<Char, char16_t>;
    ProgressEvent event;
    switch (code) {
    case kNotifyEncryptStart:
        event.upperLabel = ReadProgress<Char>(payload).containerPath;
        event.upperPercent = 0;
        return event;
    case kNotifyItemStart:
    case kNotifyJobBytes:
    case kNotifyItemBytes: {
        const Progress progress = ReadProgress<Char>(payload);
        if (code == kNotifyItemStart) {
            event.lowerLabel = progress.itemName;
            event.lowerPercent = 0;
        }
        if (current || code != kNotifyItemBytes) event.upperPercent = progress.JobPercent();
        if (current || code == kNotifyItemBytes) event.lowerPercent = progress.ItemPercent();
        return event;
    }
    default: return std::nullopt;
    }
}

std::optional<ProgressEvent> DecryptionEvent(int32_t code, const void* payload, bool current)
{
    if (code != kNotifyDecryptStart && code != kNotifyEntryStart && code != kNotifyEntryBytes &&
        code != kNotifyEntryEnd) {
        return std::nullopt;
    }
    const Progress progress = current ? ReadWideProgress(payload) : ReadProgress<char>(payload);
    ProgressEvent event;
    switch (code) {
    case kNotifyDecryptStart:
        event.upperLabel = progress.containerPath;
        event.upperPercent = 0;
        return event;
    case kNotifyEntryStart:
        event.lowerLabel = progress.itemName;
        event.lowerPercent = 0;
        break;
    case kNotifyEntryBytes: event.lowerPercent = progress.ItemPercent(); break;
    case kNotifyEntryEnd: event.lowerPercent = 100; break;
    }
    event.upperPercent = progress.JobPercent();
    return event;
}

template <typename Char>
OverwriteQuestion ReadOverwriteQuestion(const void* payload)
{
    const auto& query = *static_cast<const BasicOverwriteQuery<Char>*>(payload);
    OverwriteQuestion question{Decoded(query.path), std::nullopt, query.existing, query.incoming};
    if constexpr (std::is_same_v<Char, char>) question.legacyPath = std::string(query.path ? query.path : "");
    return question;
}

template <typename Char>
bool EndSucceeded(const void* payload)
{
    return static_cast<const BasicEndInfo<Char>*>(payload)->success != 0;
}

template <typename Service, typename String>
void RunJob(Service& service, platform::WindowHandle window, uint32_t message, const String& jobString)
{
    service.SetNotifyWindow(window, message);
    service.Execute(0, jobString, 0, 0);
    while (service.IsBusy()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    service.ClearNotifyWindow();
}

std::u16string ReasonText(WarningReason reason)
{
    switch (reason) {
    case WarningReason::kNotARegularFile: return Text(kTextWarningNotARegularFile);
    case WarningReason::kGrewWhileRead: return Text(kTextWarningGrewWhileRead);
    case WarningReason::kLinkToAncestor: return Text(kTextWarningLinkToAncestor);
    case WarningReason::kBackslashInName: return Text(kTextWarningBackslashInName);
    case WarningReason::kSwappedForLink: return Text(kTextWarningSwappedForLink);
    case WarningReason::kNameWindowsCannotHold: return Text(kTextWarningNameWindowsCannotHold);
    }
    return {};
}

}  // namespace

JobServices ProcessJobServices() { return {QVTRLibV2::TheJobService(), QVTRLibV1::TheJobService()}; }

int ProgressPercentage(int64_t done, int64_t total)
{
    if (total == 0) return 100;
    // 128 bits: scaling a count near the top of the 64-bit range must not overflow.
    __int128 scaledDone = done;
    __int128 scaledTotal = total;
    if (total < 100) {
        scaledDone *= 100;
        scaledTotal *= 100;
    }
    const __int128 unit = scaledTotal / 100;
    const __int128 percent = unit != 0 ? scaledDone / unit : 0;
    // The bar shows 0 to 100; a count past its total (a file that grew) stops at the end.
    return static_cast<int>(std::clamp<__int128>(percent, 0, 100));
}

std::u16string JobWarningsText(const JobWarnings& warnings)
{
    if (warnings.empty()) return {};
    std::u16string text = Text(kTextJobWarnings);
    for (const JobWarning& warning : warnings) {
        text += u'\n';
        text += warning.path;
        text += Text(u"：");
        text += ReasonText(warning.reason);
    }
    return text;
}

std::u16string UnrestoredText(const UnrestoredEntries& entries)
{
    if (entries.empty()) return {};
    std::u16string text = Text(kTextUnrestored);
    for (const UnrestoredEntry& entry : entries) {
        text += u'\n';
        text += entry.path;
        text += Text(u"：");
        text +=
            Text(entry.reason == UnrestoredReason::kDamagedData ? kTextUnrestoredDamaged : kTextUnrestoredNameNotHeld);
    }
    return text;
}

JobRunner::JobRunner(JobServices services, JobKind kind, ProgressJob job, JobView& view,
                     std::shared_ptr<platform::MessageDispatcher> dispatcher)
    : services_(services), kind_(kind), job_(std::move(job)), view_(view)
{
    const bool encryption = kind_ == JobKind::Encryption;
    notifyMessage_ = !RunsCurrentLibrary() ? kLegacyNotifyMessage
                     : encryption          ? kEncryptCurrentNotifyMessage
                                           : kDecryptCurrentNotifyMessage;
    finishedMessage_ = encryption ? kEncryptFinishedMessage : kDecryptFinishedMessage;
    window_ = platform::RegisterWindow(
        [this](uint32_t message, platform::MessageParam wParam, platform::MessageParam lParam) {
            return WindowProcedure(message, wParam, lParam);
        },
        std::move(dispatcher));
}

JobRunner::~JobRunner()
{
    platform::DestroyWindow(window_);
    if (worker_.joinable()) worker_.join();
}

void JobRunner::Start()
{
    if (!worker_.joinable()) worker_ = std::thread([this] { WorkerProc(); });
}

void JobRunner::WorkerProc()
{
    if (RunsCurrentLibrary()) {
        RunJob(services_.current, window_, notifyMessage_, job_.wideJob);
    } else {
        RunJob(services_.legacy, window_, notifyMessage_, job_.narrowJob);
    }
    platform::PostMessage(window_, finishedMessage_, 0, 0);
}

platform::MessageResult JobRunner::WindowProcedure(uint32_t message, platform::MessageParam wParam,
                                                   platform::MessageParam lParam)
{
    if (message == finishedMessage_) {
        Finish();
        return 0;
    }
    if (message != notifyMessage_) return 0;
    const platform::MessageResult reply = Notify(static_cast<int32_t>(wParam), reinterpret_cast<const void*>(lParam));
    return view_.CancelRequested() ? kCancelReply : reply;
}

void JobRunner::Finish()
{
    if (worker_.joinable()) worker_.join();
    if (succeeded_) {
        const std::u16string warnings =
            JobWarningsText(RunsCurrentLibrary() ? services_.current.LastWarnings() : services_.legacy.LastWarnings());
        if (!warnings.empty()) view_.ShowJobMessage(warnings);
    }
    view_.JobFinished();
}

platform::MessageResult JobRunner::Notify(int32_t code, const void* payload)
{
    const bool current = RunsCurrentLibrary();
    std::optional<ProgressEvent> event;
    if (kind_ == JobKind::Encryption) {
        if (code == kNotifyEncryptEnd) {
            // The engines put a container in place only on success, so a failed
            // job has nothing here to delete.
            succeeded_ = current ? EndSucceeded<char16_t>(payload) : EndSucceeded<char>(payload);
            if (!succeeded_) view_.ShowJobMessage(FailureText());
            return 0;
        }
        event = current ? EncryptionEvent<char16_t>(code, payload) : EncryptionEvent<char>(code, payload);
    } else {
        if (code == kNotifyDecryptEnd) {
            // Files already written stay: they are whole, and the user may want them.
            succeeded_ = current ? EndSucceeded<char16_t>(payload) : EndSucceeded<char>(payload);
            if (!succeeded_) view_.ShowJobMessage(FailureText());
            return 0;
        }
        if (code == kNotifyOverwrite) {
            return view_.AskOverwrite(current ? ReadOverwriteQuestion<char16_t>(payload)
                                              : ReadOverwriteQuestion<char>(payload));
        }
        event = DecryptionEvent(code, payload, current);
    }
    if (event) view_.ShowProgress(*event);
    return 0;
}

std::u16string JobRunner::FailureText() const
{
    std::u16string text = ResultText();
    if (kind_ == JobKind::Decryption) {
        const std::u16string unrestored = UnrestoredText(RunsCurrentLibrary() ? services_.current.LastUnrestored()
                                                                              : services_.legacy.LastUnrestored());
        if (!unrestored.empty()) text += u"\n\n" + unrestored;
    }
    return text;
}

std::u16string JobRunner::ResultText() const
{
    const bool current = RunsCurrentLibrary();
    const ResultPair result = current ? services_.current.LastResult() : services_.legacy.LastResult();
    if (result == ResultPair{kResultLibrary, kCodeCancelled}) return Text(kTextJobStopped);
    if (result.kind == kResultSystem) {
        const std::u16string path =
            current ? services_.current.LastErrorText() : Decoded(services_.legacy.LastErrorText().c_str());
        return FileErrorMessage<std::u16string>(static_cast<platform::Win32Error>(result.code), path, true);
    }
    if (kind_ == JobKind::Decryption) return Text(kTextDecryptionFailed);
    // Only the legacy writer meets a name it cannot write.
    if (!current && result == ResultPair{kResultLibrary, kCodeNotRepresentable}) return Text(kTextLegacyNoUnicodeNames);
    return Text(kTextEncryptionFailed);
}

}  // namespace qxv::app
