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
#include "platform/folder_handle.h"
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

// One file or folder to store, numbered in the order it was added. Its name,
// path and times come from its tree (NameOf, PathOf, DataOf): an item keeps
// no path of its own, so a tree costs memory in proportion to its items,
// whatever their depth. A tree of many small files is mostly items, so each
// is packed into 56 bytes.
class SourceItem {
public:
    uint32_t id = 0;
    uint32_t parentId = 0;  // 0 for an item given in the job
    bool isFolder = false;
    bool throughLink = false;  // listed through a symbolic link: read through it too

    uint64_t Size() const { return size_; }  // 0 for a folder
    uint32_t Attributes() const { return attributes_ & kAttributeBits; }
    uint32_t PermissionBits() const { return attributes_ >> 16; }  // the mode's low twelve bits

private:
    friend class SourceTree;
    // A time as nanoseconds since 1601, which holds any until 2185; a later
    // one is kLate here, and its tree keeps it whole.
    static constexpr uint64_t kLate = UINT64_MAX;
    static uint64_t Pack(platform::FileTime time);
    static platform::FileTime Unpack(uint64_t time);
    // The attributes this platform gives fit the low half; the permission
    // bits are kept above them, which keeps an item at 56 bytes.
    static constexpr uint32_t kAttributeBits = 0xFFFF;
    bool HasLateTime() const { return creation_ == kLate || lastAccess_ == kLate || lastWrite_ == kLate; }

    // Next to the flags, where it costs no padding.
    uint16_t givenPrefix_ = 0;  // of an item given in the job: its folder's path, kept before its name
    uint32_t attributes_ = 0;
    uint64_t size_ = 0;
    uint64_t creation_ = 0;
    uint64_t lastAccess_ = 0;
    uint64_t lastWrite_ = 0;
    // Where the tree's names hold its own name; its length in bytes.
    uint32_t nameBlock_ = 0;
    uint16_t nameStart_ = 0;
    uint16_t nameLength_ = 0;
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
    std::u16string NameOf(const SourceItem& item) const;
    // As the file system reported it when the item was added; a folder's size is 0.
    platform::FileAttributeData DataOf(const SourceItem& item) const;
    // Its full source path, built from its folders' names: as long as its
    // depth, so a walk in order asks a SourcePaths instead.
    std::u16string PathOf(const SourceItem& item) const;
    const SourceItem& ItemOf(uint32_t id) const { return items_.at(id - 1); }
    uint64_t TotalFileBytes() const { return totalFileBytes_; }
    const JobWarnings& Warnings() const { return warnings_; }

private:
    struct OpenFolder;  // a folder being walked, from the input down
    struct Walk;        // the walk of one input
    // Adds the item at the walk's path; a folder joins the open ones with its
    // listing, for the walk to add its children. No recursion: a tree may be
    // any depth. found: what the enumeration of the parent already said of
    // the item.
    void AddItem(Walk& walk, uint32_t parentId, const platform::FindData<std::u16string>* found);

    std::vector<platform::FileIdentity> excluded_;
    SourceNames names_;
    // Longer than any file system's names or paths: an item's name, or the
    // path before an input's, fails as too long beyond this. Kept, each
    // takes at most three bytes a character, so its length has a bit to spare.
    static constexpr size_t kLongestKeptName = 0x7FFF / 3;
    // Names are kept as the kernel's bytes of them, as a rule half their
    // UTF-16; a text its bytes would not give back (a caller's own stray
    // surrogates) is kept as UTF-16 units, which the top bit of its length says.
    static constexpr uint16_t kKeptAsUnits = 0x8000;
    // Keeps the item's name, after the path before it for an input.
    void KeepName(SourceItem& item, std::u16string_view before, std::u16string_view name);
    std::u16string KeptText(uint32_t block, size_t start, size_t length, bool asUnits) const;

    std::deque<SourceItem> items_;
    // Every item's name, one after the other, in blocks that are filled and
    // never grown; a name's start in its block fits 16 bits.
    std::vector<std::string> nameBlocks_;
    // The times of the items with one too late to pack, by their numbers.
    struct LateTimes {
        uint32_t id;
        platform::FileTime creation, lastAccess, lastWrite;
    };
    std::vector<LateTimes> lateTimes_;
    uint64_t totalFileBytes_ = 0;
    JobWarnings warnings_;
};

// Folders of a tree from an input down, each opened from the one above it by
// its name, and through a link only where it was listed as one, so the kernel
// never walks a whole path: a tree deeper than any path can be read. Only the
// input and the deepest few are held open, so a chain of any depth costs a few
// descriptors; one closed is opened again when it is the deepest wanted:
// through the ".." of the one below it, or, where a link led down or the
// folder moved, from the nearest one open by name, each checked to be the
// folder it was.
class FolderChain {
public:
    explicit FolderChain(const SourceTree& tree) : tree_(tree) {}

    const SourceTree& Tree() const { return tree_; }
    size_t Depth() const { return levels_.size(); }
    const platform::FileIdentity& IdentityAt(size_t depth) const { return levels_[depth].identity; }
    // Folder id of the tree, open, below the deepest (or an input, on an empty chain).
    void Push(uint32_t id, platform::FolderHandle handle, const platform::FileIdentity& identity);
    // The deepest folder, when it is open.
    const platform::FolderHandle& Deepest() const { return levels_.back().handle; }
    // Keeps the first `depth` folders; the deepest of them open again, or an
    // invalid handle with the failure in GetLastError().
    const platform::FolderHandle& Truncate(size_t depth);
    // Folder id of the tree, open: up to the folder it shares with the chain,
    // then down by name. An invalid handle when one on the way is gone or is
    // no longer what was listed; the failure in GetLastError().
    const platform::FolderHandle& MoveTo(uint32_t id);

private:
    struct Level {
        uint32_t id = 0;
        platform::FileIdentity identity;
        platform::FolderHandle handle;  // closed once it is not among the deepest
    };
    static constexpr size_t kDeepestOpen = 8;

    // Opens the folder at depth again, once everything below it is closed.
    bool Reopen(size_t depth);

    const SourceTree& tree_;
    std::vector<Level> levels_;  // from an input down; their ids grow with depth
    platform::FolderHandle none_;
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
        uint32_t id;
        size_t length;  // of its path
    };
    const SourceTree& tree_;
    std::u16string path_;
    std::vector<Folder> folders_;  // the folders of path_, from its top
};

// The last name of a path ("/a/b/" -> "b"); empty for "/".
std::u16string LastPathName(const std::u16string& path);

}  // namespace qxv::container
