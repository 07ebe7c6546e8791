#include "container/source_tree.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <unordered_set>

#include "container/engine_failures.h"
#include "container/pipeline/ordered_queue.h"
#include "platform/text_encoding.h"

namespace qxv::container {

namespace {

// A folder of the tree below one held open: by its name alone, and through a
// link only where it was listed as one, so a link put in a folder's place
// since is not followed. Nothing there is 3, as a missing folder on a path.
platform::FolderHandle OpenListedFolder(const platform::FolderHandle& parent, const std::u16string& name,
                                        bool throughLink)
{
    platform::FolderHandle folder =
        throughLink ? platform::OpenLinkedFolder(parent, name) : platform::OpenChildFolder(parent, name);
    if (!folder && platform::GetLastError() == platform::kErrorFileNotFound)
        platform::SetLastError(platform::kErrorPathNotFound);
    return folder;
}

struct IdentityHash {
    size_t operator()(const platform::FileIdentity& identity) const
    {
        return std::hash<uint64_t>()(identity.inode * 31 + identity.device);
    }
};

}  // namespace

// Lists the folders of a tree ahead of the walk, on the job's workers, so
// that two folders are listed at once: a tree of small files spends most of
// its scan listing folders and reading their entries' attributes. The walk
// says which folders it will ask for, in order; the lister leaves the first
// of them to the walk and hands the next few to a worker, so the two take
// turns. The walk gets each folder's listing, or the failure it met, exactly
// when it asks for it, as though it listed the folder then. A folder is opened
// from the one above it, which the walk holds open only while it is at it: so
// only the folders of the one at hand are handed on.
class FolderLister {
public:
    using Entries = std::vector<platform::FindData<std::u16string>>;
    // A folder opened and listed, or why not.
    struct Listing {
        platform::FolderHandle handle;  // invalid when it could not be opened
        bool listed = false;
        platform::Win32Error error = platform::kErrorSuccess;
        Entries entries;
    };
    // Where a folder is: its place among the entries of the one above it.
    struct Place {
        uint32_t parentId = 0;
        size_t index = 0;
        std::u16string name;
        bool throughLink = false;
    };

    explicit FolderLister(pipeline::Workers& workers)
        : listings_(workers, {}, [](Opened& opened, uint64_t) {
              Listing listing;
              listing.handle = std::move(opened.handle);
              listing.error = opened.error;
              ListOpened(listing);
              return listing;
          })
    {
    }

    // Folders in the one at hand (parentId, open) that the walk asks for
    // next, before those it expected already.
    void Expect(std::vector<Place> places, uint32_t parentId, const platform::FolderHandle& parent)
    {
        if (!listings_.Threaded() || places.empty()) return;
        expected_.insert(expected_.begin(), std::make_move_iterator(places.begin()),
                         std::make_move_iterator(places.end()));
        HandOn(parentId, parent);
    }

    // The folder at place, opened from its parent (open) and listed.
    Listing List(const Place& place, const platform::FolderHandle& parent)
    {
        if (const auto handed = handedOn_.find({place.parentId, place.index}); handed != handedOn_.end()) {
            Listing listing = listings_.Take(handed->second);
            handedOn_.erase(handed);
            HandOn(place.parentId, parent);
            return listing;
        }
        const auto wanted = std::find_if(expected_.begin(), expected_.end(), [&](const Place& p) {
            return p.parentId == place.parentId && p.index == place.index;
        });
        if (wanted != expected_.end()) expected_.erase(expected_.begin(), wanted + 1);  // the walk has passed those
        HandOn(place.parentId, parent);
        Listing listing = Open(place, parent);
        ListOpened(listing);
        return listing;
    }

private:
    // A folder handed on, opened by the walk for a worker to list.
    struct Opened {
        platform::FolderHandle handle;
        platform::Win32Error error = platform::kErrorSuccess;
    };
    // Listings handed on and not taken: enough to stay ahead, few enough that
    // the next the walk needs is not queued behind many it needs later.
    static constexpr size_t kMostAhead = 4;

    static Listing Open(const Place& place, const platform::FolderHandle& parent)
    {
        Listing listing;
        listing.handle = OpenListedFolder(parent, place.name, place.throughLink);
        if (!listing.handle) listing.error = platform::GetLastError();
        return listing;
    }
    static void ListOpened(Listing& listing)
    {
        if (!listing.handle) return;
        listing.listed = platform::EnumerateFolder(listing.handle, listing.entries);
        listing.error = listing.listed ? platform::kErrorSuccess : platform::GetLastError();
    }

