#pragma once
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/folder_handle.h"

// Listing a folder by path or through its descriptor, with each entry's attribute record.
namespace qxv::platform {

template <class String>
struct FindData {
    String name;
    FileAttributeData data;  // of the link's target for a symbolic link
    FileIdentity identity;   // likewise
    bool isSymbolicLink = false;
    bool danglingLink = false;  // the target is missing; data is all zero
};

// Every entry but "." and "..", sorted by UTF-16 name. A missing folder is 3
// (as in a Windows search), a path that is not a folder 267.
[[nodiscard]] bool EnumerateFolder(const std::u16string& path, std::vector<FindData<std::u16string>>& entries);
// The same for a folder held open: the kernel walks no path.
[[nodiscard]] bool EnumerateFolder(const FolderHandle& folder, std::vector<FindData<std::u16string>>& entries);

}  // namespace qxv::platform
