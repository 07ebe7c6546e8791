/*
 * Checks the conversions between timespec, the FileTime pair of seconds since 1601 and
 * nanoseconds, and Windows 100 ns tick counts. It also checks the wall clock and the tick counter.
 * A table of instants around 1970 and 1601 is run through every conversion in both directions.
 * Out-of-range inputs must clamp rather than wrap, and the all-zero FileTime stands for an unknown
 * time.
 */
#include "platform/file_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/tick_count.h"

namespace qxv::platform {
namespace {

constexpr int64_t kUnixEpoch = kFileTimeEpochOffsetSeconds;  // 1970-01-01 in seconds since 1601
// The same instant as kUnixEpoch, counted in 100 ns ticks: kUnixEpoch seconds times 10,000,000.
constexpr WindowsFileTime kUnixEpochTicks = 116'444'736'000'000'000;

TEST(FileTime, ConvertsAroundBothEpochsToTheNanosecond)
{
    const struct {
        timespec time;
        FileTime fileTime;
        WindowsFileTime ticks;  // as the Windows formats store it: below 100 ns cut off
    } cases[] = {
        {{0, 0}, {kUnixEpoch, 0}, kUnixEpochTicks},
        {{1, 100}, {kUnixEpoch + 1, 100}, kUnixEpochTicks + 10'000'001},
        {{1'700'000'000, 123'456'789},
         {kUnixEpoch + 1'700'000'000, 123'456'789},
         kUnixEpochTicks + 17'000'000'001'234'567},
        {{-1, 500'000'000}, {kUnixEpoch - 1, 500'000'000}, kUnixEpochTicks - 5'000'000},  // half a second before 1970
        {{-86'400, 0}, {kUnixEpoch - 86'400, 0}, kUnixEpochTicks - 864'000'000'000},
        {{-11'644'473'600, 0}, {}, 0},  // 1601-01-01: not known
        {{-11'644'473'600, 300}, {0, 300}, 3},
        {{0, 199}, {kUnixEpoch, 199}, kUnixEpochTicks + 1},
    };
    // Each case is checked in both directions. For example, {1, 100} is one second and 100 ns
    // after 1970, so its ticks are kUnixEpochTicks plus 10,000,000 for the second and 1 for the
    // 100 ns. {0, 199} keeps only 1 tick and loses the 99 ns, while FileTime keeps all 199.
    for (const auto& c : cases) {
        EXPECT_EQ(FileTimeFromTimespec(c.time), c.fileTime) << c.time.tv_sec;
        const timespec back = TimespecFromFileTime(c.fileTime);
        EXPECT_EQ(back.tv_sec, c.time.tv_sec);
        EXPECT_EQ(back.tv_nsec, c.time.tv_nsec);
        EXPECT_EQ(WindowsFileTimeFrom(c.fileTime), c.ticks) << c.time.tv_sec;
        // Ticks to FileTime and back must be exact, since a tick count has no part below a tick to
        // lose.
        EXPECT_EQ(WindowsFileTimeFrom(FileTimeFromWindows(c.ticks)), c.ticks);
    }
    // Zero means unknown. That is why 1601-01-01 exactly maps to FileTime{} and 0 ticks, while 300
    // ns later is known and gives 3 ticks.
    EXPECT_FALSE(FileTime{}.IsKnown());
    EXPECT_TRUE((FileTime{0, 1}).IsKnown());
}

TEST(FileTime, ClampsOutOfRange)
{
    // One nanosecond short of 1601 lies before the range and clamps to unknown. INT64_MAX seconds
    // saturates the nanoseconds as well.
    EXPECT_EQ(FileTimeFromTimespec({-11'644'473'601, 999'999'999}), FileTime{});
    EXPECT_EQ(FileTimeFromTimespec({INT64_MAX, 0}), (FileTime{INT64_MAX, 999'999'999}));
    // Past the FILETIME range the Windows formats store the largest FILETIME.
    EXPECT_EQ(WindowsFileTimeFrom(FileTimeFromTimespec({INT64_MAX / 2, 0})), UINT64_MAX);
    EXPECT_EQ(WindowsFileTimeFrom(FileTime{INT64_MAX, 999'999'999}), UINT64_MAX);
    // The whole FILETIME range survives the trip through FileTime and timespec.
    for (WindowsFileTime t : {UINT64_MAX, UINT64_MAX - UINT64_MAX % 10'000'000, UINT64_MAX / 2 + 1, uint64_t{1}}) {
        // UINT64_MAX minus its remainder by 10,000,000 is the largest whole-second tick count.
        // UINT64_MAX / 2 + 1 probes the middle and 1 the smallest known value.
        EXPECT_EQ(WindowsFileTimeFrom(FileTimeFromTimespec(TimespecFromFileTime(FileTimeFromWindows(t)))), t);
    }
}

TEST(FileTime, CurrentTimeMatchesTheWallClock)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    const FileTime current = CurrentFileTime();
    // Allows 5 s between the two clock readings.
    EXPECT_NEAR(static_cast<double>(current.seconds - kUnixEpoch), static_cast<double>(seconds), 5.0);
}

TEST(TickCount, IsNonZeroAndFollowsElapsedTime)
{
    const uint64_t start = GetTickCount();
    EXPECT_NE(start, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const uint64_t end = GetTickCount();
    // The 30 ms sleep sets the lower bound, and 10,000 bounds the gap loosely from above.
    EXPECT_GE(end - start, 30u);
    EXPECT_LT(end - start, 10'000u);
}

}  // namespace
}  // namespace qxv::platform
