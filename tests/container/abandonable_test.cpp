/*
 * Checks Abandonable<T>, which runs work on its own thread and hands back the result through Take.
 * Take returns the work's value or rethrows the work's exception, and while it waits it calls a
 * given callback at the given interval; an exception thrown from that callback leaves Take at once
 * and abandons the work. The second test checks that abandoned work keeps running until it ends on
 * its own, and that whatever it captured or returned is then destroyed even though no one takes
 * it. Counted makes those destructions visible as counts.
 */
#include "container/pipeline/abandonable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace qxv::container::pipeline {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Empty type thrown from the wait callback, so that EXPECT_THROW can tell the cancel apart from
// any failure of the work itself.
struct Cancelled {};

// Counts its copies that are gone: what the thread made or captured is
// destroyed even when nobody takes it.
struct Counted {
    explicit Counted(std::atomic<int>& counter) : gone(&counter) {}
    Counted(const Counted& other) : gone(other.gone) {}
    // The move takes the pointer and leaves null behind, so a moved-from shell never counts. A
    // result moved several times on its way out of the thread therefore adds exactly 1 to its
    // counter.
    Counted(Counted&& other) noexcept : gone(std::exchange(other.gone, nullptr)) {}
    ~Counted()
    {
        if (gone != nullptr) ++*gone;
    }
    std::atomic<int>* gone;
};

TEST(Abandonable, TakeGivesTheResultOrTheWorksOwnFailure)
{
    Abandonable<int> done([] { return 42; });
    EXPECT_EQ(done.Take([] {}), 42);
    Abandonable<int> failed([]() -> int { throw std::runtime_error("no memory"); });
    EXPECT_THROW(failed.Take([] {}), std::runtime_error);
}

TEST(Abandonable, ACancelLeavesWorkThatGoesOnAndItsResultIsStillDestroyed)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> resultsGone{0}, capturesGone{0};
    {
        std::atomic<int>* counter = &resultsGone;
        // Held by shared_ptr so that the helper thread below can keep the Abandonable alive after
        // this block's own reference is gone.
        auto work = std::make_shared<Abandonable<Counted>>(
            [released, counter, captured = std::make_shared<Counted>(capturesGone)] {
                // Blocks the work until after the enclosing block has closed, so the job has left
                // before any result exists.
                released.wait();
                return Counted(*counter);
            });
        // A helper holding its place goes on as soon as the job leaves.
        std::future<void> helper = std::async(std::launch::async, [work] { work->AwaitEnd(); });
        const Clock::time_point start = Clock::now();
        int asked = 0;
        // With a 10 ms interval the callback throws on its third call, so Take should leave in
        // about 30 ms; the 200 ms bound below allows for a slow machine.
        EXPECT_THROW(work->Take(
                         [&] {
                             if (++asked == 3) throw Cancelled{};
                         },
                         10ms),
                     Cancelled);
        EXPECT_LT(Clock::now() - start, 200ms);
        EXPECT_EQ(helper.wait_for(1s), std::future_status::ready);
        // The work is still blocked on released, so its lambda, and with it the capture, must
        // still be alive.
        EXPECT_EQ(capturesGone, 0);
    }
    release.set_value();
    // The thread ends alone and lets go of everything.
    for (int i = 0; i < 200 && (capturesGone == 0 || resultsGone == 0); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(capturesGone, 1);
    EXPECT_EQ(resultsGone, 1);
}

}  // namespace
}  // namespace qxv::container::pipeline
