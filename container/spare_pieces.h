#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace qxv::container {

// Memory of pieces that were written, kept to be filled again rather than
// allocated afresh: a few of them, none larger than a bound (larger ones go
// back to the system). Any thread may take and keep.
class SparePieces {
public:
    SparePieces(size_t most, size_t largest) : most_(most), largest_(largest) {}

    // A kept piece, its size whatever it was; empty when none is kept.
    std::vector<uint8_t> Take()
    {
        std::lock_guard lock(mutex_);
        if (pieces_.empty()) return {};
        std::vector<uint8_t> piece = std::move(pieces_.back());
        pieces_.pop_back();
        return piece;
    }

    void Keep(std::vector<uint8_t>&& piece)
    {
        std::lock_guard lock(mutex_);
        if (pieces_.size() < most_ && piece.capacity() <= largest_) pieces_.push_back(std::move(piece));
    }

private:
    const size_t most_;
    const size_t largest_;
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> pieces_;
};

}  // namespace qxv::container
