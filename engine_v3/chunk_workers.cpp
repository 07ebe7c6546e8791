#include "engine_v3/chunk_workers.h"

namespace qxv::engine_v3 {

ChunkWorkers::ChunkWorkers(unsigned threads)
{
    for (unsigned i = 1; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

ChunkWorkers::~ChunkWorkers()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    start_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void ChunkWorkers::ForEach(size_t count, const std::function<void(size_t)>& work)
{
    if (threads_.empty() || count < 2) {
        for (size_t i = 0; i < count; ++i) work(i);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        work_ = &work;
        count_ = count;
        next_ = 0;
        finished_ = 0;
        ++generation_;
    }
    start_.notify_all();
    Share();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return finished_ == count_; });
    work_ = nullptr;
}

void ChunkWorkers::Share()
{
    std::unique_lock lock(mutex_);
    while (work_ != nullptr && next_ < count_) {
        const size_t index = next_++;
        const auto* work = work_;
        lock.unlock();
        (*work)(index);
        lock.lock();
        if (++finished_ == count_) done_.notify_all();
    }
}

void ChunkWorkers::Run()
{
    unsigned seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
        }
        Share();
    }
}

}  // namespace qxv::engine_v3
