#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "container/spare_pieces.h"

namespace qxv::container {

// Writes on a thread of its own, so the disk works while the job's thread
// reads, enciphers or inflates the next bytes. Each Write is copied and
// reaches the target in order as one write, just as it would without the
// thread; a few MiB wait at most, so memory stays bounded and a slow disk
// holds the job back. The first failure of a write
// stops the rest and is thrown on the job's thread, by a later Write or by
// Drain. With one job thread (JobThreads) every write happens at once on the
// caller's thread, as without this stage.
class WriteBehind {
public:
    using Target = std::function<void(std::span<const uint8_t>)>;
    static constexpr size_t kMaxWaitingBytes = 4u << 20;
    // Writing less than this behind a job costs more than it saves.
    static constexpr uint64_t kWorthwhileSize = 1u << 20;

    WriteBehind();
    // Drops what waits and waits for the write in progress.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Where the next bytes go; whatever went to the previous target was
    // drained or stopped, and its failure seen.
    void Open(Target target);
    bool Threaded() const { return threaded_; }
    void Write(std::span<const uint8_t> bytes);
    // The same for bytes already in a piece of memory from TakeSpare: handed
    // on without a copy.
    void Write(std::vector<uint8_t>&& piece);
    // Small writes gathered into one: bytes join the piece being gathered
    // until the next would overflow pieceSize, and a write of pieceSize or
    // more goes on by itself. Every other call hands the gathered piece on
    // first, and Stop drops it.
    void Gather(std::span<const uint8_t> bytes, size_t pieceSize);
    // Memory a written piece left, to fill and hand back; its size is
    // whatever it was.
    std::vector<uint8_t> TakeSpare();
    // Returns once everything written so far is at the target; throws the
    // failure a write met.
    void Drain();
    // As Drain, for a job that failed and a target about to go: the writes
    // handed on still happen, and a failure stays for EarlierFailure.
    void Stop() noexcept;
    // The failure a write handed on so far met, if any. A job that failed
    // itself reports this first: without the thread it would have come first.
    std::exception_ptr EarlierFailure();

    // Runs job steps that write through this; when they throw, a failure one
    // of their writes met first is what the job reports, as it would have
    // been without the thread.
    template <class Steps>
    void ReportingEarlierFailures(Steps&& steps)
    {
        try {
            steps();
        } catch (...) {
            if (std::exception_ptr earlier = EarlierFailure()) std::rethrow_exception(earlier);
            throw;
        }
    }

private:
    // Until everything handed on is written or a write failed.
    void WaitForWrites(std::unique_lock<std::mutex>& lock);
    void HandOnGathered();
    void RethrowFailure();  // with the mutex held
    void Run();

    const bool threaded_;
    Target target_;
    std::vector<uint8_t> gathering_;   // the job's thread's own
    SparePieces spare_{64, 1u << 20};  // written pieces, kept for their memory

    std::mutex mutex_;
    std::condition_variable work_;  // the writing thread waits here
    std::condition_variable room_;  // the job's thread waits here
    std::deque<std::vector<uint8_t>> waiting_;
    size_t waitingBytes_ = 0;
    bool writing_ = false;
    bool writerIdle_ = false;  // waits for work: wake it
    bool jobWaiting_ = false;  // waits for room or the end: wake it
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace qxv::container
