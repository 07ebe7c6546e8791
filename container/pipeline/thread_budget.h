#pragma once

namespace qxv::container::pipeline {

// How many threads one job may use, its own included: the job runs its steps
// on its own thread and lends the others (Helpers) to its stages as workers
// that live as long as the job. With 1 the job does everything on its own
// thread, one step after the other. The bytes a job writes never depend on it.
// A job is handed its budget by whoever starts it (the job service copies its
// own into each job); nothing reads a process-wide count.
class ThreadBudget {
public:
    // One thread a core.
    ThreadBudget();
    explicit ThreadBudget(unsigned threads) : threads_(threads < 1 ? 1 : threads) {}

    unsigned Threads() const { return threads_; }
    unsigned Helpers() const { return threads_ - 1; }

    friend bool operator==(const ThreadBudget&, const ThreadBudget&) = default;

private:
    unsigned threads_;
};

}  // namespace qxv::container::pipeline
