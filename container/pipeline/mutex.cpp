#include "container/pipeline/mutex.h"

#include <algorithm>

namespace qxv::container::pipeline {

void Mutex::Unlock() QXV_NO_THREAD_SAFETY_ANALYSIS
{
    SignalWaiters();
    mutex_.unlock();
}

void Mutex::Await(const std::function<bool()>& condition) QXV_NO_THREAD_SAFETY_ANALYSIS
{
    std::unique_lock lock(mutex_, std::adopt_lock);
    while (!condition()) {
        // Waiting lets the mutex go as releasing it does: what this thread
        // changed may be what another waits for.
        SignalWaiters();
        Waiter waiter{&condition, {}, false};
        waiters_.push_back(&waiter);
        waiter.woken.wait(lock, [&] { return waiter.signalled; });
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
    }
    lock.release();  // the caller's MutexLock releases it
}

void Mutex::SignalWaiters()
{
    // Signalled while the mutex is held: a waiter cannot return, and take its
    // Waiter away, before this is done with it.
    for (Waiter* waiter : waiters_) {
        if (!waiter->signalled && (*waiter->condition)()) {
            waiter->signalled = true;
            waiter->woken.notify_one();
        }
    }
}

}  // namespace qxv::container::pipeline
