/*
 * Runs one encrypt or decrypt job string on a worker thread and turns the library's notifications
 * into calls on a JobView. The constructor registers a window whose procedure runs on the
 * dispatcher's thread. Start spawns WorkerProc, which drives the format's service through RunJob
 * and then posts the finished message. WindowProcedure sends notify messages to Notify, which
 * answers overwrite questions, records success from the end notification and builds
 * ProgressEvents. It sends the finished message to Finish, which joins the worker, shows any
 * warnings and tells the view the job ended.
 */
#include "app/job_runner.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/file_error_message.h"
#include "app/message_texts.h"
#include "jobservice/job_status.h"
#include "platform/text_encoding.h"

namespace qxv::app {
namespace {

using namespace container;
using namespace jobservice;

// Private message numbers of the two progress dialogs.
constexpr uint32_t kLegacyNotifyMessage = 0x8001;
// Within one runner the notify and finished numbers never coincide: an encryption uses 0x8001 or
// 0x8002 against 0x8100, a decryption 0x8001 or 0x8003 against 0x8002.
constexpr uint32_t kEncryptCurrentNotifyMessage = 0x8002;
constexpr uint32_t kEncryptFinishedMessage = 0x8100;
constexpr uint32_t kDecryptCurrentNotifyMessage = 0x8003;
constexpr uint32_t kDecryptFinishedMessage = 0x8002;

// Returned for every notification once the view asks to cancel; the library takes it as a request
// to stop.
constexpr platform::MessageResult kCancelReply = -1;

int JobPercent(const formats::ProgressPayload& p)
{
    // The whole job's bar, from the job's byte counts.
    return ProgressPercentage(static_cast<int64_t>(p.doneBytes), static_cast<int64_t>(p.totalBytes));
}
void SetJobCounts(ProgressEvent& event, const formats::ProgressPayload& p)
{
    // The job's percent always travels with the byte counts it came from.
    event.upperPercent = JobPercent(p);
    event.doneBytes = p.doneBytes;
    event.totalBytes = p.totalBytes;
}
int ItemPercent(const formats::ProgressPayload& p)
{
    return ProgressPercentage(static_cast<int64_t>(p.itemDoneBytes), static_cast<int64_t>(p.itemSize));
}

// Blocks the worker until the service reports it is no longer busy, polling every 10 ms. The
// notify window is set before Execute so no early notification is lost, and it is cleared only
// after the job ends.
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
    case WarningReason::kShrankWhileRead: return Text(kTextWarningShrankWhileRead);
    case WarningReason::kGoneBeforeRead: return Text(kTextWarningGoneBeforeRead);
    case WarningReason::kNameNotUtf8: return Text(kTextWarningNameNotUtf8);
    case WarningReason::kSpecialBitsNotRestored: return Text(kTextWarningSpecialBitsNotRestored);
    }
    // A reason outside the switch yields an empty reason text, and the line keeps only its path.
    return {};
}

}  // namespace

