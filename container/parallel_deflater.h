#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "container/deflater.h"
#include "container/job_threads.h"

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

    // threads 1 compresses on the caller's thread; more start only once a
    // second block is needed, so small inputs cost no thread.
    explicit ParallelDeflater(size_t bufferSize, unsigned threads = JobThreads());
    ~ParallelDeflater();
    ParallelDeflater(const ParallelDeflater&) = delete;
    ParallelDeflater& operator=(const ParallelDeflater&) = delete;

    // As Deflater::Put: output is handed on, on the caller's thread, in whole
    // buffers until the stream ends.
    void Put(std::span<const uint8_t> input, bool finish, const Emit& emit);

private:
    struct Job;

    void Submit(bool last, const Emit& emit);
    void WriteOldest(const Emit& emit);
    void Append(std::span<const uint8_t> bytes, const Emit& emit);
    void StartWorkers();
    void Work();

    const unsigned threads_;
    std::vector<uint8_t> block_;                 // input not yet handed to a job
    std::vector<uint8_t> dictionary_;            // the last 32 KiB handed on
    std::deque<std::unique_ptr<Job>> inFlight_;  // in stream order
    std::unique_ptr<z_stream_s> inlineStream_;
    bool started_ = false;     // header written
    unsigned long check_ = 1;  // Adler-32 of everything written so far

    std::vector<uint8_t> buffer_;
    size_t used_ = 0;

    std::mutex mutex_;
    std::condition_variable wake_;  // workers: a job is waiting, or stop
    std::condition_variable done_;  // caller: a job is finished
    std::deque<Job*> waiting_;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace qxv::container
