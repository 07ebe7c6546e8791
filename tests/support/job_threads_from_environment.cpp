// Linked into the suites that ctest runs again under QXV_JOB_THREADS=1, 8:
// every job of such a run uses that many threads.
#include <cstdlib>

#include "container/pipeline/thread_budget.h"

namespace {

const bool chosen = [] {
    if (const char* threads = std::getenv("QXV_JOB_THREADS"))
        qxv::container::pipeline::SetDefaultJobThreads(static_cast<unsigned>(std::strtoul(threads, nullptr, 10)));
    return true;
}();

}  // namespace
