#pragma once
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qxv::engine_v3 {

// Seals or opens a batch of chunks on the job's threads: chunks are
// independent, so a batch is shared out among the workers and the job's own
// thread, which returns once every chunk of it is done. With one job thread
// the batch runs on the caller's thread alone.
class ChunkWorkers {
public:
    // threads: the job's budget, the caller's thread counted.
    explicit ChunkWorkers(unsigned threads);
    ~ChunkWorkers();
    ChunkWorkers(const ChunkWorkers&) = delete;
    ChunkWorkers& operator=(const ChunkWorkers&) = delete;

    // work(i) for every i below count; work must not throw.
    void ForEach(size_t count, const std::function<void(size_t)>& work);

private:
    void Run();
    void Share();  // takes indices of the current batch until none is left

    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable done_;
    const std::function<void(size_t)>* work_ = nullptr;
    size_t count_ = 0;
    size_t next_ = 0;
    size_t finished_ = 0;
    unsigned generation_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace qxv::engine_v3
