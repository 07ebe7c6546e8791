#include "container/write_behind.h"

#include <utility>

namespace qxv::container {

WriteBehind::WriteBehind(pipeline::Workers& workers)
    : writes_(workers, {.bytes = kMaxWaitingBytes, .atOnce = 1}, [this](std::vector<uint8_t>& piece, uint64_t) {
          target_(piece);
          spare_.Keep(std::move(piece));
      })
{
}

void WriteBehind::Open(Target target)
{
    writes_.WaitUntilDone();
    failure_ = nullptr;
    target_ = std::move(target);
}

void WriteBehind::Write(std::span<const uint8_t> bytes)
{
    HandOnGathered();
    if (!Threaded()) {
        target_(bytes);
        return;
    }
    std::vector<uint8_t> piece = TakeSpare();
    piece.assign(bytes.begin(), bytes.end());
    Write(std::move(piece));
}

void WriteBehind::Write(std::vector<uint8_t>&& piece)
{
    HandOnGathered();
    const size_t size = piece.size();
    writes_.Put(std::move(piece), size);
}

void WriteBehind::Gather(std::span<const uint8_t> bytes, size_t pieceSize)
{
    if (gathering_.size() + bytes.size() > pieceSize) HandOnGathered();
    if (bytes.size() >= pieceSize) {
        Write(bytes);
        return;
    }
    if (gathering_.capacity() == 0) {
        gathering_ = TakeSpare();
        gathering_.clear();
        gathering_.reserve(pieceSize);
    }
    gathering_.insert(gathering_.end(), bytes.begin(), bytes.end());
}

void WriteBehind::HandOnGathered()
{
    if (!gathering_.empty()) Write(std::exchange(gathering_, {}));
}

std::vector<uint8_t> WriteBehind::TakeSpare() { return spare_.Take(); }

void WriteBehind::Drain()
{
    HandOnGathered();
    if (std::exception_ptr failure = WaitForEarlierFailure()) std::rethrow_exception(failure);
}

void WriteBehind::DropGatheredAndWait() noexcept
{
    gathering_.clear();
    WaitForEarlierFailure();
}

std::exception_ptr WriteBehind::WaitForEarlierFailure()
{
    if (const auto failure = writes_.WaitUntilDone()) failure_ = failure.error;
    return failure_;
}

}  // namespace qxv::container
