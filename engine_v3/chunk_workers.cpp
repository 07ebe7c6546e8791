#include "engine_v3/chunk_workers.h"

namespace qxv::engine_v3 {

ChunkWorkers::ChunkWorkers(container::pipeline::Workers& workers)
    : shares_(workers.Count() + 1),
      // The job's thread works on chunks too, and the queue counts it among those at once.
      chunks_(workers, {.atOnce = workers.Count() + 1}, [this](size_t& index, uint64_t) { (*work_)(index); })
{
}

void ChunkWorkers::ForEach(size_t count, const std::function<void(size_t)>& work)
{
    if (!chunks_.Threaded() || count < 2) {
        for (size_t i = 0; i < count; ++i) work(i);
        return;
    }
    // Chunks are alike: the workers get their shares, the job's thread does the rest.
    work_ = &work;
    const size_t handedOn = count * (shares_ - 1) / shares_;
    for (size_t i = 0; i < handedOn; ++i) chunks_.Put(i, 0);
    for (size_t i = handedOn; i < count; ++i) work(i);
    chunks_.WaitUntilDone();
    work_ = nullptr;
}

}  // namespace qxv::engine_v3
