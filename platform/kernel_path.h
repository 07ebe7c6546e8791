#pragma once
#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "platform/win32_error.h"

// For the platform's own files only: the bytes the kernel gets for a path,
// how its failures read as Win32 errors, and the one body behind every form
// of OpenFile.
namespace qxv::platform {

// Leaves error in GetLastError() and returns false.
inline bool Fail(Win32Error error)
{
    SetLastError(error);
    return false;
}

// Windows tells a missing file (kErrorFileNotFound) from a missing folder on
// the way (kErrorPathNotFound); the kernel says ENOENT for both.
Win32Error PathError(int error, const std::string& kernelPath);
inline bool FailPath(int error, const std::string& kernelPath) { return Fail(PathError(error, kernelPath)); }

// A time to set, or UTIME_OMIT for a null one.
timespec TimeOrOmit(const FileTime* time);

inline bool IsReadOnlyFile(const struct stat& st) { return S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR); }

// The bytes the kernel gets for a UTF-16 path; nullopt with 3 for an empty
// one, 123 for one it cannot be given.
std::optional<std::string> KernelPath(const std::u16string& path);

// A path as the kernel can take it: whole while it is under the kernel's
// limit; beyond it, the folder above its last name, reached from the root (or
// the current folder) a piece at a time, each piece under the limit and its
// links followed as a walk of the whole path would, and that last name. A
// tree may be deeper than the limit (a restore makes such trees one folder at
// a time), and its files are read the same way.
class PathAt {
public:
    explicit PathAt(const std::string& kernelPath);
    ~PathAt();
    PathAt(const PathAt&) = delete;
    PathAt& operator=(const PathAt&) = delete;

    // False when a folder on the way could not be opened; its errno in Error().
    bool Reached() const { return error_ == 0; }
    int Error() const { return error_; }
    int Folder() const { return folder_; }  // AT_FDCWD for a path under the limit
    const std::string& Name() const { return name_; }

private:
    int folder_;
    int error_ = 0;
    std::string name_;
};

// Opens the kernel name relative to folder (AT_FDCWD for a path) with
// OpenFile's flags, checks, lock and truncation; openError turns the errno of
// a failed open into the error to report.
[[nodiscard]] FileHandle OpenFileAt(int folder, const std::string& name, const FileOpenOptions& options,
                                    const std::function<Win32Error(int error)>& openError);

}  // namespace qxv::platform
