/*
 * Checks the conversion between platform file times and packed DOS date and time fields in both
 * directions. FromUnix shifts Unix seconds onto the file-time epoch, and Date and Time pack
 * calendar fields with the DOS bit layout so that expected values can be built by hand. One test
 * pins the edges of the convertible range, where anything outside it becomes zero fields. A sweep
 * compares both directions against gmtime_r. A last table refuses field values that name no real
 * date or time.
 */
#include "engine_v2/dos_time.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>

namespace QVTRLibV2 {
namespace {

using qxv::platform::FileTime;

// Adding the epoch offset makes FromUnix(0) the Unix epoch as a FileTime.
FileTime FromUnix(int64_t seconds, uint32_t nanoseconds = 0)
{
    return {seconds + qxv::platform::kFileTimeEpochOffsetSeconds, nanoseconds};
}

constexpr uint16_t Date(unsigned year, unsigned month, unsigned day)
{
    // Year minus 1980 sits in bits 9 to 15, month in 5 to 8 and day in 0 to 4, so Date(2000, 2,
    // 29) is 10240 + 64 + 29 = 0x285D.
    return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}
constexpr uint16_t Time(unsigned hour, unsigned minute, unsigned second)
{
    // Hour sits in bits 11 to 15, minute in 5 to 10 and halved seconds in 0 to 4, so Time(12, 34,
    // 57) is 24576 + 1088 + 28 = 0x645C, and odd seconds lose their last bit.
    return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

TEST(DosTime, ConvertsFileTimesInsideTheRangeAndZeroesTheRest)
{
    // 315,532,800 is 1980-01-01 00:00:00, which packs as date 0x0021 (year 0, month 1, day 1) with
    // time 0.
    const struct {
        const char* what;
        FileTime time;
        DosDateTime expected;
    } cases[] = {
        {"first second", FromUnix(315'532'800), {0x0021, 0x0000}},
        {"odd second truncates", FromUnix(315'532'801), {0x0021, 0x0000}},
        {"fraction truncates", FromUnix(315'532'803, 999'999'999), {0x0021, 0x0001}},
        {"leap day", FromUnix(951'827'697, 999'999'900), {0x285D, 0x645C}},
        {"last convertible second", FromUnix(4'354'819'199), {0xFF9F, 0xBF7D}},
        {"last even second", FromUnix(4'354'819'198), {0xFF9F, 0xBF7D}},
        {"one nanosecond before 1980", FromUnix(315'532'799, 999'999'999), {0, 0}},
        {"1979-12-31 23:59:59", FromUnix(315'532'799), {0, 0}},
        {"2108-01-01 00:00:00", FromUnix(4'354'819'200), {0, 0}},
        {"1601", FileTime{}, {0, 0}},
        {"largest file time", qxv::platform::FileTimeFromWindows(std::numeric_limits<uint64_t>::max()), {0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(DosDateTimeFromFileTime(c.time), c.expected) << c.what;
    // The figures above, spelt out field by field.
    EXPECT_EQ(Date(2000, 2, 29), 0x285D);
    EXPECT_EQ(Time(12, 34, 57), 0x645C);
    EXPECT_EQ(Date(2107, 12, 31), 0xFF9F);
    EXPECT_EQ(Time(23, 59, 59), 0xBF7D);
}

TEST(DosTime, AgreesWithTheSystemCalendarAcrossTheRange)
{
    // A step that is no whole number of days, minutes or seconds pairs visits every field value.
    for (int64_t unix = 315'532'800; unix < 4'354'819'200; unix += 86'400 * 7 + 3'607) {
        const time_t t = static_cast<time_t>(unix);
        tm utc{};
        ASSERT_NE(gmtime_r(&t, &utc), nullptr);
        // tm_year counts from 1900 and tm_mon from zero, hence the offsets.
        const DosDateTime expected{Date(static_cast<unsigned>(utc.tm_year + 1900),
                                        static_cast<unsigned>(utc.tm_mon + 1), static_cast<unsigned>(utc.tm_mday)),
                                   Time(static_cast<unsigned>(utc.tm_hour), static_cast<unsigned>(utc.tm_min),
                                        static_cast<unsigned>(utc.tm_sec))};
        // ASSERT stops the sweep at the first mismatch instead of reporting thousands.
        ASSERT_EQ(DosDateTimeFromFileTime(FromUnix(unix)), expected) << unix;
        // Back: the even second at or before the time.
        ASSERT_EQ(FileTimeFromDosDateTime(expected), FromUnix(unix - unix % 2)) << unix;
    }
}

TEST(DosTime, ConvertsStoredFieldsBackOrRefusesThem)
{
    // Several rejected values are the largest their field can hold (hour 31, minute 63, month 15,
    // second 62), and 2100 fails the century leap rule that 2096 passes.
    const struct {
        const char* what;
        uint16_t date, time;
        std::optional<FileTime> expected;
    } cases[] = {
        {"first second", 0x0021, 0, FromUnix(315'532'800)},
        {"leap day", 0x285D, 0x645C, FromUnix(951'827'696)},
        {"last second", 0xFF9F, 0xBF7D, FromUnix(4'354'819'198)},
        {"2096 is a leap year", Date(2096, 2, 29), 0, FromUnix(3'981'312'000)},
        {"zero date", 0, 0, std::nullopt},
        {"day 0", Date(1990, 5, 0), 0, std::nullopt},
        {"month 0", Date(1990, 0, 5), 0, std::nullopt},
        {"month 13", Date(1990, 13, 5), 0, std::nullopt},
        {"month 15", Date(1990, 15, 5), 0, std::nullopt},
        {"30 February", Date(2000, 2, 30), 0, std::nullopt},
        {"29 February 1981", Date(1981, 2, 29), 0, std::nullopt},
        {"29 February 2100", Date(2100, 2, 29), 0, std::nullopt},
        {"31 April", Date(1999, 4, 31), 0, std::nullopt},
        {"hour 24", 0x0021, Time(24, 0, 0), std::nullopt},
        {"hour 31", 0x0021, Time(31, 0, 0), std::nullopt},
        {"minute 60", 0x0021, Time(0, 60, 0), std::nullopt},
        {"minute 63", 0x0021, Time(0, 63, 0), std::nullopt},
        {"second 60", 0x0021, Time(0, 0, 60), std::nullopt},
        {"second 62", 0x0021, Time(0, 0, 62), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(FileTimeFromDosDateTime(c.date, c.time), c.expected) << c.what;
}

}  // namespace
}  // namespace QVTRLibV2
