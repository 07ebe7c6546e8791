#pragma once
#include <compare>
#include <cstdint>
#include <ctime>
#include <limits>

namespace qxv::platform {

// A file's time to the nanosecond, as the kernel keeps it. Counted from
// 1601-01-01 00:00 UTC, the epoch of the Windows FILETIME, so that the zero
// time means "not known" for every format alike (a zero FILETIME does) and a
// FILETIME converts to it exactly.
struct FileTime {
    int64_t seconds = 0;       // since 1601, never negative
    uint32_t nanoseconds = 0;  // below one second

    bool IsKnown() const { return seconds != 0 || nanoseconds != 0; }
    friend auto operator<=>(const FileTime&, const FileTime&) = default;
};

// Windows FILETIME: 100 ns ticks since 1601. The two Windows formats store
// file times in this form and convert at their bytes.
using WindowsFileTime = uint64_t;

inline constexpr int64_t kFileTimeTicksPerSecond = 10'000'000;
inline constexpr int64_t kNanosecondsPerTick = 100;
// Seconds from 1601-01-01 to the Unix epoch.
inline constexpr int64_t kFileTimeEpochOffsetSeconds = 11'644'473'600;

inline FileTime FileTimeFromWindows(WindowsFileTime ticks)
{
    return {static_cast<int64_t>(ticks / kFileTimeTicksPerSecond),
            static_cast<uint32_t>(ticks % kFileTimeTicksPerSecond * kNanosecondsPerTick)};
}

// Sub-100 ns parts are cut off; times past the FILETIME range become the
// largest FILETIME.
inline WindowsFileTime WindowsFileTimeFrom(FileTime time)
{
    WindowsFileTime ticks = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(time.seconds), static_cast<uint64_t>(kFileTimeTicksPerSecond),
                               &ticks) ||
        __builtin_add_overflow(ticks, static_cast<WindowsFileTime>(time.nanoseconds / kNanosecondsPerTick), &ticks)) {
        return std::numeric_limits<WindowsFileTime>::max();
    }
    return ticks;
}

// Times before 1601 become 0 (not known), times too late for 64-bit
// seconds the latest FileTime.
inline FileTime FileTimeFromTimespec(const timespec& t)
{
    int64_t seconds = 0;
    if (__builtin_add_overflow(static_cast<int64_t>(t.tv_sec), kFileTimeEpochOffsetSeconds, &seconds)) {
        return {std::numeric_limits<int64_t>::max(), 999'999'999};
    }
    if (seconds < 0) return {};
    return {seconds, static_cast<uint32_t>(t.tv_nsec)};
}

// tv_nsec is always 0..999999999, also before 1970 (tv_sec negative then).
inline timespec TimespecFromFileTime(FileTime t)
{
    timespec result{};
    result.tv_sec = static_cast<time_t>(t.seconds - kFileTimeEpochOffsetSeconds);
    result.tv_nsec = static_cast<long>(t.nanoseconds);
    return result;
}

inline FileTime CurrentFileTime()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return FileTimeFromTimespec(now);
}

}  // namespace qxv::platform
