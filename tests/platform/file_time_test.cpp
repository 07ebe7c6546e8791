#include "platform/file_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/tick_count.h"

namespace qxv::platform {
namespace {

constexpr FileTime kUnixEpoch = 116'444'736'000'000'000;

TEST(FileTime, ConvertsAroundBothEpochs)
{
    const struct {
        timespec time;
        FileTime ticks;
    } cases[] = {
        {{0, 0}, kUnixEpoch},
        {{1, 100}, kUnixEpoch + 10'000'001},
        {{1'700'000'000, 123'456'700}, kUnixEpoch + 17'000'000'001'234'567},
        {{-1, 500'000'000}, kUnixEpoch - 5'000'000},  // half a second before 1970
        {{-86'400, 0}, kUnixEpoch - 864'000'000'000},
        {{-11'644'473'600, 0}, 0},  // 1601-01-01
        {{-11'644'473'600, 300}, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileTimeFromTimespec(c.time), c.ticks) << c.time.tv_sec;
        const timespec back = TimespecFromFileTime(c.ticks);
        EXPECT_EQ(back.tv_sec, c.time.tv_sec);
        EXPECT_EQ(back.tv_nsec, c.time.tv_nsec);
    }
}

TEST(FileTime, CutsBelow100NanosecondsAndClampsOutOfRange)
{
    EXPECT_EQ(FileTimeFromTimespec({0, 199}), kUnixEpoch + 1);
    EXPECT_EQ(FileTimeFromTimespec({-11'644'473'601, 999'999'999}), 0u);
    EXPECT_EQ(FileTimeFromTimespec({INT64_MAX / 2, 0}), UINT64_MAX);
    EXPECT_EQ(FileTimeFromTimespec({INT64_MAX, 0}), UINT64_MAX);
    // The whole FileTime range survives the trip through timespec.
    for (FileTime t : {UINT64_MAX, UINT64_MAX - UINT64_MAX % 10'000'000, UINT64_MAX / 2 + 1}) {
        EXPECT_EQ(FileTimeFromTimespec(TimespecFromFileTime(t)), t);
    }
}

TEST(FileTime, CurrentTimeMatchesTheWallClock)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    const FileTime current = CurrentFileTime();
    EXPECT_NEAR(static_cast<double>(current - kUnixEpoch) / 1e7, static_cast<double>(seconds), 5.0);
}

TEST(TickCount, IsNonZeroAndFollowsElapsedTime)
{
    const uint64_t start = GetTickCount();
    EXPECT_NE(start, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const uint64_t end = GetTickCount();
    EXPECT_GE(end - start, 30u);
    EXPECT_LT(end - start, 10'000u);
}

}  // namespace
}  // namespace qxv::platform
