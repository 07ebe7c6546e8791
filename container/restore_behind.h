#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "container/folder_names.h"
#include "container/notifications.h"
#include "container/spare_pieces.h"
#include "platform/folder_handle.h"

namespace qxv::container {

// Small new files made, written and named on threads of their own, two at
// a time, while the job's thread deciphers the next ones: restoring many
// small files is the file system's work, and one thread leaves the other
// cores idle. Only a file with nothing at its name goes behind; the job's
// thread waits for every file handed on before anything else could see them
// (a name looked up again, a file that replaces one, a question, folder times).
// The first failure in the container's order is the job's failure: files
// after it that were not yet named never appear, whole ones may stay, as after
// any failure. With one job thread (JobThreads) nothing goes behind.
class RestoreBehind {
public:
    // A file's bytes are held in memory until it is written.
    static constexpr uint64_t kLargestFile = 1u << 20;
    static constexpr size_t kMaxWaitingBytes = 4u << 20;

    struct File {
        std::shared_ptr<const platform::FolderHandle> folder;
        uint64_t folderId = 0;
        std::u16string name;
        std::u16string path;  // the path the user sees, for errors
        FileAttributeRecord record;
        std::vector<uint8_t> bytes;
    };

    RestoreBehind();
    // Drops what waits and waits for the files in progress.
    ~RestoreBehind();
    RestoreBehind(const RestoreBehind&) = delete;
    RestoreBehind& operator=(const RestoreBehind&) = delete;

    // Whether a file of size bytes, with nothing standing at its name, goes behind.
    bool Takes(uint64_t size) const { return threaded_ && size < kLargestFile; }
    // Memory for the next file's bytes, empty.
    std::vector<uint8_t> TakeSpare();
    // Hands the file on; throws the failure a file handed on earlier met.
    void Restore(File&& file);
    // Whether a file handed on since the last Drain goes to name in folder.
    bool Pending(uint64_t folderId, const std::u16string& name) const;
    // Returns once every file handed on is in place; throws the first failure.
    void Drain();
    // The first failure of a file handed on so far, once all are done.
    std::exception_ptr EarlierFailure();

    // Runs job steps that hand files on and returns once every file is in
    // place. When a step throws, a file's failure is what the job reports:
    // every file handed on came before the step that failed.
    template <class Steps>
    void RestoringFiles(Steps&& steps)
    {
        try {
            steps();
        } catch (...) {
            if (std::exception_ptr earlier = EarlierFailure()) std::rethrow_exception(earlier);
            throw;
        }
        Drain();
    }

private:
    struct Queued {
        uint64_t order;
        File file;
    };
    // The job's thread waits for room, or for every file to be done.
    enum class Awaited { Nothing, Room, Idle };
    void WaitFor(Awaited awaited, std::unique_lock<std::mutex>& lock);
    bool Reached(Awaited awaited) const;  // with the mutex held
    void Run();
    void RestoreNow(const Queued& queued);

    const bool threaded_;
    const unsigned workers_;
    // The job's thread's own: each folder and name handed on since the last
    // Drain. Two names that share a hash cost only a Drain.
    FolderNames pending_;
    uint64_t nextOrder_ = 0;

    std::mutex mutex_;
    std::condition_variable work_;  // the workers wait here
    std::condition_variable room_;  // the job's thread waits here
    std::deque<Queued> waiting_;
    size_t waitingBytes_ = 0;
    unsigned running_ = 0;
    unsigned idle_ = 0;  // workers waiting for a file: wake one
    Awaited awaited_ = Awaited::Nothing;
    bool stopping_ = false;
    SparePieces spare_{16, 256u << 10};
    std::exception_ptr failure_;
    std::atomic<uint64_t> failedAt_{UINT64_MAX};  // the order of the first failed file
    std::vector<std::thread> threads_;
};

}  // namespace qxv::container
