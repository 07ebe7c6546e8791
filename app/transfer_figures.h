#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace qxv::app {

// What a progress display says beside its bars: how much of the job is done,
// how fast it goes and how long it still takes.
struct TransferFigures {
    int percent = 0;
    uint64_t doneBytes = 0;
    uint64_t totalBytes = 0;
    // Unknown in the first half second, when one burst would say too much.
    std::optional<uint64_t> bytesPerSecond;
    std::optional<uint64_t> secondsLeft;
};

// The figures `elapsedSeconds` after the job started, from its mean speed so far.
TransferFigures FiguresAt(uint64_t doneBytes, uint64_t totalBytes, double elapsedSeconds);

// "512 B", "1.5 KiB", "300.0 MiB", ...
std::string ByteCountText(uint64_t bytes);
// "0:07", "12:34", "1:02:03".
std::string DurationText(uint64_t seconds);

}  // namespace qxv::app
