#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "container/folder_names.h"
#include "container/notifications.h"
#include "container/pipeline/ordered_queue.h"
#include "container/pipeline/spares.h"
#include "container/pipeline/workers.h"
#include "platform/folder_handle.h"

namespace qxv::container {

// Small new files made, written and named on the job's workers, two at a
// time, while the job's thread deciphers the next ones: restoring many small
// files is the file system's work, and one thread leaves the other cores
// idle. Files go on in batches of a few, made in order, so that handing them
// on costs little beside making them. Only a file with nothing at its name goes behind; the job's thread
// waits for every file handed on before anything else could see them (a name
// looked up again, a file that replaces one, a question, folder times). The
// first failure in the container's order is the job's failure: files after it
// that were not yet named never appear, whole ones may stay, as after any
// failure. Without workers nothing goes behind.
class RestoreBehind {
public:
    // A file's bytes are held in memory until it is written.
    static constexpr uint64_t kLargestFile = 1u << 20;
    static constexpr size_t kMaxWaitingBytes = 4u << 20;
    static constexpr size_t kBatchFiles = 16;
    static constexpr size_t kBatchBytes = 256u << 10;
    static constexpr size_t kMostPendingNames = 1u << 16;

    struct File {
        std::shared_ptr<const platform::FolderHandle> folder;
        uint64_t folderId = 0;
        std::u16string name;
        std::u16string path;  // the path the user sees, for errors
        FileAttributeRecord record;
        std::optional<uint32_t> mode;  // the permission bits, for a format that keeps them
        std::vector<uint8_t> bytes;
    };

    explicit RestoreBehind(pipeline::Workers& workers);
    // Drops what waits and waits for the files in progress.
    ~RestoreBehind() = default;
    RestoreBehind(const RestoreBehind&) = delete;
    RestoreBehind& operator=(const RestoreBehind&) = delete;

    // Whether a file of size bytes, with nothing standing at its name, goes behind.
    bool Takes(uint64_t size) const { return files_.Threaded() && size < kLargestFile; }
    // Memory for the next file's bytes, empty.
    std::vector<uint8_t> TakeSpare();
    // Hands the file on, with the next few; throws the failure a file handed
    // on earlier met.
    void Restore(File&& file);
    // Whether a file handed on since the last Drain goes to name in folder.
    bool Pending(uint64_t folderId, const std::u16string& name) const;
    // Returns once every file handed on is in place; throws the first failure.
    void Drain();
    // Waits for the files handed on so far, gathered ones included; the first
    // failure among them.
    std::exception_ptr WaitForEarlierFailure();

    // Runs job steps that hand files on and returns once every file is in
    // place. When a step throws, a file's failure is what the job reports:
    // every file handed on came before the step that failed.
    template <class Steps>
    void RestoringFiles(Steps&& steps)
    {
        try {
            steps();
        } catch (...) {
            if (std::exception_ptr earlier = WaitForEarlierFailure()) std::rethrow_exception(earlier);
            throw;
        }
        Drain();
    }

private:
    using Batch = std::vector<File>;
    void HandOnBatch();
    void RestoreNow(Batch& batch, uint64_t order);

    // The job's thread's own: each folder and name handed on since the last
    // Drain. Two names that share a hash cost only a Drain.
    FolderNames pending_;
    Batch gathering_;
    size_t gatheringBytes_ = 0;
    pipeline::SparePieces spare_{2 * kBatchFiles, 256u << 10};
    pipeline::OrderedQueue<Batch> files_;  // last: its steps use the above
};

}  // namespace qxv::container
