#include "engine_v2/dos_time.h"

#include <chrono>

namespace QVTRLibV2 {
namespace {

using namespace std::chrono;
using qxv::platform::FileTime;

constexpr int64_t kSecondsPerDay = 86'400;
constexpr sys_days kFileTimeEpoch = sys_days{year{1601} / January / 1};

constexpr int64_t SecondsSinceFileTimeEpoch(sys_days day) { return (day - kFileTimeEpoch).count() * kSecondsPerDay; }

// The seven bits of the year field reach 1980 + 127.
constexpr int64_t kFirstSecond = SecondsSinceFileTimeEpoch(sys_days{year{1980} / January / 1});
constexpr int64_t kEndSecond = SecondsSinceFileTimeEpoch(sys_days{year{2108} / January / 1});

}  // namespace

DosDateTime DosDateTimeFromFileTime(FileTime time)
{
    const int64_t seconds = time.seconds;
    // Checked before any calendar arithmetic, which is only defined for years that fit a short.
    if (seconds < kFirstSecond || seconds >= kEndSecond) return {};
    const year_month_day day{kFileTimeEpoch + days{seconds / kSecondsPerDay}};
    const int64_t secondOfDay = seconds % kSecondsPerDay;
    const auto yearField = static_cast<unsigned>(static_cast<int>(day.year()) - 1980);
    const unsigned hour = static_cast<unsigned>(secondOfDay / 3600);
    const unsigned minute = static_cast<unsigned>(secondOfDay / 60 % 60);
    const unsigned second = static_cast<unsigned>(secondOfDay % 60);
    return {static_cast<uint16_t>(yearField << 9 | static_cast<unsigned>(day.month()) << 5 |
                                  static_cast<unsigned>(day.day())),
            static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2)};
}

std::optional<FileTime> FileTimeFromDosDateTime(uint16_t date, uint16_t time)
{
    const year_month_day day{year{1980 + (date >> 9)}, month{(date >> 5) & 0xFu}, std::chrono::day{date & 0x1Fu}};
    const unsigned hour = time >> 11, minute = (time >> 5) & 0x3Fu, halfSeconds = time & 0x1Fu;
    if (!day.ok() || hour > 23 || minute > 59 || halfSeconds > 29) return std::nullopt;
    const int64_t seconds = SecondsSinceFileTimeEpoch(sys_days{day}) + hour * 3600 + minute * 60 + halfSeconds * 2;
    return FileTime{seconds, 0};
}

}  // namespace QVTRLibV2
