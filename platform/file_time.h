#pragma once
#include <cstdint>
#include <ctime>
#include <limits>

namespace qxv::platform {

// Windows FILETIME: 100 ns ticks since 1601-01-01 00:00 UTC. Containers store
// file times in this form.
using FileTime = uint64_t;

inline constexpr int64_t kFileTimeTicksPerSecond = 10'000'000;
// Seconds from 1601-01-01 to the Unix epoch.
inline constexpr int64_t kFileTimeEpochOffsetSeconds = 11'644'473'600;

// Sub-100 ns parts are cut off; times before 1601 become 0 and times past the
// end of the range the largest FileTime.
inline FileTime FileTimeFromTimespec(const timespec& t)
{
    int64_t seconds = 0;
    FileTime ticks = 0;
    if (__builtin_add_overflow(static_cast<int64_t>(t.tv_sec), kFileTimeEpochOffsetSeconds, &seconds)) {
        return std::numeric_limits<FileTime>::max();
    }
    if (seconds < 0) return 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(seconds), static_cast<uint64_t>(kFileTimeTicksPerSecond),
                               &ticks) ||
        __builtin_add_overflow(ticks, static_cast<FileTime>(t.tv_nsec / 100), &ticks)) {
        return std::numeric_limits<FileTime>::max();
    }
    return ticks;
}

// tv_nsec is always 0..999999999, also before 1970 (tv_sec negative then).
inline timespec TimespecFromFileTime(FileTime t)
{
    timespec result{};
    result.tv_sec =
        static_cast<time_t>(static_cast<int64_t>(t / kFileTimeTicksPerSecond) - kFileTimeEpochOffsetSeconds);
    result.tv_nsec = static_cast<long>(t % kFileTimeTicksPerSecond) * 100;
    return result;
}

inline FileTime CurrentFileTime()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return FileTimeFromTimespec(now);
}

}  // namespace qxv::platform
