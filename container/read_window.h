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
//
// Forward only (a pipe), the file is read once from front to end: each read
// starts at or after the start of the read before it, the bytes between are
// passed over, and the window keeps what it holds from the last read's start.
class ReadWindow {
public:
    static constexpr size_t kSize = 256 * 1024;

    explicit ReadWindow(MFCEx::CFileW& file) : file_(file) {}
    void ReadForwardOnly() { forward_ = true; }
    bool ForwardOnly() const { return forward_; }
    // Exactly piece.size() bytes from offset, or throws as CFileW::ReadExactlyAt.
    void ReadExactlyAt(uint64_t offset, std::span<uint8_t> piece);
    // Up to piece.size() bytes from offset: fewer only where the file ends.
    size_t ReadAt(uint64_t offset, std::span<uint8_t> piece);
    // Forward only: whether the file holds at least offset bytes, the ones
    // not read yet before it passed over.
    bool Reaches(uint64_t offset);
    // Forward only: the bytes taken from the file so far; its length once it ended.
    uint64_t Taken() const { return start_ + filled_; }

private:
    size_t ReadForward(uint64_t offset, std::span<uint8_t> piece);

    MFCEx::CFileW& file_;
    std::vector<uint8_t> bytes_;  // made on first use
    uint64_t start_ = 0;
    size_t filled_ = 0;
    bool forward_ = false;
    bool ended_ = false;  // forward only: the file gave all it had
};

}  // namespace qxv::container
