#include "container/source_tree.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "container/engine_failures.h"
#include "container/job_threads.h"
#include "container/windows_names.h"

namespace qxv::container {

// Lists the folders of a tree ahead of the walk, on a thread of its own, so
// that two folders are listed at once: a tree of small files spends most of
// its scan listing folders and reading their entries' attributes. The walk
// says which folders it will ask for, in order; the lister leaves the first
// of them to the walk and lists the next, so the two take turns. The walk
// gets each folder's listing, or the failure it met, exactly when it asks for
// it, as though it listed the folder then.
class FolderLister {
public:
    using Entries = std::vector<platform::FindData<std::u16string>>;

    explicit FolderLister(bool threaded) : threaded_(threaded) {}
    ~FolderLister()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    FolderLister(const FolderLister&) = delete;
    FolderLister& operator=(const FolderLister&) = delete;

    // Folders the walk asks for next, before those it expected already.
    void Expect(std::vector<std::u16string> paths)
    {
        if (!threaded_ || paths.empty()) return;
        {
            std::lock_guard lock(mutex_);
            expected_.insert(expected_.begin(), std::make_move_iterator(paths.begin()),
                             std::make_move_iterator(paths.end()));
        }
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        changed_.notify_all();
    }

    // EnumerateFolder's answer for path; the failure in GetLastError().
    bool List(const std::u16string& path, Entries& entries)
    {
        if (threaded_) {
            std::unique_lock lock(mutex_);
            const auto wanted = std::find(expected_.begin(), expected_.end(), path);
            if (wanted != expected_.end()) {
                expected_.erase(expected_.begin(), wanted + 1);  // the walk has passed those before it
                changed_.notify_all();
            } else {
                changed_.wait(lock, [&] { return listing_ != path; });
                if (auto done = listed_.find(path); done != listed_.end()) {
                    Listing listing = std::move(done->second);
                    listed_.erase(done);
                    changed_.notify_all();
                    entries = std::move(listing.entries);
                    platform::SetLastError(listing.error);
                    return listing.ok;
                }
            }
        }
        return platform::EnumerateFolder(path, entries);
    }

private:
    struct Listing {
        bool ok = false;
        platform::Win32Error error = platform::kErrorSuccess;
        Entries entries;
    };
    // Listings not taken yet: enough to stay ahead, few enough to hold.
    static constexpr size_t kMostAhead = 8;

    void Run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || (expected_.size() > 1 && listed_.size() < kMostAhead); });
            if (stopping_) return;
            // The first is the walk's own next folder.
            std::u16string path = std::move(expected_[1]);
            expected_.erase(expected_.begin() + 1);
            listing_ = path;
            lock.unlock();
            Listing listing;
            listing.ok = platform::EnumerateFolder(path, listing.entries);
            listing.error = platform::GetLastError();
            lock.lock();
            listed_[path] = std::move(listing);
            listing_.clear();
            changed_.notify_all();
        }
    }

    const bool threaded_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::u16string> expected_;
    std::u16string listing_;  // in progress on the thread
    std::map<std::u16string, Listing> listed_;
    bool stopping_ = false;
    std::thread thread_;  // last: it uses everything above
};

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
    FolderLister lister(JobThreads() > 1);
    AddItem(fullPath, 0, openFolders, lister);
}

void SourceTree::AddItem(const std::u16string& givenPath, uint64_t parentId,
                         std::vector<platform::FileIdentity>& openFolders, FolderLister& lister,
                         const platform::FindData<std::u16string>* found)
{
    std::u16string path = givenPath;
    if (path.size() > 1 && path.back() == u'/') path.pop_back();

    SourceItem item;
    if (found != nullptr) {
        // The folder listing read the attributes (through links) already.
        if (found->danglingLink) MFCEx::ThrowOsError(static_cast<int32_t>(platform::kErrorFileNotFound), path);
        item.data = found->data;
        item.throughLink = found->isSymbolicLink;
    } else {
        if (!platform::GetFileAttributesEx(path, item.data)) MFCEx::ThrowLastOsError(path);
        std::u16string longPath;
        if (!platform::GetLongPathName(path, longPath)) MFCEx::ThrowLastOsError(path);
        if (longPath != path) {
            path = longPath;
            if (!platform::GetFileAttributesEx(path, item.data)) MFCEx::ThrowLastOsError(path);
        }
        item.throughLink = platform::IsSymbolicLink(path);
    }
    item.path = path;
    item.name = LastPathName(path);
    if (item.name.empty() || item.name == u"." || item.name == u"..")
        MFCEx::ThrowOsError(static_cast<int32_t>(platform::kErrorInvalidName), path);
    if (item.name.find(u'\\') != std::u16string::npos) {
        warnings_.push_back({path, WarningReason::kBackslashInName});
        return;
    }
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
    if (WindowsCannotHoldName(item.name)) warnings_.push_back({path, WarningReason::kNameWindowsCannotHold});

    item.id = items_.size() + 1;
    const uint64_t id = item.id;
    if (!item.isFolder) totalFileBytes_ += item.data.size;
    items_.push_back(std::move(item));
    if (!items_.back().isFolder) return;

    std::vector<platform::FindData<std::u16string>> children;
    if (!lister.List(path, children)) MFCEx::ThrowLastOsError(path);
    openFolders.push_back(identity);
    const std::u16string prefix = path == u"/" ? path : path + u"/";
    std::vector<std::u16string> subfolders;
    for (const auto& child : children) {
        if (!child.danglingLink && (child.data.attributes & platform::kFileAttributeDirectory) != 0)
            subfolders.push_back(prefix + child.name);
    }
    lister.Expect(std::move(subfolders));
    for (const auto& child : children) AddItem(prefix + child.name, id, openFolders, lister, &child);
    openFolders.pop_back();
}

}  // namespace qxv::container
