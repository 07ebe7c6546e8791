#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "container/pipeline/thread_annotations.h"

namespace qxv::container::pipeline {

// A mutex whose waits name what they wait for. Await releases it until a
// condition holds; whoever releases the mutex checks the conditions of those
// waiting and wakes only those whose condition now holds. Nobody signals by
// hand, so no change can go unseen (a lost wake-up) and nobody wakes for a
// change that does not concern them.
class QXV_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() QXV_ACQUIRE() { mutex_.lock(); }
    void Unlock() QXV_RELEASE();
    // Returns, the mutex held again, once condition() holds; it is called
    // with the mutex held, by this thread or by the one releasing it.
    void Await(const std::function<bool()>& condition) QXV_REQUIRES(this);

private:
    void SignalWaiters();  // with mutex_ held

    struct Waiter {
        const std::function<bool()>* condition;
        std::condition_variable woken;
        bool signalled = false;
    };

    std::mutex mutex_;
    std::vector<Waiter*> waiters_;  // held with mutex_
};

// Holds a Mutex for a scope.
class QXV_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) QXV_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~MutexLock() QXV_RELEASE() { mutex_.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex_;
};

}  // namespace qxv::container::pipeline
