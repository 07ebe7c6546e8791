#pragma once
// What the harnesses share: per-process scratch space (libFuzzer may run
// several processes, so parallel runs never collide), their own file work,
// and the checks on what a job left in its output folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "container/pipeline/thread_budget.h"

namespace qxv::fuzz {

[[noreturn]] inline void Violation(const char* what)
{
    std::fprintf(stderr, "fuzz invariant violated: %s\n", what);
    std::abort();
}

// The harnesses' own file work goes straight to the system: under the
// sanitizers every stream buffer, path object and directory handle the
// standard library allocates costs more than the job that made the files.
inline void WriteFile(const std::filesystem::path& path, const uint8_t* data, size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) Violation("the harness cannot write its input file");
    for (size_t done = 0; done < size;) {
        const ssize_t written = ::write(fd, data + done, size - done);
        if (written <= 0) Violation("the harness cannot write its input file");
        done += static_cast<size_t>(written);
    }
    ::close(fd);
}

inline std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::vector<uint8_t> bytes;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES && ::chmod(path.c_str(), S_IRUSR | S_IWUSR) == 0)  // restored without read bits
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) Violation("a file could not be read back");
    bytes.resize(static_cast<size_t>(status.st_size));
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got <= 0) Violation("a file could not be read back");
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    return bytes;
}

struct TreeItem {
    std::string path;  // relative to the listed folder
    mode_t type = 0;   // S_IFDIR, S_IFREG, S_IFLNK...
    uint64_t size = 0;
};

namespace detail {

inline std::vector<std::string> NamesIn(int folder)
{
    std::vector<std::string> names;
    alignas(8) char buffer[4096];
    for (long got; (got = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer)) > 0;) {
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const std::string_view name(entry->d_name);
            if (name != "." && name != "..") names.emplace_back(name);
        }
    }
    return names;
}

// Folders are made searchable first: a restored folder may have lost its bits.
inline void ListFolder(int parent, const char* name, const std::string& prefix, std::vector<TreeItem>& items)
{
    ::fchmodat(parent, name, S_IRWXU, 0);
    const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    for (const std::string& entryName : NamesIn(folder)) {
        struct stat status {};
        if (::fstatat(folder, entryName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        items.push_back({prefix + entryName, status.st_mode & S_IFMT, static_cast<uint64_t>(status.st_size)});
        if (S_ISDIR(status.st_mode)) ListFolder(folder, entryName.c_str(), items.back().path + "/", items);
    }
    ::close(folder);
}

}  // namespace detail

// Everything under folder, each folder before what it holds; nothing when
// there is no such folder.
inline std::vector<TreeItem> ListTree(const std::filesystem::path& folder)
{
    std::vector<TreeItem> items;
    detail::ListFolder(AT_FDCWD, folder.c_str(), "", items);
    return items;
}

// What ListTree listed, contents before their folders, then folder itself.
inline void RemoveListed(const std::filesystem::path& folder, const std::vector<TreeItem>& items)
{
    for (auto item = items.rbegin(); item != items.rend(); ++item)
        ::unlink((folder / item->path).c_str()) == 0 || ::rmdir((folder / item->path).c_str());
    ::rmdir(folder.c_str());
}

inline void RemoveTree(const std::filesystem::path& root) { RemoveListed(root, ListTree(root)); }

// An empty folder for one input's output.
inline void FreshFolder(const std::filesystem::path& folder)
{
    if (::mkdir(folder.c_str(), 0700) == 0) return;
    RemoveTree(folder);
    if (::mkdir(folder.c_str(), 0700) != 0) Violation("the harness cannot make its output folder");
}

// A job writes into its output folder only: the scratch folder holds the
// container and that folder, nothing else.
inline void CheckOnlyContainerAndOutput(const std::filesystem::path& scratch, std::string_view container,
                                        std::string_view output)
{
    const int folder = ::open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) Violation("the scratch folder went away");
    for (const std::string& name : detail::NamesIn(folder)) {
        if (name == container || name == output) continue;
        std::fprintf(stderr, "unexpected: %s\n", (scratch / name).c_str());
        Violation("the decryption wrote outside its output folder");
    }
    ::close(folder);
}

// A restored file is named only when complete: none of the readers' hidden
// temporary names (".qxv" and 12 hex digits) may stay. An entry may well be
// named ".qxv..." itself.
inline void CheckNoTemporaryFiles(const std::vector<TreeItem>& items)
{
    for (const TreeItem& item : items) {
        const std::string_view path(item.path);
        const std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
        if (name.size() == 16 && name.starts_with(".qxv") &&
            name.find_first_not_of("0123456789abcdef", 4) == std::string_view::npos)
            Violation("a temporary file was left behind");
    }
}

// The service's jobs do everything on the harness's thread: starting a job's
// workers would cost more than most inputs take to restore.
template <typename Service>
void RunJobsOnOneThread(Service& service)
{
    service.SetJobThreads(qxv::container::pipeline::ThreadBudget(1));
}

// In memory where the machine has a tmpfs at /dev/shm, unless TMPDIR says
// otherwise: a disk file system spends far longer creating and truncating the
// files of one input than the harness spends reading them.
inline std::filesystem::path ScratchParent()
{
    std::error_code ignored;
    if (std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm", ignored)) return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

// Removed again at a normal exit; a crashed run leaves it for inspection.
inline std::filesystem::path ScratchFolder(const char* harness)
{
    struct Scratch {
        std::filesystem::path path;
        ~Scratch() { RemoveTree(path); }
    };
    static const Scratch scratch{[harness] {
        auto path = ScratchParent() / ("qxv-fuzz-" + std::string(harness) + "-" + std::to_string(::getpid()));
        RemoveTree(path);
        std::filesystem::create_directories(path);
        return path;
    }()};
    return scratch.path;
}

}  // namespace qxv::fuzz
