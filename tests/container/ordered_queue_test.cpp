#include "container/pipeline/ordered_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qxv::container::pipeline {
namespace {

using namespace std::chrono_literals;

// Without workers, with one and with several: the same outcome.
class OrderedQueueTest : public ::testing::TestWithParam<unsigned> {
protected:
    Workers workers_{ThreadBudget(GetParam())};
};

INSTANTIATE_TEST_SUITE_P(Threads, OrderedQueueTest, ::testing::Values(1u, 2u, 4u),
                         [](const auto& param) { return "Threads" + std::to_string(param.param); });

// One at a time: every item reaches its step in order, and the job is never
// more than the byte budget ahead of the steps.
TEST_P(OrderedQueueTest, WorkBehindRunsInOrderWithinTheBudget)
{
    std::vector<int> seen;
    std::atomic<size_t> put{0};
    std::atomic<int> inSteps{0};
    size_t done = 0;
    size_t mostAhead = 0;
    OrderedQueue<int> queue(workers_, {.bytes = 1000, .atOnce = 1}, [&](int& item, uint64_t order) {
        // The job's thread helps, but never beside a worker.
        EXPECT_EQ(++inSteps, 1);
        EXPECT_EQ(static_cast<uint64_t>(item), order);
        mostAhead = std::max(mostAhead, put.load() - done);
        std::this_thread::sleep_for(100us);
        seen.push_back(item);
        done += 100;
        --inSteps;
    });
    for (int i = 0; i < 200; ++i) {
        put += 100;
        queue.Put(i, 100);
    }
    EXPECT_FALSE(queue.WaitUntilDone());
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
    EXPECT_LE(mostAhead, 1000u + 100u);
}

// Two at once, and the later of two failures comes first: the earlier in order
// is the one reported, items after it that had not started never run, and a
// Put after it throws it.
TEST_P(OrderedQueueTest, TheFirstFailureInOrderIsReportedAndStopsWhatFollows)
{
    std::atomic<int> ranAfter{0};
    OrderedQueue<int> queue(workers_, {.bytes = 10'000, .atOnce = 2}, [&](int& item, uint64_t) {
        if (item == 3) {
            std::this_thread::sleep_for(20ms);
            throw std::runtime_error("3");
        }
        if (item == 4) throw std::runtime_error("4");
        if (item > 4) ++ranAfter;
    });
    try {
        for (int i = 0; i < 50; ++i) queue.Put(i, 1);
    } catch (const std::runtime_error&) {
        // A Put after a failure throws one; without workers the step's own.
    }
    const auto failure = queue.WaitUntilDone();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure.order, 3u);
    try {
        std::rethrow_exception(failure.error);
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "3");
    }
    EXPECT_LT(ranAfter.load(), 45);
}

// Results taken by number in any order, an untaken one dropped, a failure
// thrown at its own turn only; closing drops what waits.
TEST_P(OrderedQueueTest, WorkAheadGivesEachResultOrFailureByItsNumber)
{
    std::atomic<int> steps{0};
    OrderedQueue<int, std::string> queue(workers_, {.items = 8, .atOnce = 3}, [&](int& item, uint64_t) {
        ++steps;
        if (item == 5) throw std::runtime_error("five");
        return std::to_string(item * 10);
    });
    std::vector<uint64_t> orders;
    for (int i = 0; i < 8; ++i) orders.push_back(queue.Put(i, 0));
    EXPECT_EQ(queue.Take(orders[2]), "20");
    EXPECT_EQ(queue.Take(orders[0]), "0");
    queue.Drop(orders[1]);
    EXPECT_THROW(queue.Take(orders[5]), std::runtime_error);
    EXPECT_EQ(queue.Take(orders[7]), "70");
    EXPECT_EQ(queue.Take(orders[3]), "30");
    queue.Close();
    EXPECT_LE(steps.load(), 8);
}

// The job's one worker busy with another stage's long task: the job's thread
// runs the items itself rather than wait for it, for a result, for room and
// for the end.
TEST(OrderedQueueOnABusyWorker, TheJobsThreadDoesTheWorkItWouldWaitFor)
{
    Workers workers{ThreadBudget(2)};
    std::atomic<bool> busy{false};
    std::atomic<bool> release{false};
    workers.Post([&] {
        busy = true;
        while (!release) std::this_thread::sleep_for(1ms);
    });
    while (!busy) std::this_thread::sleep_for(1ms);
    const std::thread::id job = std::this_thread::get_id();
    {
        OrderedQueue<int, std::thread::id> ahead(workers, {.items = 4, .atOnce = 2},
                                                 [](int&, uint64_t) { return std::this_thread::get_id(); });
        std::vector<uint64_t> orders;
        for (int i = 0; i < 4; ++i) orders.push_back(ahead.Put(i, 0));
        for (const uint64_t order : orders) EXPECT_EQ(ahead.Take(order), job);

        std::vector<int> seen;
        OrderedQueue<int> behind(workers, {.bytes = 20, .atOnce = 1}, [&](int& item, uint64_t) {
            EXPECT_EQ(std::this_thread::get_id(), job);
            seen.push_back(item);
        });
        for (int i = 0; i < 6; ++i) behind.Put(i, 10);
        EXPECT_FALSE(behind.WaitUntilDone());
        EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5}));
        release = true;  // the queues end once the tasks they posted have run
    }
}

}  // namespace
}  // namespace qxv::container::pipeline
