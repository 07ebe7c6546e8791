#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "container/engine_interface.h"
#include "container/file_w.h"
#include "container/notifications.h"
#include "jobservice/job_request.h"
#include "jobservice/job_status.h"

namespace qxv::jobservice {

namespace MFCEx = container::MFCEx;
using container::BasicEngine;
using container::NotifyTarget;
using container::ThrottleClock;
using container::TickSource;

// An open container, as the inspection calls hand it out: read access,
// writing denied to others, until CloseContainer.
struct ContainerFile {
    MFCEx::CFileW file;
    std::u16string path;
};
using ContainerHandle = std::unique_ptr<ContainerFile>;

// The flat interface of one library. Both libraries are instances of this
// template (code page 932 texts for the legacy one, UTF-16 for the current
// one); they differ in the engine behind them and in a few constants.
// No call lets an exception out.
template <typename String>
class BasicJobService {
public:
    using Char = typename String::value_type;

    struct Identity {
        JobDialect dialect;
        uint16_t version;  // 100 legacy, 200 current
        // Whether a regular file is this library's container, from its start.
        container::HeaderMatch (*probeHeader)(MFCEx::CFileW& file);
    };

    BasicJobService(Identity identity, std::unique_ptr<BasicEngine<String>> engine, TickSource ticks = {});

    int32_t Execute(int32_t reserved, std::basic_string_view<Char> jobString, int32_t reserved2 = 0,
                    int32_t reserved3 = 0);
    uint16_t GetVersion() const { return identity_.version; }
    bool IsBusy();
    bool SetNotifyWindow(platform::WindowHandle window, uint32_t message);
    bool ClearNotifyWindow();
    void GetLastResult(ResultPair& result);
    ResultPair LastResult() { return status_.lastResult.Get(); }
    int32_t GetLastErrorText(Char* buffer, uint32_t bufferBytes);
    String LastErrorText() { return status_.lastErrorText.Get(); }
    // What the last Execute left out or cut, in the order met; empty after a failure too.
    container::JobWarnings LastWarnings() { return status_.lastWarnings.Get(); }
    // What the last decryption left out and went on; it then failed (1, 10) unless stopped otherwise.
    container::UnrestoredEntries LastUnrestored() { return status_.lastUnrestored.Get(); }

    // Container detection from the header: 1 for this library's container;
    // else 0 with (1, 1) for what is no container of its signature, (1, 2) or
    // (1, 20) for another version of it.
    int32_t CheckContainer(const String& path);
    // An open container, read access, writing denied to others; null with
    // (1, 1) for what is not a regular file with the library's signature.
    ContainerHandle OpenContainer(const String& path);
    int32_t CloseContainer(ContainerHandle handle);

    // For the record-level inspection calls of each library: leaves (0, 0) and
    // an empty text, or maps the exception being handled, and returns the
    // result code of the mapped pair (kind 1: the code; kind 2: -1).
    void RecordSuccess();
    int32_t RecordCurrentException();
    void RecordFailure(ResultPair result, const String& text);
    JobDialect Dialect() const { return identity_.dialect; }
    ThrottleClock& Throttle() { return throttle_; }
    // Where notifications go now, as a job copies it when it starts.
    NotifyTarget CurrentTarget();
    // How many threads the jobs (and the inventories) started from now on may
    // use: one a core until set. Each copies it when it starts, as it copies
    // the notification target.
    void SetJobThreads(container::pipeline::ThreadBudget threads) { jobThreads_.Set(threads); }
    container::pipeline::ThreadBudget JobThreads() { return jobThreads_.Get(); }

private:
    int32_t RunEncryption(const BasicJobRequest<String>& request);
    int32_t RunDecryption(const BasicJobRequest<String>& request);
    std::u16string CheckedPath(const String& path);

    Identity identity_;
    std::unique_ptr<BasicEngine<String>> engine_;
    BasicJobStatusBlock<String> status_;
    ThrottleClock throttle_;
    GuardedCell<container::pipeline::ThreadBudget> jobThreads_;
};

// The shape every yes-or-no inspection call shares: `check` gives the library
// code that refuses the container, or 0; any exception becomes the service's
// result as Execute would map it. 1 when accepted, else 0.
template <typename String, typename Check>
int32_t InspectContainer(BasicJobService<String>& service, const String& path, Check check)
{
    try {
        if (const int32_t refusal = check(); refusal != 0) {
            service.RecordFailure({kResultLibrary, refusal}, path);
            return 0;
        }
        service.RecordSuccess();
        return 1;
    } catch (...) {
        service.RecordCurrentException();
        return 0;
    }
}

using JobServiceA = BasicJobService<std::string>;
using JobServiceW = BasicJobService<std::u16string>;

extern template class BasicJobService<std::string>;
extern template class BasicJobService<std::u16string>;

}  // namespace qxv::jobservice
