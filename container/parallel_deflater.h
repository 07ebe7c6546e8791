#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "container/deflater.h"
#include "container/pipeline/ordered_queue.h"
#include "container/pipeline/spares.h"
#include "container/pipeline/workers.h"

struct z_stream_s;

namespace qxv::container {

// The Deflater's stream, compressed on several threads: the input is cut into
// blocks, each deflated with the 32 KiB before it as its dictionary and ended
// with a sync flush, and the pieces are joined in order under one zlib header
// and one combined Adler-32. Same settings as the Deflater; any plain inflate
// reads the result. The bytes do not depend on the thread count, and an input
// of one block comes out exactly as the Deflater writes it.
class ParallelDeflater {
public:
    using Emit = Deflater::Emit;
    static constexpr size_t kBlockSize = 128 * 1024;

    // Compresses on the job's workers, and on the caller's thread without
    // them. One serves a whole job: each stream ends with Put(..., true), and
    // the next Put starts another.
    ParallelDeflater(size_t bufferSize, pipeline::Workers& workers);
    ~ParallelDeflater();
    ParallelDeflater(const ParallelDeflater&) = delete;
    ParallelDeflater& operator=(const ParallelDeflater&) = delete;

    // As Deflater::Put: output is handed on, on the caller's thread, in whole
    // buffers until the stream ends.
    void Put(std::span<const uint8_t> input, bool finish, const Emit& emit);

private:
    struct Job;
    class RawStream;  // a raw deflate stream, kept from one block to the next

    void Submit(bool last, const Emit& emit);
    void WriteOldest(const Emit& emit);
    void WriteJob(const Job& job, const Emit& emit);
    void Append(std::span<const uint8_t> bytes, const Emit& emit);
    static void Compress(Job& job, pipeline::Spares<std::unique_ptr<RawStream>>& streams);

    const size_t mostInFlight_;
    std::vector<uint8_t> block_;       // input not yet handed to a job
    std::vector<uint8_t> dictionary_;  // the last 32 KiB handed on
    std::deque<uint64_t> inFlight_;    // the jobs' orders, in stream order
    bool started_ = false;             // header written
    unsigned long check_ = 1;          // Adler-32 of everything written so far

    std::vector<uint8_t> buffer_;
    size_t used_ = 0;

    pipeline::Spares<std::unique_ptr<RawStream>> streams_;
    pipeline::OrderedQueue<std::unique_ptr<Job>, std::unique_ptr<Job>> jobs_;  // last: its steps use the above
};

}  // namespace qxv::container
