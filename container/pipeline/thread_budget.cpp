#include "container/pipeline/thread_budget.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace qxv::container::pipeline {
namespace {

std::atomic<unsigned> chosenThreads{0};

}  // namespace

ThreadBudget::ThreadBudget() : ThreadBudget(DefaultJobThreads()) {}

void SetDefaultJobThreads(unsigned threads) { chosenThreads.store(threads); }

unsigned DefaultJobThreads()
{
    const unsigned chosen = chosenThreads.load();
    return chosen ? chosen : std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace qxv::container::pipeline
