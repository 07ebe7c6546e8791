#pragma once
// Per-process scratch space for the harnesses: each process (libFuzzer may
// run several) writes its own files, so parallel runs never collide.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "container/pipeline/thread_budget.h"

namespace qxv::fuzz {

[[noreturn]] inline void Violation(const char* what)
{
    std::fprintf(stderr, "fuzz invariant violated: %s\n", what);
    std::abort();
}

inline void WriteFile(const std::filesystem::path& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// One read call: a loop a byte at a time would be instrumented code, costing
// more than the job that wrote the file.
inline std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::vector<uint8_t> bytes(std::filesystem::file_size(path));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) Violation("a file could not be read back");
    return bytes;
}

// Restores write bits first: a restored read-only folder would keep its contents.
inline void RemoveTree(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    std::error_code ignored;
    if (!fs::exists(fs::symlink_status(root, ignored))) return;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root, ignored);
}

// A restored file is named only when complete: none of the readers' hidden
// temporary names (".qxv" and 12 hex digits) may stay. An entry may well be
// named ".qxv..." itself.
inline void CheckNoTemporaryFiles(const std::filesystem::path& output)
{
    namespace fs = std::filesystem;
    if (!fs::exists(fs::symlink_status(output))) return;
    for (const auto& item : fs::recursive_directory_iterator(output)) {
        const std::string name = item.path().filename().string();
        if (name.size() == 16 && name.starts_with(".qxv") &&
            name.find_first_not_of("0123456789abcdef", 4) == std::string::npos)
            Violation("a temporary file was left behind");
    }
}

// Jobs do everything on the harness's thread: starting a job's workers would
// cost more than most inputs take to restore.
inline void RunJobsOnOneThread() { qxv::container::pipeline::SetDefaultJobThreads(1); }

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
