#include "container/write_behind.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qxv::container {
namespace {

using Bytes = std::vector<uint8_t>;

// One thread writes in place, more write behind: the target sees the same.
class WriteBehindTest : public ::testing::TestWithParam<unsigned> {
protected:
    pipeline::Workers workers_{pipeline::ThreadBudget(GetParam())};
};

INSTANTIATE_TEST_SUITE_P(Threads, WriteBehindTest, ::testing::Values(1u, 8u),
                         [](const auto& param) { return "Threads" + std::to_string(param.param); });

// A slow target: every write arrives whole and in order, and the job never
// gets more than the bound ahead of the disk.
TEST_P(WriteBehindTest, WritesArriveInOrderOneByOneWithinTheBound)
{
    std::vector<Bytes> arrived;
    std::atomic<size_t> handedBytes{0};
    size_t arrivedBytes = 0;
    size_t mostAhead = 0;
    WriteBehind behind(workers_);
    behind.Open([&](std::span<const uint8_t> bytes) {
        mostAhead = std::max(mostAhead, handedBytes.load() - arrivedBytes);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        arrived.emplace_back(bytes.begin(), bytes.end());
        arrivedBytes += bytes.size();
    });
    std::vector<Bytes> written;
    for (size_t i = 0; i < 60; ++i) {
        Bytes piece(1 + (i * 37 % 7) * 100'000, static_cast<uint8_t>(i));
        handedBytes += piece.size();
        behind.Write(piece);
        written.push_back(std::move(piece));
    }
    behind.Drain();
    EXPECT_EQ(arrived, written);
    EXPECT_LE(mostAhead, WriteBehind::kMaxWaitingBytes + 700'000);
}

// The first failing write stops the rest; the job hears of it by a later
// Write or Drain, and it wins over a failure the job met afterwards.
TEST_P(WriteBehindTest, AFailedWriteStopsTheRestAndIsTheFailureReported)
{
    size_t calls = 0;
    WriteBehind behind(workers_);
    behind.Open([&](std::span<const uint8_t>) {
        if (++calls == 3) throw std::runtime_error("disk full");
    });
    const Bytes piece(1000, 1);
    std::string reported;
    try {
        behind.ReportingEarlierFailures([&] {
            for (int i = 0; i < 5; ++i) behind.Write(piece);
            throw std::logic_error("the job's own later failure");
        });
    } catch (const std::exception& failure) {
        reported = failure.what();
    }
    EXPECT_EQ(reported, "disk full");
    EXPECT_EQ(calls, 3u);

    // A new target starts clean.
    Bytes arrived;
    behind.Open([&](std::span<const uint8_t> bytes) { arrived.assign(bytes.begin(), bytes.end()); });
    behind.Write(piece);
    behind.Drain();
    EXPECT_EQ(arrived, piece);
}

// A job that fails itself: what was handed on is still written, in case it
// fails first, and nothing reaches the target once DropGatheredAndWait returns.
TEST_P(WriteBehindTest, NothingReachesTheTargetAfterDropGatheredAndWait)
{
    std::atomic<size_t> calls{0};
    std::atomic<bool> stopped{false};
    std::atomic<bool> lateWrite{false};
    WriteBehind behind(workers_);
    behind.Open([&](std::span<const uint8_t>) {
        if (stopped) lateWrite = true;
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const Bytes piece(100'000, 2);
    for (int i = 0; i < 30; ++i) behind.Write(piece);
    behind.DropGatheredAndWait();
    stopped = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(lateWrite);
    EXPECT_EQ(calls.load(), 30u);
    EXPECT_EQ(behind.WaitForEarlierFailure(), nullptr);
}

}  // namespace
}  // namespace qxv::container