    void HandOn(uint32_t parentId, const platform::FolderHandle& parent)
    {
        // The first is the walk's own next folder; those of another folder
        // wait until the walk holds that one again.
        while (expected_.size() > 1 && handedOn_.size() < kMostAhead && expected_[1].parentId == parentId) {
            const Place place = std::move(expected_[1]);
            expected_.erase(expected_.begin() + 1);
            Listing opened = Open(place, parent);
            handedOn_[{place.parentId, place.index}] = listings_.Put({std::move(opened.handle), opened.error}, 0);
        }
    }

    // The walk's own:
    std::deque<Place> expected_;
    std::map<std::pair<uint32_t, size_t>, uint64_t> handedOn_;  // to the numbers of their listings
    pipeline::OrderedQueue<Opened, Listing> listings_;
};

static_assert(sizeof(SourceItem) == 56, "an item of a tree of many files is packed");

uint64_t SourceItem::Pack(platform::FileTime time)
{
    constexpr uint64_t kNanosecondsPerSecond = 1'000'000'000;
    constexpr uint64_t kLatestSeconds = (kLate - (kNanosecondsPerSecond - 1)) / kNanosecondsPerSecond;
    const auto seconds = static_cast<uint64_t>(time.seconds);
    if (seconds > kLatestSeconds) return kLate;
    return seconds * kNanosecondsPerSecond + time.nanoseconds;
}

platform::FileTime SourceItem::Unpack(uint64_t time)
{
    return {static_cast<int64_t>(time / 1'000'000'000), static_cast<uint32_t>(time % 1'000'000'000)};
}

platform::FileAttributeData SourceTree::DataOf(const SourceItem& item) const
{
    if (item.HasLateTime()) {
        const auto late = std::lower_bound(lateTimes_.begin(), lateTimes_.end(), item.id,
                                           [](const LateTimes& times, uint32_t id) { return times.id < id; });
        return {item.Attributes(), item.PermissionBits(), late->creation,
                late->lastAccess,  late->lastWrite,       item.size_};
    }
    return {item.Attributes(),
            item.PermissionBits(),
            SourceItem::Unpack(item.creation_),
            SourceItem::Unpack(item.lastAccess_),
            SourceItem::Unpack(item.lastWrite_),
            item.size_};
}

std::u16string LastPathName(const std::u16string& path)
{
    const size_t end = path.find_last_not_of(u'/');
    if (end == std::u16string::npos) return {};
    const size_t slash = path.rfind(u'/', end);
    const size_t start = slash == std::u16string::npos ? 0 : slash + 1;
    return path.substr(start, end + 1 - start);
}

struct SourceTree::OpenFolder {
    uint32_t id = 0;
    size_t prefixLength = 0;  // of its path and a separator in the walk's path
    std::vector<platform::FindData<std::u16string>> children;
    size_t next = 0;  // the first child not added yet
};

struct SourceTree::Walk {
    explicit Walk(const SourceTree& tree, pipeline::Workers& workers) : chain(tree), lister(workers) {}
    std::u16string path;  // the item's; a folder added leaves it its path and a separator
    std::vector<OpenFolder> open;
    // The same folders held open (a few at a time), and their identities, for cycles.
    FolderChain chain;
    std::unordered_set<platform::FileIdentity, IdentityHash> identities;
    FolderLister lister;
};

void SourceTree::AddInput(const std::u16string& path, pipeline::Workers& workers)
{
    Walk walk(*this, workers);
    // Items carry full paths, as progress reports show them.
    if (!platform::GetFullPathName(path, walk.path)) MFCEx::ThrowLastOsError(path);
    AddItem(walk, 0, nullptr);
    while (!walk.open.empty()) {
        OpenFolder& folder = walk.open.back();
        if (folder.next == folder.children.size()) {
            walk.identities.erase(walk.chain.IdentityAt(walk.open.size() - 1));
            walk.open.pop_back();
            continue;
        }
        const platform::FindData<std::u16string> child = std::move(folder.children[folder.next++]);
        walk.path.resize(folder.prefixLength);
        walk.path += child.name;
        AddItem(walk, folder.id, &child);
    }
}

void SourceTree::AddItem(Walk& walk, uint32_t parentId, const platform::FindData<std::u16string>* found)
{
    std::u16string& path = walk.path;
    if (path.size() > 1 && path.back() == u'/') path.pop_back();

    SourceItem item;
    platform::FileAttributeData data;
    if (found != nullptr) {
        // The folder listing read the attributes (through links) already.
        if (found->danglingLink) MFCEx::ThrowOsError(static_cast<int32_t>(platform::kErrorFileNotFound), path);
        data = found->data;
        item.throughLink = found->isSymbolicLink;
    } else {
        if (!platform::GetFileAttributesEx(path, data)) MFCEx::ThrowLastOsError(path);
        std::u16string longPath;
        if (!platform::GetLongPathName(path, longPath)) MFCEx::ThrowLastOsError(path);
        if (longPath != path) {
            path = longPath;
            if (!platform::GetFileAttributesEx(path, data)) MFCEx::ThrowLastOsError(path);
        }
        item.throughLink = platform::IsSymbolicLink(path);
    }
    const std::u16string name = LastPathName(path);
    if (name.empty() || name == u"." || name == u"..")
        MFCEx::ThrowOsError(static_cast<int32_t>(platform::kErrorInvalidName), path);
    if (names_.readAsPath != nullptr && names_.readAsPath(name)) {
        warnings_.push_back({path, WarningReason::kBackslashInName});
        return;
    }
    item.isFolder = (data.attributes & platform::kFileAttributeDirectory) != 0;
    // Only regular files carry the archive bit. Opening a FIFO or a device
    // could block or read without end; their contents are not files to keep.
    if (!item.isFolder && (data.attributes & platform::kFileAttributeArchive) == 0) {
        warnings_.push_back({path, WarningReason::kNotARegularFile});
        return;
    }

    // Identities matter only for folders (cycles) and for excluded files.
    platform::FileIdentity identity;
    FolderLister::Listing listing;
    if (item.isFolder) {
        if (found == nullptr) {
            // An input: the user named it, a link included.
            listing.handle = platform::OpenFolder(path);
            if (listing.handle) listing.listed = platform::EnumerateFolder(listing.handle, listing.entries);
            listing.error = platform::GetLastError();
        } else {
            const OpenFolder& parent = walk.open.back();
            const FolderLister::Place place{parentId, parent.next - 1, found->name, found->isSymbolicLink};
            const platform::FolderHandle& at = walk.chain.Truncate(walk.open.size());
            if (!at) MFCEx::ThrowLastOsError(path.substr(0, parent.prefixLength > 1 ? parent.prefixLength - 1 : 1));
            listing = walk.lister.List(place, at);
        }
        if (!listing.handle) MFCEx::ThrowOsError(static_cast<int32_t>(listing.error), path);
        if (!platform::IdentityOf(listing.handle.Descriptor(), identity)) MFCEx::ThrowLastOsError(path);
        if (walk.identities.contains(identity)) {
            warnings_.push_back({path, WarningReason::kLinkToAncestor});  // following it would never end
            return;
        }
        if (!listing.listed) MFCEx::ThrowOsError(static_cast<int32_t>(listing.error), path);
        data.size = 0;
    } else if (!excluded_.empty()) {
        if (found != nullptr) identity = found->identity;
        else if (!platform::GetFileIdentity(path, identity)) MFCEx::ThrowLastOsError(path);
        if (std::find(excluded_.begin(), excluded_.end(), identity) != excluded_.end()) return;
    }
    if (names_.cannotBeMade != nullptr && names_.cannotBeMade(name))
        warnings_.push_back({path, WarningReason::kNameWindowsCannotHold});

    if (items_.size() >= std::numeric_limits<uint32_t>::max() - 1) throw std::length_error("too many items");
    // An input keeps its folder's path before its name; the rest have their folder's.
    const std::u16string_view before =
        parentId == 0 ? std::u16string_view(path).substr(0, path.size() - name.size()) : std::u16string_view();
    if (before.size() > kLongestKeptName || name.size() > kLongestKeptName)
        MFCEx::ThrowOsError(static_cast<int32_t>(platform::kErrorFilenameExceedsRange), path);
    KeepName(item, before, name);
    item.parentId = parentId;
    item.id = static_cast<uint32_t>(items_.size() + 1);
    item.attributes_ = (data.attributes & SourceItem::kAttributeBits) | (data.permissionBits << 16);
    item.size_ = data.size;
    item.creation_ = SourceItem::Pack(data.creationTime);
    item.lastAccess_ = SourceItem::Pack(data.lastAccessTime);
    item.lastWrite_ = SourceItem::Pack(data.lastWriteTime);
    if (item.HasLateTime()) lateTimes_.push_back({item.id, data.creationTime, data.lastAccessTime, data.lastWriteTime});
    const uint32_t id = item.id;
    if (!item.isFolder) totalFileBytes_ += data.size;
    items_.push_back(item);
    if (!item.isFolder) return;

    OpenFolder folder;
    folder.children = std::move(listing.entries);
    folder.id = id;
    if (path != u"/") path += u'/';
    folder.prefixLength = path.size();
    std::vector<FolderLister::Place> subfolders;
    for (size_t i = 0; i < folder.children.size(); ++i) {
        const auto& child = folder.children[i];
        if (!child.danglingLink && (child.data.attributes & platform::kFileAttributeDirectory) != 0)
            subfolders.push_back({id, i, child.name, child.isSymbolicLink});
    }
    walk.chain.Push(id, std::move(listing.handle), identity);
    walk.identities.insert(identity);
    walk.lister.Expect(std::move(subfolders), id, walk.chain.Deepest());
    walk.open.push_back(std::move(folder));
}

void SourceTree::KeepName(SourceItem& item, std::u16string_view before, std::u16string_view name)
{
    // Each part's bytes, or both as UTF-16 units; a path's '/' ends before,
    // so its bytes end there too.
    std::optional<std::string> beforeBytes = platform::FileNameBytesFromUtf16(before);
    std::optional<std::string> nameBytes = platform::FileNameBytesFromUtf16(name);
    const bool asUnits = !beforeBytes || !nameBytes || platform::Utf16FromFileNameBytes(*beforeBytes) != before ||
                         platform::Utf16FromFileNameBytes(*nameBytes) != name;
    if (asUnits) {
        beforeBytes.emplace(reinterpret_cast<const char*>(before.data()), before.size() * sizeof(char16_t));
        nameBytes.emplace(reinterpret_cast<const char*>(name.data()), name.size() * sizeof(char16_t));
    }
    // Up to 3 bytes a UTF-16 unit: both fit a block whole, and where a name
    // starts in it fits 16 bits.
    constexpr size_t kBlockLength = 0xFFFF;
    const size_t length = beforeBytes->size() + nameBytes->size();
    if (nameBlocks_.empty() || nameBlocks_.back().size() + length > kBlockLength) {
        nameBlocks_.emplace_back();
        nameBlocks_.back().reserve(kBlockLength);
    }
    std::string& kept = nameBlocks_.back();
    kept += *beforeBytes;
    item.nameBlock_ = static_cast<uint32_t>(nameBlocks_.size() - 1);
    item.nameStart_ = static_cast<uint16_t>(kept.size());
    item.givenPrefix_ = static_cast<uint16_t>(beforeBytes->size());
    item.nameLength_ = static_cast<uint16_t>(nameBytes->size() | (asUnits ? kKeptAsUnits : 0));
    kept += *nameBytes;
}

std::u16string SourceTree::KeptText(uint32_t block, size_t start, size_t length, bool asUnits) const
{
    const std::string_view bytes = std::string_view(nameBlocks_[block]).substr(start, length);
    if (!asUnits) return platform::Utf16FromFileNameBytes(bytes);
    std::u16string units(bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(units.data(), bytes.data(), bytes.size());
    return units;
}

std::u16string SourceTree::NameOf(const SourceItem& item) const
{
    return KeptText(item.nameBlock_, item.nameStart_, size_t{item.nameLength_} & ~size_t{kKeptAsUnits},
                    (item.nameLength_ & kKeptAsUnits) != 0);
}

std::u16string SourceTree::PathOf(const SourceItem& item) const
{
    // Its folders' names from the top down, joined.
    std::vector<const SourceItem*> chain{&item};
    while (chain.back()->parentId != 0) chain.push_back(&ItemOf(chain.back()->parentId));
    const SourceItem& top = *chain.back();
    std::u16string path = KeptText(top.nameBlock_, top.nameStart_ - top.givenPrefix_, top.givenPrefix_,
                                   (top.nameLength_ & kKeptAsUnits) != 0);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (it != chain.rbegin() && path.back() != u'/') path += u'/';
        path += NameOf(**it);
    }
    return path;
}

void FolderChain::Push(uint32_t id, platform::FolderHandle handle, const platform::FileIdentity& identity)
{
    levels_.push_back({id, identity, std::move(handle)});
    if (levels_.size() > kDeepestOpen + 1) levels_[levels_.size() - kDeepestOpen - 1].handle = {};
}

const platform::FolderHandle& FolderChain::Truncate(size_t depth)
{
    if (depth == 0 || depth > levels_.size()) {
        levels_.resize(std::min(depth, levels_.size()));
        platform::SetLastError(platform::kErrorPathNotFound);
        return none_;
    }
    const size_t wanted = depth - 1;
    if (!levels_[wanted].handle) {
        // Up from the nearest open one below it, one ".." at a time, while
        // none of them was reached through a link (its ".." leads elsewhere).
        size_t at = wanted + 1;
        while (at < levels_.size() && !levels_[at].handle) ++at;
        platform::FolderHandle up;
        if (at < levels_.size()) up = std::move(levels_[at].handle);
        while (up && at > wanted && !tree_.ItemOf(levels_[at].id).throughLink) {
            up = platform::OpenParentFolder(up, levels_[at - 1].identity);
            --at;
        }
        if (up && at == wanted) levels_[wanted].handle = std::move(up);
    }
    levels_.resize(depth);
    if (!levels_[wanted].handle && !Reopen(wanted)) return none_;
    return levels_[wanted].handle;
}

bool FolderChain::Reopen(size_t depth)
{
    size_t open = depth;
    while (open > 0 && !levels_[open].handle) --open;  // an input's folder is never closed
    platform::FolderHandle below;
    const platform::FolderHandle* from = &levels_[open].handle;
    for (size_t d = open + 1; d <= depth; ++d) {
        const SourceItem& item = tree_.ItemOf(levels_[d].id);
        platform::FolderHandle next = OpenListedFolder(*from, tree_.NameOf(item), item.throughLink);
        platform::FileIdentity identity;
        if (!next || !platform::IdentityOf(next.Descriptor(), identity)) return false;
        if (identity != levels_[d].identity) {
            // Another folder stands there now: what was listed is gone.
            platform::SetLastError(platform::kErrorPathNotFound);
            return false;
        }
        below = std::move(next);
        from = &below;
    }
    levels_[depth].handle = std::move(below);
    return true;
}

const platform::FolderHandle& FolderChain::MoveTo(uint32_t id)
{
    std::vector<uint32_t> down;  // the folders to open, deepest first
    size_t keep = 0;
    for (uint32_t at = id; at != 0; at = tree_.ItemOf(at).parentId) {
        const auto on = std::lower_bound(levels_.begin(), levels_.end(), at,
                                         [](const Level& level, uint32_t wanted) { return level.id < wanted; });
        if (on != levels_.end() && on->id == at) {
            keep = static_cast<size_t>(on - levels_.begin()) + 1;
            break;
        }
        down.push_back(at);
    }
    if (keep == 0) levels_.clear();
    else if (!Truncate(keep)) return none_;
    for (auto it = down.rbegin(); it != down.rend(); ++it) {
        const SourceItem& item = tree_.ItemOf(*it);
        // An input's folder by its path, as the user gave it.
        platform::FolderHandle opened =
            levels_.empty() ? platform::OpenFolder(tree_.PathOf(item))
                            : OpenListedFolder(levels_.back().handle, tree_.NameOf(item), item.throughLink);
        platform::FileIdentity identity;
        if (!opened || !platform::IdentityOf(opened.Descriptor(), identity)) return none_;
        Push(*it, std::move(opened), identity);
    }
    return levels_.back().handle;
}

const std::u16string& SourcePaths::PathOf(const SourceItem& item)
{
    while (!folders_.empty() && folders_.back().id != item.parentId) folders_.pop_back();
    if (item.parentId != 0 && folders_.empty()) {
        // Not below the last item's folders: built whole, its folders kept for the next.
        std::vector<const SourceItem*> above;
        for (uint32_t id = item.parentId; id != 0; id = tree_.ItemOf(id).parentId) above.push_back(&tree_.ItemOf(id));
        for (auto it = above.rbegin(); it != above.rend(); ++it) {
            PathOf(**it);
        }
        return PathOf(item);
    }
    if (folders_.empty()) {
        path_ = tree_.PathOf(item);
    } else {
        path_.resize(folders_.back().length);
        if (path_.back() != u'/') path_ += u'/';
        path_ += tree_.NameOf(item);
    }
    if (item.isFolder) folders_.push_back({item.id, path_.size()});
    return path_;
}

}  // namespace qxv::container
