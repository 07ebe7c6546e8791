#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_socket.h"

namespace qxv::platform {

// Processes from /proc and the windows they publish (window_socket.h).
class ProcessLister {
public:
    // Empty folder: RuntimeFolder(). The proc root is a seam for tests.
    explicit ProcessLister(std::string runtimeFolder = {}, std::string procRoot = "/proc");

    // Ids, in ascending order, of the processes whose executable file name
    // equals `fileName` without regard to ASCII case.
    std::vector<int> ProcessesByExecutableName(std::string_view fileName) const;
    // The executable's file name of one process: from its exe link, else
    // (another user's process, a kernel thread) from its comm name, which the
    // kernel cuts to 15 bytes. Empty when the process is gone.
    std::string ExecutableFileName(int pid) const;
    // The top-level windows the process publishes, in its order.
    std::vector<PublishedWindow> TopLevelWindows(int pid) const;

private:
    std::string runtimeFolder_;
    std::string procRoot_;
};

// The full path of the running executable (/proc/self/exe); empty if unreadable.
std::string OwnExecutablePath();

}  // namespace qxv::platform
