#pragma once
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace qxv::testing {

// The user and group "nobody" stands for: no capabilities, owns nothing here.
inline constexpr uid_t kUnprivilegedId = 65534;

// Runs check in a child process as an unprivileged user, so that cases the
// kernel treats differently for root run as root too (the suite runs as root
// in CI). Returns check's answer; false when the child could not drop its
// privileges or died. The child must not touch the parent's threads.
inline bool RunUnprivileged(const std::function<bool()>& check)
{
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        const bool dropped = (getuid() != 0) || (setgroups(0, nullptr) == 0 && setgid(kUnprivilegedId) == 0 &&
                                                 setuid(kUnprivilegedId) == 0);
        _exit(dropped && check() ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qxv::testing
