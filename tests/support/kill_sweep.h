#pragma once
// Decryptions over a tree already there, each killed with SIGKILL at a point
// spread evenly across the time one takes: whatever a kill leaves behind
// (a hidden name, a file cut short) shows as a change of the tree.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/container_files.h"

extern char** environ;

namespace qxv::testing {

struct KillSweepResult {
    int killed = 0;       // runs the kill reached before the job ended
    int changed = 0;      // runs after which the tree was not as before
    std::string example;  // a name that was not there before, or a file changed
};

namespace kill_sweep_detail {

inline pid_t Start(const std::string& program, const std::filesystem::path& folder, std::vector<std::string> args)
{
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// The exit status, or 128 + the signal.
inline int Wait(pid_t pid)
{
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

}  // namespace kill_sweep_detail

// args decrypt into out (below folder), which a first whole run fills; then
// runs more, each killed. The tree must be as the first run left it after each.
inline KillSweepResult SweepDecryptKills(const std::string& program, const std::filesystem::path& folder,
                                         const std::vector<std::string>& args, const std::filesystem::path& out,
                                         int runs)
{
    using namespace kill_sweep_detail;
    using Clock = std::chrono::steady_clock;
    KillSweepResult result;
    const Clock::time_point started = Clock::now();
    if (Wait(Start(program, folder, args)) != 0) {
        result.changed = runs;
        result.example = "the first decryption failed";
        return result;
    }
    const auto whole = Clock::now() - started;
    const auto before = Listing(out);
    for (int run = 0; run < runs; ++run) {
        const pid_t pid = Start(program, folder, args);
        std::this_thread::sleep_for(whole * (run + 0.5) / runs);
        if (kill(pid, SIGKILL) == 0 && Wait(pid) == 128 + SIGKILL) ++result.killed;
        auto after = Listing(out);
        if (after != before) {
            // The job's child that finishes a replacement outlives the kill
            // by a moment, longer on a loaded machine.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            after = Listing(out);
        }
        if (after == before) continue;
        ++result.changed;
        for (const auto& [name, what] : after) {
            const auto it = before.find(name);
            if (it == before.end() || it->second != what) result.example = name;
        }
        // Put back as it was, so that each run starts alike.
        for (const auto& [name, what] : after)
            if (!before.contains(name)) std::filesystem::remove_all(out / name);
    }
    return result;
}

}  // namespace qxv::testing
