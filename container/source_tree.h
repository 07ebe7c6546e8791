#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "container/job_warning.h"
#include "container/pipeline/workers.h"
#include "platform/file_system.h"
#include "platform/folder_listing.h"

namespace qxv::container {

class FolderLister;

// Which names a format's readers restore as they were stored. By default
// every name, each taken as one path part.
struct SourceNames {
    // Its readers would take such a name for a path: it is left out, with a warning.
    bool (*readAsPath)(std::u16string_view name) = nullptr;
    // Its readers' system cannot make such a name: it is stored all the same, with a warning.
    bool (*cannotBeMade)(std::u16string_view name) = nullptr;
};

// One file or folder to store, numbered in the order it was added. Its name
// and path come from its tree (NameOf, PathOf): an item keeps no path of its
// own, so a tree costs memory in proportion to its items, whatever its depth.
struct SourceItem {
    uint64_t id = 0;
    uint64_t parentId = 0;  // 0 for an item given in the job
    bool isFolder = false;
    bool throughLink = false;          // listed through a symbolic link: read through it too
    platform::FileAttributeData data;  // as the file system reported it when added

private:
    friend class SourceTree;
    // Where the tree's names hold its own name; an item given in the job has
    // its folder's path just before it there.
    uint32_t nameBlock = 0;
    uint32_t nameStart = 0;
    uint32_t nameLength = 0;
    uint32_t givenPrefix = 0;
};

// The items of an encryption job: every input and, for a folder, everything
// below it, a folder always before its contents. Symbolic links are followed
// and stored under the link's name; a link back to a folder that is being
// stored higher up the same path is skipped (it would never end); a dangling
// link fails like any unreadable item. FIFOs, sockets and devices are never
// opened and not stored; nor is a name the format's readers would take for a
// path. What is left out is listed in Warnings(), and so is a stored name
// their system cannot make. Failures
// throw MFCEx::CFileExceptionW with the path.
class SourceTree {
public:
    // Files never to store: the container being written, when it exists already.
    explicit SourceTree(std::vector<platform::FileIdentity> excluded = {}, SourceNames names = {})
        : excluded_(std::move(excluded)), names_(names)
    {
    }

    // Folders are listed ahead on the job's workers, where it has some.
    void AddInput(const std::u16string& path, pipeline::Workers& workers);

    // In blocks, so that a growing tree never holds its items twice while it moves them.
    const std::deque<SourceItem>& Items() const { return items_; }
    // The item's own name, stored in the container.
    std::u16string_view NameOf(const SourceItem& item) const
    {
        return std::u16string_view(nameBlocks_[item.nameBlock]).substr(item.nameStart, item.nameLength);
    }
    // Its full source path, built from its folders' names: as long as its
    // depth, so a walk in order asks a SourcePaths instead.
    std::u16string PathOf(const SourceItem& item) const;
    const SourceItem& ItemOf(uint64_t id) const { return items_.at(static_cast<size_t>(id - 1)); }
    uint64_t TotalFileBytes() const { return totalFileBytes_; }
    const JobWarnings& Warnings() const { return warnings_; }

private:
    struct OpenFolder;  // a folder being walked, from the input down
    // Adds one item; a folder joins the open ones with its listing, for the
    // walk to add its children. No recursion: a tree may be any depth.
    // found: what the enumeration of the parent already said of the item.
    // path: the walk's own, the item's path; a folder added leaves it its
    // path and a separator, for its children.
    void AddItem(std::u16string& path, uint64_t parentId, std::vector<OpenFolder>& open, FolderLister& lister,
                 const platform::FindData<std::u16string>* found = nullptr);

    std::vector<platform::FileIdentity> excluded_;
    SourceNames names_;
    // Puts text in the names; where it starts.
    std::pair<uint32_t, uint32_t> KeepName(std::u16string_view text);

    std::deque<SourceItem> items_;
    // Every item's name, one after the other, in blocks that are filled and never grown.
    std::vector<std::u16string> nameBlocks_;
    uint64_t totalFileBytes_ = 0;
    JobWarnings warnings_;
};

// The paths of a tree's items, for a walk in the tree's order: each is its
// folder's path with its own name added, so the walk costs the length of its
// names, not of its paths. Any item may be asked for; one away from the last
// one's folders costs its depth.
class SourcePaths {
public:
    explicit SourcePaths(const SourceTree& tree) : tree_(tree) {}
    // Valid until the next call.
    const std::u16string& PathOf(const SourceItem& item);

private:
    struct Folder {
        uint64_t id;
        size_t length;  // of its path
    };
    const SourceTree& tree_;
    std::u16string path_;
    std::vector<Folder> folders_;  // the folders of path_, from its top
};

// The last name of a path ("/a/b/" -> "b"); empty for "/".
std::u16string LastPathName(const std::u16string& path);

}  // namespace qxv::container
