#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "container/pipeline/mutex.h"

namespace qxv::container::pipeline {

// Things a stage is done with, kept to be used again rather than made afresh
// (memory of pieces that were written, a keyed cipher, a compressor): a few
// at most; any thread may take and keep.
template <class T>
class Spares {
public:
    explicit Spares(size_t most) : most_(most) {}

    // A kept one, in whatever state it was kept; nullopt when none is kept.
    std::optional<T> Take()
    {
        MutexLock lock(mutex_);
        if (kept_.empty()) return std::nullopt;
        std::optional<T> spare(std::move(kept_.back()));
        kept_.pop_back();
        return spare;
    }

    // False when enough are kept: the caller lets it go.
    bool Keep(T&& spare)
    {
        MutexLock lock(mutex_);
        if (kept_.size() >= most_) return false;
        kept_.push_back(std::move(spare));
        return true;
    }

private:
    const size_t most_;
    Mutex mutex_;
    std::vector<T> kept_ QXV_GUARDED_BY(mutex_);
};

// Memory of pieces: none larger than a bound is kept (it goes back to the system).
class SparePieces {
public:
    SparePieces(size_t most, size_t largest) : spares_(most), largest_(largest) {}

    // A kept piece, its size whatever it was; empty when none is kept.
    std::vector<uint8_t> Take() { return spares_.Take().value_or(std::vector<uint8_t>{}); }
    void Keep(std::vector<uint8_t>&& piece)
    {
        if (piece.capacity() <= largest_) spares_.Keep(std::move(piece));
    }

private:
    Spares<std::vector<uint8_t>> spares_;
    const size_t largest_;
};

}  // namespace qxv::container::pipeline
