#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "container/job_warning.h"
#include "container/pipeline/workers.h"
#include "platform/file_system.h"
#include "platform/folder_listing.h"

namespace qxv::container {

class FolderLister;

// Which names a format's readers can restore as they were stored.
enum class SourceNames {
    kWindowsPeer,  // a Windows reader restores it: a backslash would be a separator, so such a name is left out
    kAnyName,      // only readers that take each name as one path part: every name is kept
};

// One file or folder to store, numbered in the order it was added.
struct SourceItem {
    uint64_t id = 0;
    uint64_t parentId = 0;  // 0 for an item given in the job
    std::u16string path;    // full source path
    std::u16string name;    // own name, stored in the container
    bool isFolder = false;
    bool throughLink = false;          // listed through a symbolic link: read through it too
    platform::FileAttributeData data;  // as the file system reported it when added
};

// The items of an encryption job: every input and, for a folder, everything
// below it, a folder always before its contents. Symbolic links are followed
// and stored under the link's name; a link back to a folder that is being
// stored higher up the same path is skipped (it would never end); a dangling
// link fails like any unreadable item. FIFOs, sockets and devices are never
// opened and not stored; for a Windows peer, nor is a name holding a
// backslash (it would take it for a path). What is left out is listed in
// Warnings(), and so is a stored name a Windows peer cannot hold. Failures
// throw MFCEx::CFileExceptionW with the path.
class SourceTree {
public:
    // Files never to store: the container being written, when it exists already.
    explicit SourceTree(std::vector<platform::FileIdentity> excluded = {},
                        SourceNames names = SourceNames::kWindowsPeer)
        : excluded_(std::move(excluded)), names_(names)
    {
    }

    // Folders are listed ahead on the job's workers, where it has some.
    void AddInput(const std::u16string& path, pipeline::Workers& workers);

    const std::vector<SourceItem>& Items() const { return items_; }
    uint64_t TotalFileBytes() const { return totalFileBytes_; }
    const JobWarnings& Warnings() const { return warnings_; }

private:
    struct OpenFolder;  // a folder being walked, from the input down
    // Adds one item; a folder joins the open ones with its listing, for the
    // walk to add its children. No recursion: a tree may be any depth.
    // found: what the enumeration of the parent already said of the item.
    void AddItem(const std::u16string& path, uint64_t parentId, std::vector<OpenFolder>& open, FolderLister& lister,
                 const platform::FindData<std::u16string>* found = nullptr);

    std::vector<platform::FileIdentity> excluded_;
    SourceNames names_;
    std::vector<SourceItem> items_;
    uint64_t totalFileBytes_ = 0;
    JobWarnings warnings_;
};

// The last name of a path ("/a/b/" -> "b"); empty for "/".
std::u16string LastPathName(const std::u16string& path);

}  // namespace qxv::container
