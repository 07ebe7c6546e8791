#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "container/pipeline/mutex.h"
#include "container/pipeline/workers.h"

namespace qxv::container::pipeline {

// Items a job hands its workers, numbered in the order it puts them, each
// worked on by a Step on one of the job's workers while the job goes on. The
// items put and not yet given back hold room in a budget of bytes and of
// items; a Put that does not fit waits until half the room is free again, so
// one wake-up lets the job put many.
//
// Two ways to use it:
// - work ahead (Result is a type): the job takes each item's result by its
//   number (Take), in any order, waiting for it; what its step threw is thrown
//   there. Taking gives the room back.
// - work behind (Result void): the job never looks at an item again; its room
//   comes back once it is done. The first failure in the items' order is what
//   the job reports, as it would have met it without the workers: a Put after
//   it throws it, the items after it that had not started are dropped, and a
//   step can ask FailedBefore to stop early. WaitUntilDone gives it.
//
// Without workers (a budget of one thread) every Put runs its step at once on
// the job's thread. Steps are started in order, at most Bounds::atOnce at a
// time (1: one after the other, in order). The job's side is one thread; where
// it would wait (for room, a result, or the end), it runs the next items that
// have not started itself, as long as atOnce allows, rather than idle while a
// worker is busy elsewhere: atOnce counts the job's thread too.
template <class Work, class Result = void>
class OrderedQueue {
    static constexpr bool kBehind = std::is_void_v<Result>;
    using Stored = std::conditional_t<kBehind, std::monostate, Result>;

public:
    struct Bounds {
        size_t bytes = SIZE_MAX;
        size_t items = SIZE_MAX;
        unsigned atOnce = 1;
    };
    using Step = std::function<Result(Work& work, uint64_t order)>;
    struct Failure {
        uint64_t order = 0;
        std::exception_ptr error;
        explicit operator bool() const { return error != nullptr; }
    };

    OrderedQueue(Workers& workers, Bounds bounds, Step step)
        : workers_(workers), bounds_(bounds), step_(std::move(step))
    {
    }
    // Drops the items not started and waits for those in progress.
    ~OrderedQueue() { Close(); }
    OrderedQueue(const OrderedQueue&) = delete;
    OrderedQueue& operator=(const OrderedQueue&) = delete;

    bool Threaded() const { return workers_.Count() > 0; }

    // Whether an item of `bytes` would be put now without waiting.
    bool HasRoomFor(size_t bytes)
    {
        MutexLock lock(mutex_);
        return Fits(bytes, 1);
    }

    // Whether an item put is still waiting or in progress; it may be done at once.
    bool Busy()
    {
        MutexLock lock(mutex_);
        return running_ != 0 || HasWaiting();
    }

    // Puts the next item and returns its number; waits for room first.
    // Working behind, throws the first failure met so far instead.
    uint64_t Put(Work work, size_t bytes)
    {
        if (!Threaded()) return RunHere(std::move(work), bytes);
        MutexLock lock(mutex_);
        // Without room: work here until there is, or wait for half the room.
        if (!Fits(bytes, 1)) {
            while (!StopsPutting() && !Fits(bytes, 2)) {
                if (RunOneHere()) {
                    if (Fits(bytes, 1)) break;
                    continue;
                }
                mutex_.Await([&]() QXV_REQUIRES(mutex_) { return StopsPutting() || Fits(bytes, 2) || CanRunHere(); });
            }
        }
        if (kBehind && failure_) std::rethrow_exception(failure_.error);
        const uint64_t order = endOrder_++;
        entries_.emplace_back(std::move(work), bytes);
        heldBytes_ += bytes;
        ++heldItems_;
        PostWhileWaiting();
        return order;
    }

    // Working ahead: the result of item `order`, once its step is done; throws
    // what the step threw. Its room comes back.
    template <class R = Result, std::enable_if_t<!std::is_void_v<R>, int> = 0>
    R Take(uint64_t order)
    {
        MutexLock lock(mutex_);
        while (At(order).state != State::kDone) {
            if (!RunOneHere())
                mutex_.Await([&]() QXV_REQUIRES(mutex_) { return At(order).state == State::kDone || CanRunHere(); });
        }
        Entry& entry = At(order);
        entry.given = true;
        GiveBack(entry);
        std::exception_ptr error = entry.failure;
        R result = std::move(entry.result);
        PopFinished();
        if (error) std::rethrow_exception(error);
        return result;
    }

