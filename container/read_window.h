#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "container/file_w.h"

namespace qxv::container {

// Reads a container's many small streams with few system calls: a piece much
// smaller than the window is copied from a window read at its offset, which
// holds the streams stored after it too. Large pieces are read directly.
class ReadWindow {
public:
    static constexpr size_t kSize = 256 * 1024;

    explicit ReadWindow(MFCEx::CFileW& file) : file_(file) {}
    // Exactly piece.size() bytes from offset, or throws as CFileW::ReadExactlyAt.
    void ReadExactlyAt(uint64_t offset, std::span<uint8_t> piece);

private:
    MFCEx::CFileW& file_;
    std::vector<uint8_t> bytes_;  // made on first use
    uint64_t start_ = 0;
    size_t filled_ = 0;
};

}  // namespace qxv::container
