/*
 * Turns a job's byte counts and elapsed time into what a progress display shows. FiguresAt works
 * out the percentage, speed and time left, and ByteCountText and DurationText format the figures
 * as text.
 */
#include "app/transfer_figures.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "app/job_runner.h"

namespace qxv::app {

TransferFigures FiguresAt(uint64_t doneBytes, uint64_t totalBytes, double elapsedSeconds)
{
    TransferFigures figures;
    figures.doneBytes = doneBytes;
    figures.totalBytes = totalBytes;
    figures.percent = ProgressPercentage(static_cast<int64_t>(doneBytes), static_cast<int64_t>(totalBytes));
    // Before half a second, or with nothing done yet, speed and time left stay unset; requiring
    // doneBytes above zero also keeps perSecond from being zero.
    if (elapsedSeconds >= 0.5 && doneBytes > 0) {
        const double perSecond = static_cast<double>(doneBytes) / elapsedSeconds;
        figures.bytesPerSecond = static_cast<uint64_t>(perSecond);
        // Remaining bytes are clamped at zero when done exceeds total, and adding 0.5 rounds the
        // result: 300 bytes left at 200 per second gives 2.
        figures.secondsLeft =
            static_cast<uint64_t>(static_cast<double>(totalBytes - std::min(totalBytes, doneBytes)) / perSecond + 0.5);
    }
    return figures;
}

std::string ByteCountText(uint64_t bytes)
{
    const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    // TiB is the largest unit, so 2048 TiB reads "2048.0 TiB".
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

std::string DurationText(uint64_t seconds)
{
    char text[32];
    const auto h = static_cast<unsigned long long>(seconds / 3600);
    const auto m = static_cast<unsigned long long>(seconds / 60 % 60);
    const auto s = static_cast<unsigned long long>(seconds % 60);
    if (h > 0) std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", h, m, s);
    else std::snprintf(text, sizeof text, "%llu:%02llu", m, s);
    return text;
}

}  // namespace qxv::app