    // Working ahead: an item whose result nobody will take. One not started is
    // never worked on; its room comes back when it is done.
    void Drop(uint64_t order)
    {
        MutexLock lock(mutex_);
        Entry& entry = At(order);
        entry.given = true;
        if (entry.state == State::kWaiting) entry.state = State::kDropped;
        if (entry.state != State::kRunning) GiveBack(entry);
        PopFinished();
        SkipDropped();
    }

    // Waits until every item put is done (or dropped), then gives the first
    // failure in order, if any. Working behind, the next Put starts afresh.
    Failure WaitUntilDone()
    {
        MutexLock lock(mutex_);
        while (running_ != 0 || HasWaiting()) {
            if (!RunOneHere())
                mutex_.Await([&]() QXV_REQUIRES(mutex_) { return (running_ == 0 && !HasWaiting()) || CanRunHere(); });
        }
        failedAt_.store(kNoFailure, std::memory_order_relaxed);
        return std::exchange(failure_, {});
    }

    // Working behind: whether an item before `order` failed, so a step that
    // has not finished can leave its work undone.
    // Asked twice for every file restored: read without the mutex.
    bool FailedBefore(uint64_t order) const { return failedAt_.load(std::memory_order_acquire) < order; }

    // Drops the items not started and waits for those in progress; nothing
    // more is started.
    void Close()
    {
        MutexLock lock(mutex_);
        closed_ = true;
        for (uint64_t order = nextStart_; order < endOrder_; ++order) Drop(At(order));
        SkipDropped();
        mutex_.Await([&]() QXV_REQUIRES(mutex_) { return tasks_ == 0; });
    }

private:
    enum class State { kWaiting, kRunning, kDone, kDropped };
    struct Entry {
        Entry(std::optional<Work> w, size_t b) : work(std::move(w)), bytes(b) {}
        std::optional<Work> work;
        size_t bytes = 0;
        State state = State::kWaiting;
        bool given = false;  // the room came back
        Stored result{};
        std::exception_ptr failure;
    };

    Entry& At(uint64_t order) QXV_REQUIRES(mutex_) { return entries_[static_cast<size_t>(order - firstOrder_)]; }
    const Entry& At(uint64_t order) const QXV_REQUIRES(mutex_)
    {
        return entries_[static_cast<size_t>(order - firstOrder_)];
    }

    // Half the room, share 2, before a waiting Put goes on.
    bool Fits(size_t bytes, size_t share) const QXV_REQUIRES(mutex_)
    {
        if (heldItems_ == 0) return true;
        return heldBytes_ + bytes <= bounds_.bytes / share && heldItems_ < bounds_.items / share + (share == 1 ? 0 : 1);
    }
    bool StopsPutting() const QXV_REQUIRES(mutex_) { return closed_ || (kBehind && failure_); }
    bool HasWaiting() const QXV_REQUIRES(mutex_) { return nextStart_ < endOrder_; }

    void GiveBack(Entry& entry) QXV_REQUIRES(mutex_)
    {
        if (entry.bytes == SIZE_MAX) return;  // given back already
        heldBytes_ -= entry.bytes;
        --heldItems_;
        entry.bytes = SIZE_MAX;
    }
    void Drop(Entry& entry) QXV_REQUIRES(mutex_)
    {
        if (entry.state != State::kWaiting) return;
        entry.state = State::kDropped;
        entry.work.reset();
        GiveBack(entry);
    }
    void PopFinished() QXV_REQUIRES(mutex_)
    {
        while (!entries_.empty()) {
            const Entry& front = entries_.front();
            const bool finished = front.state == State::kDropped || (front.state == State::kDone && front.given);
            if (!finished) break;
            entries_.pop_front();
            ++firstOrder_;
        }
        while (nextStart_ < firstOrder_) ++nextStart_;
    }

    uint64_t RunHere(Work work, size_t bytes)
    {
        uint64_t order = 0;
        {
            MutexLock lock(mutex_);
            if (kBehind && failure_) std::rethrow_exception(failure_.error);
            order = endOrder_++;
            entries_.emplace_back(std::nullopt, bytes);
            nextStart_ = endOrder_;
        }
        Stored result{};
        std::exception_ptr error;
        try {
            if constexpr (kBehind) step_(work, order);
            else result = step_(work, order);
        } catch (...) {
            error = std::current_exception();
        }
        MutexLock lock(mutex_);
        Entry& entry = At(order);
        entry.state = State::kDone;
        entry.result = std::move(result);
        entry.failure = error;
        if constexpr (kBehind) {
            entry.given = true;
            if (error) {
                if (!failure_) SetFailure({order, error});
                std::rethrow_exception(error);
            }
        } else {
            ++heldItems_;
            heldBytes_ += bytes;
        }
        PopFinished();
        return order;
    }

