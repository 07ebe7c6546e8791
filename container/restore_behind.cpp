#include "container/restore_behind.h"

#include <algorithm>

#include "container/job_threads.h"
#include "container/output_tree.h"

namespace qxv::container {

namespace {

// More threads only queue up on the file system's locks: on 2 cores, 3
// restored a tree of small files a third slower than 2.
constexpr unsigned kMostWorkers = 2;

}  // namespace

RestoreBehind::RestoreBehind() : threaded_(JobThreads() > 1), workers_(std::min(JobThreads(), kMostWorkers)) {}

RestoreBehind::~RestoreBehind()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

std::vector<uint8_t> RestoreBehind::TakeSpare()
{
    std::vector<uint8_t> bytes = spare_.Take();
    bytes.clear();
    return bytes;
}

void RestoreBehind::Restore(File&& file)
{
    pending_.Insert(file.folderId, file.name);
    const size_t size = file.bytes.size();
    std::unique_lock lock(mutex_);
    if (!failure_ && !waiting_.empty() && waitingBytes_ + size > kMaxWaitingBytes) WaitFor(Awaited::Room, lock);
    if (failure_) std::rethrow_exception(failure_);
    waitingBytes_ += size;
    waiting_.push_back({nextOrder_++, std::move(file)});
    if (threads_.empty())
        for (unsigned i = 0; i < workers_; ++i) threads_.emplace_back([this] { Run(); });
    const bool wake = idle_ > 0;
    lock.unlock();
    if (wake) work_.notify_one();
}

bool RestoreBehind::Pending(uint64_t folderId, const std::u16string& name) const
{
    return pending_.Contains(folderId, name);
}

void RestoreBehind::Drain()
{
    pending_.Clear();
    std::unique_lock lock(mutex_);
    WaitFor(Awaited::Idle, lock);
    if (failure_) std::rethrow_exception(failure_);
}

std::exception_ptr RestoreBehind::EarlierFailure()
{
    std::unique_lock lock(mutex_);
    WaitFor(Awaited::Idle, lock);
    return failure_;
}

void RestoreBehind::WaitFor(Awaited awaited, std::unique_lock<std::mutex>& lock)
{
    awaited_ = awaited;
    room_.wait(lock, [&] { return Reached(awaited); });
    awaited_ = Awaited::Nothing;
}

bool RestoreBehind::Reached(Awaited awaited) const
{
    switch (awaited) {
    case Awaited::Nothing: return false;
    case Awaited::Room:
        // Half the room, not just enough for one file: each wake-up then
        // lets the job hand on many files.
        return failure_ || waitingBytes_ <= kMaxWaitingBytes / 2;
    case Awaited::Idle: return waiting_.empty() && running_ == 0;
    }
    return false;
}

void RestoreBehind::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        work_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
        --idle_;
        if (stopping_) return;
        Queued queued = std::move(waiting_.front());
        waiting_.pop_front();
        ++running_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            RestoreNow(queued);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        --running_;
        waitingBytes_ -= std::min(waitingBytes_, queued.file.bytes.size());
        // Of two failures the one earlier in the container is the job's; the
        // files after it that still wait are never made.
        if (failure && queued.order < failedAt_.load()) {
            failure_ = failure;
            failedAt_.store(queued.order);
            waitingBytes_ = 0;
            waiting_.clear();
        }
        spare_.Keep(std::move(queued.file.bytes));
        if (Reached(awaited_)) room_.notify_one();
    }
}

void RestoreBehind::RestoreNow(const Queued& queued)
{
    const File& file = queued.file;
    if (failedAt_.load() < queued.order) return;
    OutputFile out(*file.folder, platform::FolderEntry{}, file.path, file.bytes.size(), nullptr);
    out.Write(file.bytes);
    // A file before this one failed meanwhile: this one would not have been made.
    if (failedAt_.load() < queued.order) return;
    out.Commit(file.name, file.record);
}

}  // namespace qxv::container
