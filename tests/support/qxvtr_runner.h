#pragma once
// Runs the built qxvtr as a script would: arguments, environment, an extra
// input descriptor, its own session (so it has no terminal to ask on), and
// what it printed on stdout and stderr.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "jobservice/job_status.h"

namespace qxv::testing {

struct QxvtrCall {
    std::vector<std::string> args;
    std::filesystem::path folder = ".";            // the working folder
    std::vector<std::string> environment;          // extra NAME=VALUE; QXVTR_PASSWORD is unset otherwise
    std::optional<std::string> descriptor3;        // written to a pipe on descriptor 3, then closed
    std::optional<std::string> input;              // written to a pipe on standard input while it runs, then closed
    std::function<void(pid_t)> beforeDescriptor3;  // called while the child waits for descriptor 3
    // Called with the child's pid and each chunk of stderr as it arrives (to signal it mid-job).
    std::function<void(pid_t, const std::string& errSoFar)> onProgress;
    bool discardOut = false;  // stdout to /dev/null, for output too large to keep
    // Called with the child's pid as often as the runner can while it runs
    // (to signal it at a moment or sample what it holds).
    std::function<void(pid_t)> watch;
};

struct QxvtrOutcome {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
    long peakKiB = 0;  // the most memory it held at once (maximum resident set)
};

inline QxvtrOutcome RunQxvtr(const std::string& program, const QxvtrCall& call)
{
    int out[2], err[2], extra[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(extra, O_CLOEXEC) != 0 ||
        pipe2(in, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int null = open("/dev/null", O_RDWR);
        dup2(call.input ? in[0] : null, STDIN_FILENO);
        dup2(call.discardOut ? null : out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        if (call.descriptor3) {
            // dup2 onto itself would keep close-on-exec.
            if (extra[0] == 3) fcntl(3, F_SETFD, 0);
            else dup2(extra[0], 3);
        }
        if (chdir(call.folder.c_str()) != 0) _exit(126);
        unsetenv("QXVTR_PASSWORD");
        for (const std::string& variable : call.environment) putenv(const_cast<char*>(variable.c_str()));
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : call.args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    close(extra[0]);
    close(in[0]);
    // Fed while the child runs, as a shell's pipe feeds it; a child that stops
    // reading early makes the writes fail, not this process end.
    std::thread feeder([&] {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        for (size_t done = 0; call.input && done < call.input->size();) {
            const ssize_t put = write(in[1], call.input->data() + done, call.input->size() - done);
            if (put <= 0) break;
            done += static_cast<size_t>(put);
        }
        close(in[1]);
    });
    if (call.descriptor3 && call.beforeDescriptor3) call.beforeDescriptor3(pid);
    if (call.descriptor3 && write(extra[1], call.descriptor3->data(), call.descriptor3->size()) < 0) {
        // The child reads what arrived; a short pipe write fails the test by its outcome.
    }
    close(extra[1]);
    QxvtrOutcome outcome;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    using Clock = std::chrono::steady_clock;
    Clock::time_point heard = Clock::now();
    while (open > 0) {
        const int ready = poll(fds, 2, call.watch ? 1 : 30000);
        if (call.watch) call.watch(pid);
        if (ready > 0) heard = Clock::now();
        if (ready < 0 || Clock::now() - heard >= std::chrono::seconds(30)) {
            kill(pid, SIGKILL);  // hung: the test fails on its status
            break;
        }
        if (ready == 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
            char chunk[4096];
            const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? outcome.out : outcome.err).append(chunk, static_cast<size_t>(got));
            if (i == 1 && call.onProgress) call.onProgress(pid, outcome.err);
        }
    }
    for (pollfd& entry : fds)
        if (entry.fd >= 0) close(entry.fd);
    int raw = 0;
    rusage usage{};
    wait4(pid, &raw, 0, &usage);
    feeder.join();
    outcome.peakKiB = usage.ru_maxrss;
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return outcome;
}

// A password file as qxvtr accepts it without a warning: readable by its owner alone.
inline void WritePasswordFile(const std::filesystem::path& file, std::string_view password)
{
    std::ofstream(file) << password << '\n';
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// qxvtr run in folder with nothing but these arguments.
inline QxvtrOutcome RunQxvtrIn(const std::string& program, const std::filesystem::path& folder,
                               std::vector<std::string> args)
{
    QxvtrCall call;
    call.args = std::move(args);
    call.folder = folder;
    return RunQxvtr(program, call);
}

#ifdef QXVTR_PATH
// What qxvtr test may say of a container a decryption ended with `decrypted`:
// damage is 4; a key record that opens nothing is 3 (wrong password) or 4
// (a cipher this library cannot use); what only writing meets (a name the
// file system refuses) is no fault of the container.
inline std::vector<int> TestStatusesAfter(jobservice::ResultPair decrypted)
{
    if (decrypted.kind != jobservice::kResultLibrary) return {0};
    if (decrypted.code == jobservice::kCodeUnknown) return {3, 4};
    return {4};
}

// qxvtr list and test on a hostile container (password "pw"): neither may
// crash; test ends with one of testStatuses, list with 0 (it reads no file
// data) or the same. The caller checks that nothing was written.
inline void ExpectListAndTest(const std::filesystem::path& container, const std::vector<int>& testStatuses)
{
    const auto expected = [&](int status) {
        return std::find(testStatuses.begin(), testStatuses.end(), status) != testStatuses.end();
    };
    QxvtrCall call;
    call.folder = container.parent_path();
    call.environment = {"QXVTR_PASSWORD=pw"};
    call.args = {"test", "-q", container.filename().string()};
    const QxvtrOutcome test = RunQxvtr(QXVTR_PATH, call);
    EXPECT_TRUE(expected(test.status)) << "qxvtr test " << test.status << ": " << test.err;
    call.args = {"list", container.filename().string()};
    const QxvtrOutcome list = RunQxvtr(QXVTR_PATH, call);
    EXPECT_TRUE(list.status == 0 || expected(list.status)) << "qxvtr list " << list.status << ": " << list.err;
}
#endif

}  // namespace qxv::testing