    // The next item that waits may start now.
    bool CanRunHere() const QXV_REQUIRES(mutex_)
    {
        return !closed_ && HasWaiting() && At(nextStart_).state == State::kWaiting && running_ < bounds_.atOnce;
    }

    // Posts a task for the items that wait, within atOnce (the job's thread
    // counts while it runs one) and the workers.
    void PostWhileWaiting() QXV_REQUIRES(mutex_)
    {
        SkipDropped();
        if (closed_ || !HasWaiting() || tasks_ >= workers_.Count() || tasks_ + runningHere_ >= bounds_.atOnce) return;
        ++tasks_;
        workers_.Post([this] { RunNext(); });
    }

    // The job's thread runs the next item itself, when it may.
    bool RunOneHere() QXV_REQUIRES(mutex_)
    {
        SkipDropped();
        if (!CanRunHere()) return false;
        ++runningHere_;
        RunStarted(nextStart_++);
        --runningHere_;
        PostWhileWaiting();  // a worker's task may have ended while this one ran
        return true;
    }

    // A worker's task: the items that wait, one after the other, until another
    // stage's task waits for the workers; then the task is posted again, so
    // the job's other stages get their turn.
    void RunNext()
    {
        MutexLock lock(mutex_);
        do {
            SkipDropped();
            if (!CanRunHere()) break;
            RunStarted(nextStart_++);
        } while (!workers_.OthersWaiting());
        --tasks_;
        PostWhileWaiting();
    }

    void SetFailure(Failure failure) QXV_REQUIRES(mutex_)
    {
        failure_ = std::move(failure);
        failedAt_.store(failure_.order, std::memory_order_release);
    }

    // Runs item `order`, just taken from the waiting ones, with the mutex let go.
    void RunStarted(uint64_t order) QXV_REQUIRES(mutex_)
    {
        Entry& entry = At(order);  // stays put: a running entry is never popped
        entry.state = State::kRunning;
        ++running_;
        mutex_.Unlock();
        Stored result{};
        std::exception_ptr error;
        try {
            if constexpr (kBehind) step_(*entry.work, order);
            else result = step_(*entry.work, order);
        } catch (...) {
            error = std::current_exception();
        }
        mutex_.Lock();
        --running_;
        entry.work.reset();
        entry.state = State::kDone;
        entry.result = std::move(result);
        entry.failure = error;
        if constexpr (kBehind) {
            entry.given = true;
            GiveBack(entry);
            if (error && (!failure_ || order < failure_.order)) {
                SetFailure({order, error});
                for (uint64_t later = nextStart_; later < endOrder_; ++later) Drop(At(later));
            }
        } else if (entry.given) {
            GiveBack(entry);  // dropped while it ran
        }
        PopFinished();
        SkipDropped();
    }

    void SkipDropped() QXV_REQUIRES(mutex_)
    {
        while (HasWaiting() && At(nextStart_).state == State::kDropped) ++nextStart_;
    }

    Workers& workers_;
    const Bounds bounds_;
    const Step step_;

    Mutex mutex_;
    std::deque<Entry> entries_ QXV_GUARDED_BY(mutex_);  // from firstOrder_ to endOrder_
    uint64_t firstOrder_ QXV_GUARDED_BY(mutex_) = 0;
    uint64_t nextStart_ QXV_GUARDED_BY(mutex_) = 0;  // the next item a worker starts
    uint64_t endOrder_ QXV_GUARDED_BY(mutex_) = 0;
    size_t heldBytes_ QXV_GUARDED_BY(mutex_) = 0;
    size_t heldItems_ QXV_GUARDED_BY(mutex_) = 0;
    unsigned tasks_ QXV_GUARDED_BY(mutex_) = 0;        // posted to the workers and not ended
    unsigned running_ QXV_GUARDED_BY(mutex_) = 0;      // steps in progress
    unsigned runningHere_ QXV_GUARDED_BY(mutex_) = 0;  // of them, on the job's thread
    bool closed_ QXV_GUARDED_BY(mutex_) = false;
    Failure failure_ QXV_GUARDED_BY(mutex_);  // working behind: the first in order
    static constexpr uint64_t kNoFailure = UINT64_MAX;
    std::atomic<uint64_t> failedAt_{kNoFailure};  // failure_'s order, for FailedBefore
};

}  // namespace qxv::container::pipeline
