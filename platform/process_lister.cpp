#include "platform/process_lister.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "platform/user_folders.h"

namespace qxv::platform {
namespace {

// The kernel keeps this many bytes of a process's name in comm.
constexpr size_t kCommLength = 15;

std::string ReadLink(const std::string& path)
{
    char buffer[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

std::string FileNamePart(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

}  // namespace

ProcessLister::ProcessLister(std::string runtimeFolder, std::string procRoot)
    : runtimeFolder_(runtimeFolder.empty() ? RuntimeFolder() : std::move(runtimeFolder)), procRoot_(std::move(procRoot))
{
}

namespace {

struct ExecutableName {
    std::string name;
    bool cut = false;  // from comm, at its full length: the real name may go on
};

ExecutableName ReadExecutableName(const std::string& procRoot, int pid)
{
    const std::string base = procRoot + "/" + std::to_string(pid);
    std::string target = ReadLink(base + "/exe");
    if (!target.empty()) {
        // A copy still running after its file was replaced or removed is still that program.
        constexpr std::string_view kDeleted = " (deleted)";
        if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
        return {FileNamePart(target), false};
    }
    std::ifstream comm(base + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.size() > kCommLength) name.resize(kCommLength);
    return {name, name.size() == kCommLength};
}

}  // namespace

std::string ProcessLister::ExecutableFileName(int pid) const { return ReadExecutableName(procRoot_, pid).name; }

std::vector<int> ProcessLister::ProcessesByExecutableName(std::string_view fileName) const
{
    std::vector<int> pids;
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(procRoot_.c_str()), closedir);
    if (!folder) return pids;
    while (const dirent* entry = readdir(folder.get())) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name.size() > 9 ||
            !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const int pid = std::stoi(std::string(name));
        const ExecutableName found = ReadExecutableName(procRoot_, pid);
        if (found.name.empty()) continue;
        // A name cut short by the kernel can only be compared as far as it goes.
        const std::string_view wanted =
            found.cut && fileName.size() > kCommLength ? fileName.substr(0, kCommLength) : fileName;
        if (EqualIgnoringCase(found.name, wanted)) pids.push_back(pid);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::vector<PublishedWindow> ProcessLister::TopLevelWindows(int pid) const
{
    return ListPublishedWindows(runtimeFolder_, pid);
}

std::string OwnExecutablePath() { return ReadLink("/proc/self/exe"); }

}  // namespace qxv::platform
