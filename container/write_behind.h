#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <vector>

#include "container/pipeline/ordered_queue.h"
#include "container/pipeline/spares.h"
#include "container/pipeline/workers.h"

namespace qxv::container {

// The most one write system call puts into a file's cached pages. A larger
// write makes the kernel fill larger page-cache folios, which on a virtual
// machine that hands free memory back to its host come fresh from the host
// and took several times longer to fill: a container of 1 GiB written in 2 MiB
// writes took 4.5-5.4 s here against 1.25 s in 64 KiB ones, and restored files
// took several times as long in 256 KiB writes. Measured here, restored files
// fill 5 % faster in 32 KiB writes than in 64 KiB, and containers 8 % slower.
inline constexpr size_t kLargestContainerWrite = size_t{64} << 10;
inline constexpr size_t kLargestRestoredWrite = size_t{32} << 10;

// Bytes handed to write in turn, at most `most` of them at a time.
template <typename Write>
void WriteInPieces(std::span<const uint8_t> bytes, size_t most, Write&& write)
{
    for (size_t done = 0; done < bytes.size(); done += most)
        write(bytes.subspan(done, std::min(most, bytes.size() - done)));
}

// Writes on the job's workers, so the disk works while the job's thread
// reads, enciphers or inflates the next bytes. Each Write is copied and
// reaches the target in order as one write, just as it would without the
// workers; a few MiB wait at most, so memory stays bounded and a slow disk
// holds the job back. The first failure of a write stops the rest and is
// thrown on the job's thread, by a later Write or by Drain. Without workers
// every write happens at once on the caller's thread, as without this stage.
class WriteBehind {
public:
    using Target = std::function<void(std::span<const uint8_t>)>;
    static constexpr size_t kMaxWaitingBytes = 4u << 20;
    // Writing less than this behind a job costs more than it saves.
    static constexpr uint64_t kWorthwhileSize = 1u << 20;

    explicit WriteBehind(pipeline::Workers& workers);
    // Drops what waits and waits for the write in progress.
    ~WriteBehind() = default;
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Where the next bytes go; whatever went to the previous target was
    // drained or waited for, and its failure seen.
    void Open(Target target);
    bool Threaded() const { return writes_.Threaded(); }
    // Whether bytes handed on are not yet at the target.
    bool Writing() { return writes_.Busy(); }
    void Write(std::span<const uint8_t> bytes);
    // The same for bytes already in a piece of memory from TakeSpare: handed
    // on without a copy.
    void Write(std::vector<uint8_t>&& piece);
    // Small writes gathered into one: bytes join the piece being gathered
    // until the next would overflow pieceSize, and a write of pieceSize or
    // more goes on by itself. Every other call hands the gathered piece on
    // first, and DropGatheredAndWait drops it.
    void Gather(std::span<const uint8_t> bytes, size_t pieceSize);
    // Memory a written piece left, to fill and hand back; its size is
    // whatever it was.
    std::vector<uint8_t> TakeSpare();
    // Returns once everything written so far is at the target; throws the
    // failure a write met.
    void Drain();
    // For a job that failed and a target about to go: the writes handed on
    // still happen, and this waits for them; a failure stays for
    // WaitForEarlierFailure.
    void DropGatheredAndWait() noexcept;
    // Waits for the writes handed on so far; the failure one of them met, if
    // any. A job that failed itself reports this first: without the workers it
    // would have come first.
    std::exception_ptr WaitForEarlierFailure();

    // Runs job steps that write through this; when they throw, a failure one
    // of their writes met first is what the job reports, as it would have
    // been without the workers.
    template <class Steps>
    void ReportingEarlierFailures(Steps&& steps)
    {
        try {
            steps();
        } catch (...) {
            if (std::exception_ptr earlier = WaitForEarlierFailure()) std::rethrow_exception(earlier);
            throw;
        }
    }

private:
    void HandOnGathered();

    Target target_;
    std::vector<uint8_t> gathering_;                       // the job's thread's own
    std::exception_ptr failure_;                           // the job's thread's own: seen, not yet cleared by Open
    pipeline::SparePieces spare_{64, 1u << 20};            // written pieces, kept for their memory
    pipeline::OrderedQueue<std::vector<uint8_t>> writes_;  // last: its steps use the above
};

}  // namespace qxv::container
