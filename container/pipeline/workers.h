#pragma once
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "container/pipeline/mutex.h"
#include "container/pipeline/thread_budget.h"

namespace qxv::container::pipeline {

// The threads a job lends its stages: at most the budget's helpers, started
// as the first tasks come and kept until the job ends, so a job of many
// files starts each thread once. Every stage of the job posts its tasks here,
// so together they never use more threads than the budget. A task must not
// wait for another task: it does one piece of work and ends, and a stage
// with more to do posts again.
class Workers {
public:
    explicit Workers(ThreadBudget budget);
    // Every stage that posted here is gone by now; joins the threads.
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // 0: the job does everything on its own thread.
    unsigned Count() const { return count_; }
    void Post(std::function<void()> task);
    // Whether a posted task waits for a worker: a task that works through
    // many items lets it have its turn. A hint, read without the mutex.
    bool OthersWaiting() const { return waiting_.load(std::memory_order_relaxed) > 0; }

private:
    void Run();

    const unsigned count_;
    Mutex mutex_;
    std::deque<std::function<void()>> tasks_ QXV_GUARDED_BY(mutex_);
    std::atomic<size_t> waiting_{0};  // tasks_.size(), for OthersWaiting
    unsigned idle_ QXV_GUARDED_BY(mutex_) = 0;
    bool stopping_ QXV_GUARDED_BY(mutex_) = false;
    std::vector<std::thread> threads_ QXV_GUARDED_BY(mutex_);
};

}  // namespace qxv::container::pipeline
