#pragma once
// Trees deeper than the kernel's path limit, made and removed one folder at a
// time through descriptors: std::filesystem works on whole paths and can do
// neither.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace qxv::testing {

// Makes top/name/name/... until the path passes `bytes`; the deepest folder's
// path (longer than the kernel takes), or an empty path on failure.
inline std::filesystem::path MakeDeepFolder(const std::filesystem::path& top, const std::string& name, size_t bytes)
{
    std::filesystem::path deepest = top;
    int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (folder >= 0 && deepest.native().size() <= bytes) {
        const int next = ::mkdirat(folder, name.c_str(), 0700) == 0
                             ? ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        ::close(folder);
        folder = next;
        deepest /= name;
    }
    if (folder < 0) return {};
    ::close(folder);
    return deepest;
}

// Opens the folder at top/relative one name at a time, links not followed;
// -1 when one is missing.
inline int OpenFolderBelow(const std::filesystem::path& top, const std::filesystem::path& relative)
{
    int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::filesystem::path& name : relative) {
        if (folder < 0) break;
        const int next = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(folder);
        folder = next;
    }
    return folder;
}

// Removes everything below the folder open at `folder`, from the bottom up.
inline void EmptyFolder(int folder)
{
    DIR* listing = ::fdopendir(::dup(folder));
    if (listing == nullptr) return;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const int child = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) {
            EmptyFolder(child);
            ::close(child);
            ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(folder, name.c_str(), 0);
        }
    }
    ::closedir(listing);
}

inline void EmptyFolder(const std::filesystem::path& path)
{
    const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    EmptyFolder(folder);
    ::close(folder);
}

}  // namespace qxv::testing
