/*
 * Checks the figures a progress display shows. FiguresAt turns bytes done, total bytes and elapsed
 * seconds into a percent, a mean speed and the seconds left. ByteCountText and DurationText format
 * sizes and times.
 */
#include "app/transfer_figures.h"

#include <gtest/gtest.h>

namespace qxv::app {
namespace {

TEST(TransferFigures, SpeedAndTimeLeftComeFromTheMeanSpeedOnceHalfASecondHasPassed)
{
    struct Case {
        uint64_t done, total;
        double seconds;
        int percent;
        std::optional<uint64_t> perSecond, left;
    };
    const Case cases[] = {
        {0, 1000, 0.0, 0, std::nullopt, std::nullopt},
        {500, 1000, 0.4, 50, std::nullopt, std::nullopt},  // too early to tell
        {0, 1000, 2.0, 0, std::nullopt, std::nullopt},     // nothing done yet
        {250, 1000, 1.0, 25, 250, 3},
        {1 << 30, 4ull << 30, 2.0, 25, 1 << 29, 6},
        {1000, 1000, 4.0, 100, 250, 0},
        {1200, 1000, 1.0, 100, 1200, 0},  // a count past the total is done, not negative
        {0, 0, 1.0, 100, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.done) + "/" + std::to_string(c.total) + " after " + std::to_string(c.seconds));
        // Example: 250 of 1000 bytes after 1 s gives 25%, 250 B/s and 750 / 250 = 3 s left. Before
        // 0.5 s, or with nothing done, no speed or time is given, and a total of 0 reads as 100%.
        const TransferFigures figures = FiguresAt(c.done, c.total, c.seconds);
        EXPECT_EQ(figures.percent, c.percent);
        EXPECT_EQ(figures.bytesPerSecond, c.perSecond);
        EXPECT_EQ(figures.secondsLeft, c.left);
    }
}

TEST(TransferFigures, BytesAndDurationsAsPeopleReadThem)
{
    const std::pair<uint64_t, const char*> bytes[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {300ull << 20, "300.0 MiB"},
        {5ull << 40, "5.0 TiB"},
    };
    // Sizes below 1024 stay whole bytes, and from 1024 up they use binary units with one decimal.
    for (const auto& [count, text] : bytes) EXPECT_EQ(ByteCountText(count), text);
    const std::pair<uint64_t, const char*> durations[] = {{0, "0:00"}, {7, "0:07"}, {754, "12:34"}, {3723, "1:02:03"}};
    // Durations read as m:ss, and as h:mm:ss once they reach an hour.
    for (const auto& [seconds, text] : durations) EXPECT_EQ(DurationText(seconds), text);
}

}  // namespace
}  // namespace qxv::app