// Example: done 3 of total 7 gives 300 and 700 after scaling, a unit of 7 and 300 / 7 = 42. Done
// 250 of 1000 gives a unit of 10 and 25. A negative total scales to a negative unit, and the
// negative result clamps to 0.
int ProgressPercentage(int64_t done, int64_t total)
{
    // An empty job counts as finished, so the division below never meets a zero total.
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

// The heading, then one line per warning in the form path：reason. An empty list gives an empty
// string, and Finish then shows nothing.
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

// Each entry's reason is either damaged data or a name the file system cannot hold. Any reason
// other than damaged data takes the name text.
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

JobRunner::JobRunner(JobKind kind, ProgressJob job, JobView& view,
                     std::shared_ptr<platform::MessageDispatcher> dispatcher)
    : kind_(kind), job_(std::move(job)), view_(view)
{
    const bool encryption = kind_ == JobKind::Encryption;
    // The code page 932 library uses one notify message for both kinds of job. The UTF-16
    // libraries use one for each kind.
    notifyMessage_ = Format().Width() == formats::TextWidth::kCodePage932 ? kLegacyNotifyMessage
                     : encryption                                         ? kEncryptCurrentNotifyMessage
                                                                          : kDecryptCurrentNotifyMessage;
    finishedMessage_ = encryption ? kEncryptFinishedMessage : kDecryptFinishedMessage;
    // The procedure captures this, so the window must not outlive the runner. The destructor
    // destroys the window before anything else.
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
    // The joinable check keeps a second Start from replacing a running worker.
    if (!worker_.joinable()) worker_ = std::thread([this] { WorkerProc(); });
}

void JobRunner::RequestStop() { platform::RequestStop(window_); }

void JobRunner::WorkerProc()
{
    // Visit supplies the service and job string in the width of the job's format, so RunJob is
    // instantiated for either string type.
    job_.Visit(
        [&](const auto& calls, const auto& jobString) { RunJob(calls.service(), window_, notifyMessage_, jobString); });
    // Posted rather than called, so Finish and the view run on the dispatcher's thread, not the
    // worker's.
    platform::PostMessage(window_, finishedMessage_, 0, 0);
}

platform::MessageResult JobRunner::WindowProcedure(uint32_t message, platform::MessageParam wParam,
                                                   platform::MessageParam lParam)
{
    // The finished message is checked first. Any message that is neither finished nor notify is
    // answered with 0.
    if (message == finishedMessage_) {
        Finish();
        return 0;
    }
    if (message != notifyMessage_) return 0;
    const platform::MessageResult reply = Notify(static_cast<int32_t>(wParam), reinterpret_cast<const void*>(lParam));
    // A cancel overrides every reply, including an overwrite answer, so the job stops at whatever
    // notification comes next.
    return view_.CancelRequested() ? kCancelReply : reply;
}

void JobRunner::Finish()
{
    // The worker has already posted its last message, so this join waits only for WorkerProc to
    // return.
    if (worker_.joinable()) worker_.join();
    // A decryption's warnings (special permission bits not restored) are for
    // qxvtr; this list's heading speaks of encrypting.
    if (succeeded_ && kind_ == JobKind::Encryption) {
        const std::u16string warnings =
            JobWarningsText(Format().Visit([](const auto& calls) { return calls.service().LastWarnings(); }));
        if (!warnings.empty()) view_.ShowJobMessage(warnings, MessageIcon::Warning);
    }
    view_.JobFinished();
}

platform::MessageResult JobRunner::Notify(int32_t code, const void* payload)
{
    const formats::PayloadDecoder& payloads = Format().payloads;
    // The end notification carries the job's success. It is the only place succeeded_ is set, and
    // Finish reads it afterwards.
    if (code == (kind_ == JobKind::Encryption ? kNotifyEncryptEnd : kNotifyDecryptEnd)) {
        // The engines put a container in place only on success, so a failed
        // encryption has nothing to delete; the files a failed decryption
        // wrote stay: they are whole, and the user may want them.
        succeeded_ = payloads.end(payload).success;
        if (!succeeded_)
            view_.ShowJobMessage(FailureText(), Cancelled() ? MessageIcon::Information : MessageIcon::Error);
        return 0;
    }
    if (kind_ == JobKind::Decryption && code == kNotifyOverwrite) {
        const formats::OverwritePayload query = payloads.overwrite(payload);
        // The view's answer, from 1 to 4 or -1, goes back to the library as the message result.
        return view_.AskOverwrite({query.path, query.narrowPath, query.existing, query.incoming});
    }
    const std::optional<ProgressEvent> event =
        kind_ == JobKind::Encryption ? EncryptionEvent(code, payload) : DecryptionEvent(code, payload);
    if (event) view_.ShowProgress(*event);
    return 0;
}

std::optional<ProgressEvent> JobRunner::EncryptionEvent(int32_t code, const void* payload) const
{
    if (code != kNotifyEncryptStart && code != kNotifyItemStart && code != kNotifyJobBytes &&
        code != kNotifyItemBytes) {
        return std::nullopt;
    }
    const formats::ProgressPayload progress = Format().payloads.progress(code, payload);
    ProgressEvent event;
    // The job's start sets only the container label and a zero job bar.
    if (code == kNotifyEncryptStart) {
        event.upperLabel = std::u16string(progress.containerPath.View());
        event.upperPercent = 0;
        return event;
    }
    if (code == kNotifyItemStart) {
        event.lowerLabel = std::u16string(progress.itemName.View());
        event.lowerPercent = 0;
    }
    // A format that reports the job and the item apart means only one of them in each message.
    const bool both = !Format().countsApart;
    // With counts apart, a job-bytes message sets only the job counts and an item-bytes message
    // sets only the item percent. An item start sets the job counts and keeps its zero item
    // percent. When the format reports both together, an item start also takes the item percent
    // from the payload, overriding that zero.
    if (both || code != kNotifyItemBytes) SetJobCounts(event, progress);
    if (both || code == kNotifyItemBytes) event.lowerPercent = ItemPercent(progress);
    return event;
}

std::optional<ProgressEvent> JobRunner::DecryptionEvent(int32_t code, const void* payload) const
{
    if (code != kNotifyDecryptStart && code != kNotifyEntryStart && code != kNotifyEntryBytes &&
        code != kNotifyEntryEnd) {
        return std::nullopt;
    }
    const formats::ProgressPayload progress = Format().payloads.progress(code, payload);
    ProgressEvent event;
    switch (code) {
    case kNotifyDecryptStart:
        event.upperLabel = std::u16string(progress.containerPath.View());
        event.upperPercent = 0;
        return event;
    case kNotifyEntryStart:
        event.lowerLabel = std::u16string(progress.itemName.View());
        event.lowerPercent = 0;
        break;
    case kNotifyEntryBytes: event.lowerPercent = ItemPercent(progress); break;
    // An entry's end puts the item bar at 100 whatever its byte counts say.
    case kNotifyEntryEnd: event.lowerPercent = 100; break;
    }
    // Every decryption event except the start also updates the job counts.
    SetJobCounts(event, progress);
    return event;
}

std::u16string JobRunner::FailureText() const
{
    std::u16string text = ResultText();
    if (kind_ == JobKind::Decryption) {
        const std::u16string unrestored =
            UnrestoredText(Format().Visit([](const auto& calls) { return calls.service().LastUnrestored(); }));
        // A blank line separates the failure's reason from the list of files left out.
        if (!unrestored.empty()) text += u"\n\n" + unrestored;
    }
    return text;
}

bool JobRunner::Cancelled() const
{
    return Format().Visit([](const auto& calls) { return calls.service().LastResult(); }) ==
           ResultPair{kResultLibrary, kCodeCancelled};
}

std::u16string JobRunner::ResultText() const
{
    const auto [result, path] = Format().Visit([](const auto& calls) {
        auto& service = calls.service();
        return std::pair{service.LastResult(), formats::DecodedText(service.LastErrorText().c_str())};
    });
    // The order of checks matters: a cancel is named before a system error, and a system error
    // before any format-specific text.
    if (result == ResultPair{kResultLibrary, kCodeCancelled}) return Text(kTextJobStopped);
    if (result.kind == kResultSystem)
        return FileErrorMessage<std::u16string>(static_cast<platform::Win32Error>(result.code), path, true);
    if (kind_ == JobKind::Decryption) {
        // The Windows formats keep the Windows program's one text.
        const std::u16string_view own = !Format().windowsPeer && result.kind == kResultLibrary
                                            ? ThirdFormatRefusalText(result.code)
                                            : std::u16string_view();
        // ThirdFormatRefusalText returns an empty view for codes it does not know, so those fall
        // back to the generic failure text.
        return Text(own.empty() ? kTextDecryptionFailed : own);
    }
    // Only a library of 932 names meets a name it cannot write.
    if (result == ResultPair{kResultLibrary, kCodeNotRepresentable}) return Text(kTextLegacyNoUnicodeNames);
    if (result == ResultPair{kResultLibrary, kCodeKeyNeedsMemory}) return Text(kTextKeyNeedsMemory);
    return Text(kTextEncryptionFailed);
}

}  // namespace qxv::app
