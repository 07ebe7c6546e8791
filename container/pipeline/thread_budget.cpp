/*
 * Gives the default budget one thread a core, never fewer than one.
 */
#include "container/pipeline/thread_budget.h"

#include <algorithm>
#include <thread>

namespace qxv::container::pipeline {

ThreadBudget::ThreadBudget() : ThreadBudget(std::max(1u, std::thread::hardware_concurrency())) {}

}  // namespace qxv::container::pipeline
