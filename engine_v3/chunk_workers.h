#pragma once
#include <cstddef>
#include <functional>

#include "container/pipeline/ordered_queue.h"
#include "container/pipeline/workers.h"

namespace qxv::engine_v3 {

// Seals or opens a batch of chunks on the job's workers: chunks are
// independent, so a batch is shared out among the workers and the job's own
// thread, which returns once every chunk of it is done. Without workers the
// batch runs on the caller's thread alone.
class ChunkWorkers {
public:
    explicit ChunkWorkers(container::pipeline::Workers& workers);

    // work(i) for every i below count; work must not throw.
    void ForEach(size_t count, const std::function<void(size_t)>& work);

private:
    const unsigned shares_;                              // the workers and the job's thread
    const std::function<void(size_t)>* work_ = nullptr;  // the batch's, set before its chunks are put
    container::pipeline::OrderedQueue<size_t> chunks_;
};

}  // namespace qxv::engine_v3
