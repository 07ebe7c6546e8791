#pragma once
#include <functional>
#include <string>

#include "platform/file_system.h"

// For the platform's own files only: the one body behind every form of OpenFile.
namespace qxv::platform {

// Opens the kernel name relative to folder (AT_FDCWD for a path) with
// OpenFile's flags, checks, lock and truncation; openError turns the errno of
// a failed open into the error to report.
[[nodiscard]] FileHandle OpenFileAt(int folder, const std::string& name, const FileOpenOptions& options,
                                    const std::function<Win32Error(int error)>& openError);

}  // namespace qxv::platform
