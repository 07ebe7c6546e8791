#include "container/write_behind.h"

#include <utility>

#include "container/job_threads.h"

namespace qxv::container {

WriteBehind::WriteBehind() : threaded_(JobThreads() > 1) {}

WriteBehind::~WriteBehind()
{
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
    }
    work_.notify_one();
    thread_.join();
}

void WriteBehind::Open(Target target)
{
    {
        std::lock_guard lock(mutex_);
        failure_ = nullptr;
    }
    target_ = std::move(target);
    if (threaded_ && !thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void WriteBehind::Write(std::span<const uint8_t> bytes)
{
    HandOnGathered();
    if (!threaded_) {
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
    if (!threaded_) {
        target_(piece);
        spare_.Keep(std::move(piece));
        return;
    }
    std::unique_lock lock(mutex_);
    jobWaiting_ = true;
    room_.wait(lock, [&] { return failure_ || waiting_.empty() || waitingBytes_ + piece.size() <= kMaxWaitingBytes; });
    jobWaiting_ = false;
    RethrowFailure();
    waitingBytes_ += piece.size();
    waiting_.push_back(std::move(piece));
    const bool wake = writerIdle_;
    lock.unlock();
    if (wake) work_.notify_one();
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
    if (!threaded_) return;
    std::unique_lock lock(mutex_);
    WaitForWrites(lock);
    RethrowFailure();
}

void WriteBehind::Stop() noexcept
{
    gathering_.clear();
    std::unique_lock lock(mutex_);
    WaitForWrites(lock);
}

std::exception_ptr WriteBehind::EarlierFailure()
{
    std::unique_lock lock(mutex_);
    WaitForWrites(lock);
    return failure_;
}

void WriteBehind::WaitForWrites(std::unique_lock<std::mutex>& lock)
{
    jobWaiting_ = true;
    room_.wait(lock, [&] { return failure_ || (waiting_.empty() && !writing_); });
    jobWaiting_ = false;
}

void WriteBehind::RethrowFailure()
{
    if (failure_) std::rethrow_exception(failure_);
}

void WriteBehind::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        writerIdle_ = true;
        work_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
        writerIdle_ = false;
        if (stopping_) return;
        std::vector<uint8_t> piece = std::move(waiting_.front());
        waiting_.pop_front();
        writing_ = true;
        lock.unlock();
        std::exception_ptr failure;
        try {
            target_(piece);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        writing_ = false;
        waitingBytes_ -= std::min(waitingBytes_, piece.size());
        if (failure) {
            failure_ = failure;
            waiting_.clear();
            waitingBytes_ = 0;
        }
        spare_.Keep(std::move(piece));
        if (jobWaiting_) room_.notify_all();
    }
}

}  // namespace qxv::container
