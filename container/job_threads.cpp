/*
 * Holds one process-wide thread count for jobs: the value last set, or when that is 0 the
 * machine's reported cores, never fewer than one.
 */
#include "container/job_threads.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace qxv::container {
namespace {

std::atomic<unsigned> chosenThreads{0};

}  // namespace

unsigned JobThreads()
{
    const unsigned chosen = chosenThreads.load();
    return chosen ? chosen : std::max(1u, std::thread::hardware_concurrency());
}

void SetJobThreads(unsigned threads) { chosenThreads.store(threads); }

}  // namespace qxv::container
