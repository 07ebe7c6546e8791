/*
 * Runs posted tasks on helper threads that Post starts as needed, up to the budget's helpers; each
 * loops in Run over one mutex-guarded queue, and the destructor lets them empty it, then joins
 * them.
 */
#include "container/pipeline/workers.h"

#include <utility>

namespace qxv::container::pipeline {

Workers::Workers(ThreadBudget budget) : count_(budget.Helpers()) {}

Workers::~Workers()
{
    std::vector<std::thread> threads;
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        // Joined without the lock: threads still finishing queued tasks need the mutex.
        threads = std::move(threads_);
    }
    for (std::thread& thread : threads) thread.join();
}

void Workers::Post(std::function<void()> task)
{
    MutexLock lock(mutex_);
    tasks_.push_back(std::move(task));
    waiting_.store(tasks_.size(), std::memory_order_relaxed);
    // A thread starts only when none is idle.
    if (idle_ == 0 && threads_.size() < count_) threads_.emplace_back([this] { Run(); });
}

void Workers::Run()
{
    MutexLock lock(mutex_);
    for (;;) {
        ++idle_;
        mutex_.Await([&]() QXV_REQUIRES(mutex_) { return stopping_ || !tasks_.empty(); });
        --idle_;
        if (tasks_.empty()) return;  // stopping, and nothing left
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        waiting_.store(tasks_.size(), std::memory_order_relaxed);
        mutex_.Unlock();
        task();
        mutex_.Lock();
    }
}

}  // namespace qxv::container::pipeline
