#pragma once
#include <cstdint>
#include <string>

#include "container/engine_interface.h"
#include "container/file_w.h"
#include "container/notifications.h"
#include "container/pipeline/workers.h"
#include "container/read_window.h"
#include "container/restore_driver.h"

namespace qxv::container {

// What every format's reader holds and does alike around its own steps: the
// job, its notifications, the open container and the restore driver on the
// job's workers. A format's reader opens the container, reads its records,
// unlocks and parses its directory, and hands the driver its entries.
template <typename String>
class RestoringReader : public BasicContainerReader<String> {
public:
    void SendStart(uint64_t totalBytes) override { restore_.SendStart(totalBytes); }
    void CloseContainer() override { file_.Close(); }
    // Names the container.
    void SendEnd(bool success) noexcept override
    {
        notifier_.EndQuietly(kNotifyDecryptEnd, success, job_.containerPath.c_str());
    }
    UnrestoredEntries Unrestored() const override { return restore_.Unrestored().Entries(); }
    JobWarnings Warnings() const override { return restore_.Warnings(); }

protected:
    RestoringReader(DecryptionJob<String> job, ThrottleClock& clock, FolderRule folders)
        : job_(std::move(job)),
          notifier_(job_.target, clock),
          jobWorkers_(job_.threads),
          restore_(job_, notifier_, progress_, jobWorkers_, folders)
    {
        progress_.containerPath = job_.containerPath.c_str();
    }

    void Notify(int32_t code) { notifier_.DecryptionProgress(code, &progress_); }

    DecryptionJob<String> job_;
    Notifier notifier_;
    MFCEx::CFileW file_;
    ReadWindow window_{file_};  // the stored streams, many small ones at a time
    uint64_t fileLength_ = 0;
    pipeline::Workers jobWorkers_;  // the job's, for the restore's stages and the reader's own
    DecryptionProgress<String> progress_;
    RestoreDriver<String> restore_;
};

}  // namespace qxv::container
