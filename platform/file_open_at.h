#pragma once
#include <functional>
#include <optional>
#include <string>

#include "platform/file_system.h"

// For the platform's own files only: the one body behind every form of
// OpenFile, and the bytes the kernel gets for a path.
namespace qxv::platform {

// The bytes the kernel gets for a UTF-16 path; nullopt with 3 for an empty
// one, 123 for one it cannot be given.
std::optional<std::string> KernelPath(const std::u16string& path);

// Opens the kernel name relative to folder (AT_FDCWD for a path) with
// OpenFile's flags, checks, lock and truncation; openError turns the errno of
// a failed open into the error to report.
[[nodiscard]] FileHandle OpenFileAt(int folder, const std::string& name, const FileOpenOptions& options,
                                    const std::function<Win32Error(int error)>& openError);

}  // namespace qxv::platform
