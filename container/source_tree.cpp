#include "container/source_tree.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>

#include "container/engine_failures.h"
#include "container/pipeline/ordered_queue.h"
#include "platform/text_encoding.h"

namespace qxv::container {

// Lists the folders of a tree ahead of the walk, on the job's workers, so
// that two folders are listed at once: a tree of small files spends most of
// its scan listing folders and reading their entries' attributes. The walk
// says which folders it will ask for, in order; the lister leaves the first
// of them to the walk and hands the next few to a worker, so the two take
// turns. The walk gets each folder's listing, or the failure it met, exactly
// when it asks for it, as though it listed the folder then.
class FolderLister {
public:
    using Entries = std::vector<platform::FindData<std::u16string>>;

    explicit FolderLister(pipeline::Workers& workers)
        : listings_(workers, {}, [](const std::u16string& path, uint64_t) {
              Listing listing;
              listing.ok = platform::EnumerateFolder(path, listing.entries);
              listing.error = platform::GetLastError();
              return listing;
          })
    {
    }

    // Folders the walk asks for next, before those it expected already.
    void Expect(std::vector<std::u16string> paths)
    {
        if (!listings_.Threaded() || paths.empty()) return;
        expected_.insert(expected_.begin(), std::make_move_iterator(paths.begin()),
                         std::make_move_iterator(paths.end()));
        HandOn();
    }

    // EnumerateFolder's answer for path; the failure in GetLastError().
    bool List(const std::u16string& path, Entries& entries)
    {
        if (const auto handed = handedOn_.find(path); handed != handedOn_.end()) {
            Listing listing = listings_.Take(handed->second);
            handedOn_.erase(handed);
            HandOn();
            entries = std::move(listing.entries);
            platform::SetLastError(listing.error);
            return listing.ok;
        }
        const auto wanted = std::find(expected_.begin(), expected_.end(), path);
        if (wanted != expected_.end()) expected_.erase(expected_.begin(), wanted + 1);  // the walk has passed those
        HandOn();
        return platform::EnumerateFolder(path, entries);
    }

private:
    struct Listing {
        bool ok = false;
        platform::Win32Error error = platform::kErrorSuccess;
        Entries entries;
    };
    // Listings handed on and not taken: enough to stay ahead, few enough that
    // the next the walk needs is not queued behind many it needs later.
    static constexpr size_t kMostAhead = 4;

    void HandOn()
    {
        // The first is the walk's own next folder.
        while (expected_.size() > 1 && handedOn_.size() < kMostAhead) {
            std::u16string path = std::move(expected_[1]);
            expected_.erase(expected_.begin() + 1);
            handedOn_[path] = listings_.Put(std::u16string(path), 0);
        }
    }

    // The walk's own:
    std::deque<std::u16string> expected_;
    std::map<std::u16string, uint64_t> handedOn_;  // to the numbers of their listings
    pipeline::OrderedQueue<std::u16string, Listing> listings_;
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
        return {item.attributes_, late->creation, late->lastAccess, late->lastWrite, item.size_};
    }
    return {item.attributes_, SourceItem::Unpack(item.creation_), SourceItem::Unpack(item.lastAccess_),
            SourceItem::Unpack(item.lastWrite_), item.size_};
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
    platform::FileIdentity identity;
    size_t prefixLength = 0;  // of its path and a separator in the walk's path
    std::vector<platform::FindData<std::u16string>> children;
    size_t next = 0;  // the first child not added yet
};

void SourceTree::AddInput(const std::u16string& path, pipeline::Workers& workers)
{
    // Items carry full paths, as progress reports show them.
    std::u16string walkPath;
    if (!platform::GetFullPathName(path, walkPath)) MFCEx::ThrowLastOsError(path);
    std::vector<OpenFolder> open;
    FolderLister lister(workers);
    AddItem(walkPath, 0, open, lister);
    while (!open.empty()) {
        OpenFolder& folder = open.back();
        if (folder.next == folder.children.size()) {
            open.pop_back();
            continue;
        }
        const platform::FindData<std::u16string> child = std::move(folder.children[folder.next++]);
        walkPath.resize(folder.prefixLength);
        walkPath += child.name;
        AddItem(walkPath, folder.id, open, lister, &child);
    }
}

void SourceTree::AddItem(std::u16string& path, uint32_t parentId, std::vector<OpenFolder>& open, FolderLister& lister,
                         const platform::FindData<std::u16string>* found)
{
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
    if ((item.isFolder || !excluded_.empty()) && !platform::GetFileIdentity(path, identity))
        MFCEx::ThrowLastOsError(path);
    if (item.isFolder) {
        if (std::any_of(open.begin(), open.end(), [&](const OpenFolder& f) { return f.identity == identity; })) {
            warnings_.push_back({path, WarningReason::kLinkToAncestor});  // following it would never end
            return;
        }
        data.size = 0;
    } else if (std::find(excluded_.begin(), excluded_.end(), identity) != excluded_.end()) {
        return;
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
    item.attributes_ = data.attributes;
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
    if (!lister.List(path, folder.children)) MFCEx::ThrowLastOsError(path);
    folder.id = id;
    folder.identity = identity;
    if (path != u"/") path += u'/';
    folder.prefixLength = path.size();
    std::vector<std::u16string> subfolders;
    for (const auto& child : folder.children) {
        if (!child.danglingLink && (child.data.attributes & platform::kFileAttributeDirectory) != 0)
            subfolders.push_back(path + child.name);
    }
    lister.Expect(std::move(subfolders));
    open.push_back(std::move(folder));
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
