#include "container/source_tree.h"

#include <algorithm>

#include "container/engine_failures.h"

namespace qxv::container {

std::u16string LastPathName(const std::u16string& path)
{
    const size_t end = path.find_last_not_of(u'/');
    if (end == std::u16string::npos) return {};
    const size_t slash = path.rfind(u'/', end);
    const size_t start = slash == std::u16string::npos ? 0 : slash + 1;
    return path.substr(start, end + 1 - start);
}

void SourceTree::AddInput(const std::u16string& path)
{
    // Items carry full paths, as progress reports show them.
    std::u16string fullPath;
    if (!platform::GetFullPathName(path, fullPath)) MFCEx::ThrowLastOsError(path);
    std::vector<platform::FileIdentity> openFolders;
    AddItem(fullPath, 0, openFolders);
}

void SourceTree::AddItem(const std::u16string& givenPath, uint64_t parentId,
                         std::vector<platform::FileIdentity>& openFolders,
                         const platform::FindData<std::u16string>* found)
{
    std::u16string path = givenPath;
    if (path.size() > 1 && path.back() == u'/') path.pop_back();

    SourceItem item;
    if (found != nullptr) {
        // The folder listing read the attributes (through links) already.
        if (found->danglingLink) MFCEx::ThrowOsError(static_cast<int32_t>(platform::kErrorFileNotFound), path);
        item.data = found->data;
    } else {
        if (!platform::GetFileAttributesEx(path, item.data)) MFCEx::ThrowLastOsError(path);
        std::u16string longPath;
        if (!platform::GetLongPathName(path, longPath)) MFCEx::ThrowLastOsError(path);
        if (longPath != path) {
            path = longPath;
            if (!platform::GetFileAttributesEx(path, item.data)) MFCEx::ThrowLastOsError(path);
        }
    }
    item.path = path;
    item.name = LastPathName(path);
    if (item.name.empty() || item.name == u"." || item.name == u"..")
        MFCEx::ThrowOsError(static_cast<int32_t>(platform::kErrorInvalidName), path);
    item.isFolder = (item.data.attributes & platform::kFileAttributeDirectory) != 0;
    item.parentId = parentId;
    // Only regular files carry the archive bit. Opening a FIFO or a device
    // could block or read without end; their contents are not files to keep.
    if (!item.isFolder && (item.data.attributes & platform::kFileAttributeArchive) == 0) {
        warnings_.push_back({path, WarningReason::kNotARegularFile});
        return;
    }

    // Identities matter only for folders (cycles) and for excluded files.
    platform::FileIdentity identity;
    if ((item.isFolder || !excluded_.empty()) && !platform::GetFileIdentity(path, identity))
        MFCEx::ThrowLastOsError(path);
    if (item.isFolder) {
        if (std::find(openFolders.begin(), openFolders.end(), identity) != openFolders.end()) {
            warnings_.push_back({path, WarningReason::kLinkToAncestor});  // following it would never end
            return;
        }
        item.data.size = 0;
    } else if (std::find(excluded_.begin(), excluded_.end(), identity) != excluded_.end()) {
        return;
    }
    if (item.name.find(u'\\') != std::u16string::npos)
        MFCEx::ThrowOsError(static_cast<int32_t>(platform::kErrorInvalidName), path);

    item.id = items_.size() + 1;
    const uint64_t id = item.id;
    if (!item.isFolder) totalFileBytes_ += item.data.size;
    items_.push_back(std::move(item));
    if (!items_.back().isFolder) return;

    std::vector<platform::FindData<std::u16string>> children;
    if (!platform::EnumerateFolder(path, children)) MFCEx::ThrowLastOsError(path);
    openFolders.push_back(identity);
    const std::u16string prefix = path == u"/" ? path : path + u"/";
    for (const auto& child : children) AddItem(prefix + child.name, id, openFolders, &child);
    openFolders.pop_back();
}

}  // namespace qxv::container
