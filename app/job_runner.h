#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/ui_port.h"
#include "container/job_warning.h"
#include "container/notifications.h"
#include "platform/window.h"

namespace qxv::app {

// The bar position for `done` of `total`: 100 for an empty total; totals
// below 100 (or negative) are scaled by 100 first, then done / (total / 100),
// kept to the bar's range.
int ProgressPercentage(int64_t done, int64_t total);

// One notification of a running job, decoded: only what it changes is set.
struct ProgressEvent {
    std::optional<std::u16string> upperLabel;  // the container, as the job starts
    std::optional<std::u16string> lowerLabel;  // the item or entry, as it starts
    std::optional<int> upperPercent;           // the whole job
    std::optional<int> lowerPercent;           // the current item
    // The whole job's bytes, with its percent.
    std::optional<uint64_t> doneBytes;
    std::optional<uint64_t> totalBytes;
    bool operator==(const ProgressEvent&) const = default;
};

// The decryption job's question about a file that exists.
struct OverwriteQuestion {
    std::u16string path;
    // A legacy job names files in code page 932; the file is looked at by that name.
    std::optional<std::string> legacyPath;
    container::FileAttributeRecord existing;
    container::FileAttributeRecord incoming;
};

// The drawing side of a running job (the progress dialogs, or a test). Every
// call comes on the thread of the runner's dispatcher.
class JobView {
public:
    virtual ~JobView() = default;
    virtual void ShowProgress(const ProgressEvent& event) = 0;
    // The OverwriteAnswer 1 to 4, or -1 to stop the job.
    virtual int AskOverwrite(const OverwriteQuestion& question) = 0;
    // Asked at every notification: true stops the job there.
    virtual bool CancelRequested() const = 0;
    // The one message of a job: why it failed (the error icon; a cancel only
    // informs), or what a job that succeeded left out (a warning).
    virtual void ShowJobMessage(const std::u16string& text, MessageIcon icon) = 0;
    // The job and its thread have ended.
    virtual void JobFinished() = 0;
};

enum class JobKind { Encryption, Decryption };

// Runs one job string on a worker thread (WorkerProc) on the library of the
// job's format, and turns that library's notifications into calls on the
// view, on the dispatcher's thread.
class JobRunner {
public:
    JobRunner(JobKind kind, ProgressJob job, JobView& view, std::shared_ptr<platform::MessageDispatcher> dispatcher);
    // Nothing reaches the view any more; a job still running goes on without
    // its window and the worker is waited for.
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Starts the worker; later calls do nothing.
    void Start();
    // Asks the job to stop now, without waiting for its next message.
    void RequestStop();
    // Once the view heard JobFinished: whether the job did all it was asked.
    bool Succeeded() const { return succeeded_; }

private:
    platform::MessageResult WindowProcedure(uint32_t message, platform::MessageParam wParam,
                                            platform::MessageParam lParam);
    void WorkerProc();
    platform::MessageResult Notify(int32_t code, const void* payload);
    const formats::FormatDescription& Format() const { return *job_.format; }
    std::optional<ProgressEvent> EncryptionEvent(int32_t code, const void* payload) const;
    std::optional<ProgressEvent> DecryptionEvent(int32_t code, const void* payload) const;
    // Why the job failed, and for a decryption the files it left out.
    std::u16string FailureText() const;
    std::u16string ResultText() const;
    bool Cancelled() const;
    void Finish();

    JobKind kind_;
    ProgressJob job_;
    JobView& view_;
    uint32_t notifyMessage_;
    uint32_t finishedMessage_;
    platform::WindowHandle window_ = 0;
    std::thread worker_;
    bool succeeded_ = false;
};

// The message for what a job left out or cut; empty when nothing was.
std::u16string JobWarningsText(const container::JobWarnings& warnings);
// The lines a failed decryption adds for each file it left out; empty when none was.
std::u16string UnrestoredText(const container::UnrestoredEntries& entries);

}  // namespace qxv::app
