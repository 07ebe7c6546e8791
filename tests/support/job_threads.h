#pragma once
#include <cstdlib>

#include "container/pipeline/thread_budget.h"

namespace qxv::testing {

// The thread budget a suite's fixtures give their jobs: ctest runs some suites
// again with QXV_JOB_THREADS=1 and 8, and every job of such a run uses that
// many threads; otherwise one a core, as the programs do.
inline container::pipeline::ThreadBudget JobThreadsOfThisRun()
{
    if (const char* threads = std::getenv("QXV_JOB_THREADS"))
        return container::pipeline::ThreadBudget(static_cast<unsigned>(std::strtoul(threads, nullptr, 10)));
    return {};
}

}  // namespace qxv::testing
