#pragma once
#include "container/job_threads.h"

namespace qxv::testing {

// A job thread count for one test; the count before comes back after it.
class ScopedJobThreads {
public:
    explicit ScopedJobThreads(unsigned threads) : before_(container::JobThreads())
    {
        container::SetJobThreads(threads);
    }
    ~ScopedJobThreads() { container::SetJobThreads(before_); }
    ScopedJobThreads(const ScopedJobThreads&) = delete;
    ScopedJobThreads& operator=(const ScopedJobThreads&) = delete;

private:
    unsigned before_;
};

}  // namespace qxv::testing
