#pragma once
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace qxv::container::pipeline {

// How often a job waiting for work it cannot interrupt asks whether it is
// still wanted: a cancel is answered well within a fifth of a second.
inline constexpr std::chrono::milliseconds kStillWantedInterval{50};

// Work that cannot be interrupted once begun (a password key's derivation:
// the library offers no way to stop it) on a thread of its own, so that a
// cancelled job can leave it instead of waiting for it. The thread owns the
// work with everything it captured, and shares its result with the job:
// whichever of the two ends last destroys them, so a secret captured or made
// is wiped whether the job took it or left.
template <class Result>
class Abandonable {
public:
    // Starts the work at once. Where no thread can be had, the first Take
    // does it on the caller's thread.
    explicit Abandonable(std::function<Result()> work) : state_(std::make_shared<State>())
    {
        try {
            std::thread([state = state_, work = std::move(work)]() mutable { Run(*state, std::move(work)); }).detach();
        } catch (const std::system_error&) {
            state_->inline_ = std::move(work);
        }
    }
    // Leaves the work when its result was not taken.
    ~Abandonable() { Leave(); }
    Abandonable(const Abandonable&) = delete;
    Abandonable& operator=(const Abandonable&) = delete;

    // Waits for the result, calling stillWanted every interval while the
    // work goes on; what stillWanted throws leaves the work and goes on up.
    // The work's own exception is thrown here.
    Result Take(const std::function<void()>& stillWanted, std::chrono::milliseconds interval = kStillWantedInterval)
    {
        if (state_->inline_) {
            std::function<Result()> work = std::move(state_->inline_);
            state_->inline_ = nullptr;
            return work();
        }
        std::unique_lock lock(state_->mutex);
        while (!state_->done) {
            if (state_->woken.wait_for(lock, interval, [&] { return state_->done; })) break;
            lock.unlock();
            try {
                stillWanted();
            } catch (...) {
                Leave();
                throw;
            }
            lock.lock();
        }
        if (state_->failure) std::rethrow_exception(state_->failure);
        Result result = std::move(*state_->result);
        state_->result.reset();
        return result;
    }

    // Waits, without taking the result, until the work is done or left: a
    // helper of the job's can hold its place in the budget while the work runs.
    void AwaitEnd()
    {
        std::unique_lock lock(state_->mutex);
        state_->woken.wait(lock, [&] { return state_->done || state_->left; });
    }

    // The job goes on without the work; whoever waits in AwaitEnd goes on too.
    void Leave()
    {
        {
            const std::lock_guard lock(state_->mutex);
            state_->left = true;
        }
        state_->woken.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable woken;
        bool done = false;
        bool left = false;
        std::optional<Result> result;
        std::exception_ptr failure;
        std::function<Result()> inline_;  // only when no thread could be started
    };

    static void Run(State& state, std::function<Result()> work)
    {
        std::optional<Result> result;
        std::exception_ptr failure;
        try {
            result.emplace(work());
        } catch (...) {
            failure = std::current_exception();
        }
        work = nullptr;  // what it captured is destroyed here, on this thread, as soon as it is done
        {
            const std::lock_guard lock(state.mutex);
            // Left: the result is destroyed with the state, by whichever side lets it go last.
            if (result) state.result.emplace(std::move(*result));
            state.failure = failure;
            state.done = true;
        }
        state.woken.notify_all();
    }

    std::shared_ptr<State> state_;
};

}  // namespace qxv::container::pipeline
