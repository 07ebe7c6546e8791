#pragma once
#include "container/pipeline/thread_budget.h"

namespace qxv::testing {

// The thread budget of the jobs one test starts; the one before comes back after it.
class ScopedJobThreads {
public:
    explicit ScopedJobThreads(unsigned threads) : before_(container::pipeline::DefaultJobThreads())
    {
        container::pipeline::SetDefaultJobThreads(threads);
    }
    ~ScopedJobThreads() { container::pipeline::SetDefaultJobThreads(before_); }
    ScopedJobThreads(const ScopedJobThreads&) = delete;
    ScopedJobThreads& operator=(const ScopedJobThreads&) = delete;

private:
    unsigned before_;
};

}  // namespace qxv::testing
