#pragma once

namespace qxv::container::pipeline {

// How many threads one job may use, its own included: the job runs its steps
// on its own thread and lends the others (Helpers) to its stages as workers
// that live as long as the job. With 1 the job does everything on its own
// thread, one step after the other. The bytes a job writes never depend on it.
class ThreadBudget {
public:
    // What a job started now is given: one thread a core, unless
    // SetDefaultJobThreads chose otherwise (`qxvtr --threads`, tests).
    ThreadBudget();
    explicit ThreadBudget(unsigned threads) : threads_(threads < 1 ? 1 : threads) {}

    unsigned Threads() const { return threads_; }
    unsigned Helpers() const { return threads_ - 1; }

private:
    unsigned threads_;
};

// The budget of the jobs started from now on; 0 returns to one thread a core.
// Only the making of a job reads it: a running job keeps what it was given.
void SetDefaultJobThreads(unsigned threads);
unsigned DefaultJobThreads();

}  // namespace qxv::container::pipeline
