#include "container/output_tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "container/engine_failures.h"
#include "platform/text_encoding.h"

namespace qxv::container {

namespace {

using platform::EntryKind;

// Enough for any sensible depth of nesting; past it the oldest are closed.
constexpr size_t kMaxOpenFolders = 64;

// What a container restores is private until its stored permission bits say
// otherwise: the two Windows formats store none, and the umask was chosen
// for files that were never secret.
constexpr uint32_t kPrivateFileBits = 0600;
constexpr uint32_t kPrivateFolderBits = 0700;

// A time the record does not know is left as it is.
const platform::FileTime* TimeToSet(const platform::FileTime& time) { return time.IsKnown() ? &time : nullptr; }

template <typename Handle>
bool SetRecordTimes(Handle& handle, const FileAttributeRecord& record)
{
    return handle.SetTimes(TimeToSet(record.creationTime), TimeToSet(record.lastAccessTime),
                           TimeToSet(record.lastWriteTime));
}

// Why a folder could not go at name: a link (kErrorAccessDenied) or anything
// else that is not a folder (kErrorAlreadyExists) standing there stops the job
// with the path.
[[noreturn]] void ThrowNotAFolder(EntryKind kind, const std::u16string& path)
{
    MFCEx::ThrowOsError(static_cast<int32_t>(kind == EntryKind::SymbolicLink ? platform::kErrorAccessDenied
                                                                             : platform::kErrorAlreadyExists),
                        path);
}

[[noreturn]] void ThrowFolderFailure(const platform::FolderHandle& parent, const std::u16string& name,
                                     const std::u16string& path)
{
    if (platform::GetLastError() == platform::kErrorDirectory) {
        platform::FolderEntry entry;
        if (platform::LookUpEntry(parent, name, entry) && entry.kind != EntryKind::Folder)
            ThrowNotAFolder(entry.kind, path);
        platform::SetLastError(platform::kErrorDirectory);
    }
    MFCEx::ThrowLastOsError(path);
}

}  // namespace

std::u16string WideName(const std::string& text, const std::u16string& path)
{
    const auto wide = ToUtf16Checked(text);
    if (!wide) MFCEx::ThrowOsError(static_cast<int32_t>(platform::kErrorInvalidName), path);
    return *wide;
}

OutputTree::OutputTree(const std::u16string& outputFolder, const std::optional<std::u16string>& containerFolder,
                       const std::u16string& rootPath, OutputStages stages)
    : stages_(stages), rootPath_(rootPath)
{
    platform::FolderHandle output = platform::OpenFolder(outputFolder);
    if (!output) MFCEx::ThrowLastOsError(outputFolder);
    if (!containerFolder) {
        open_.emplace(kRoot, std::make_shared<platform::FolderHandle>(std::move(output)));
        return;
    }
    bool created = false;
    platform::FolderHandle root = platform::CreateChildFolder(output, *containerFolder, created);
    if (!root) {
        // Nor does a link to one count here: anything but a folder is kErrorAlreadyExists.
        if (platform::GetLastError() == platform::kErrorDirectory)
            MFCEx::ThrowOsError(static_cast<int32_t>(platform::kErrorAlreadyExists), rootPath);
        MFCEx::ThrowLastOsError(rootPath);
    }
    if (created && platform::IdentityOf(root.Descriptor(), rootIdentity_)) {
        output_ = std::move(output);
        madeContainerFolder_ = *containerFolder;
    }
    open_.emplace(kRoot, std::make_shared<platform::FolderHandle>(std::move(root)));
    if (created) made_.insert(kRoot);
}

void OutputTree::RemoveMadeFoldersLeftEmpty(const std::function<bool(uint64_t id)>& keep) noexcept
{
    try {
        DrainFiles();
    } catch (...) {
        // The failure is the job's to report; the files that were made stay.
    }
    for (auto it = madeInOrder_.rbegin(); it != madeInOrder_.rend(); ++it) {
        try {
            if (keep(*it)) continue;
            const Known& folder = folders_.at(*it);
            (void)platform::RemoveEmptyChildFolder(Folder(folder.parent), folder.name, folder.identity);
        } catch (...) {
            // A folder above that cannot be opened again keeps what is in it.
        }
    }
    if (madeContainerFolder_) (void)platform::RemoveEmptyChildFolder(output_, *madeContainerFolder_, rootIdentity_);
}

std::u16string OutputTree::PathOf(uint64_t id) const
{
    std::vector<const std::u16string*> names;
    for (uint64_t at = id; at != kRoot; at = folders_.at(at).parent) names.push_back(&folders_.at(at).name);
    std::u16string path = rootPath_;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!path.empty() && path.back() != u'/') path += u'/';
        path += **it;
    }
    return path;
}

bool OutputTree::NewNameInMadeFolder(uint64_t folder, const std::u16string& name)
{
    return made_.contains(folder) && usedInMade_.Insert(folder, name);
}

platform::FolderEntry OutputTree::LookUp(uint64_t folder, const std::u16string& name, const std::u16string& path)
{
    if (NewNameInMadeFolder(folder, name)) return {};
    // A name twice in one folder: the first file must be there to be seen.
    if (stages_.files && stages_.files->Pending(folder, name)) DrainFiles();
    platform::FolderEntry entry;
    if (!platform::LookUpEntry(Folder(folder), name, entry)) MFCEx::ThrowLastOsError(path);
    // What comes next may ask the user or replace a file: not before the
    // files ahead of it are in place, or failed.
    if (entry.kind != EntryKind::Missing) DrainFiles();
    return entry;
}

void OutputTree::RestoreFile(uint64_t folder, const platform::FolderEntry& existing, const std::u16string& name,
                             const std::u16string& path, uint64_t size, const FileAttributeRecord& record,
                             std::optional<uint32_t> mode, const std::function<void(ByteSink&)>& fill)
{
    if (stages_.files && existing.kind == EntryKind::Missing && stages_.files->Takes(size)) {
        RestoreBehind::File file{SharedFolder(folder), folder, name, path, record, mode, stages_.files->TakeSpare()};
        file.bytes.reserve(static_cast<size_t>(size));
        MemorySink sink(file.bytes);
        fill(sink);
        stages_.files->Restore(std::move(file));
        return;
    }
    DrainFiles();
    platform::FileIdentity standing;
    if (neverReplace_ && existing.kind == EntryKind::File && platform::IdentityAt(Folder(folder), name, standing) &&
        standing == *neverReplace_)
        MFCEx::ThrowOsError(static_cast<int32_t>(platform::kErrorSharingViolation), path);
    OutputFile out(Folder(folder), existing, path, size, stages_.writes);
    fill(out);
    out.Commit(name, record, mode);
}

void OutputTree::DrainFiles()
{
    if (stages_.files) stages_.files->Drain();
}

void OutputTree::MakeFolder(uint64_t parent, uint64_t id, const std::u16string& name, const std::u16string& path)
{
    const bool newName = NewNameInMadeFolder(parent, name);
    if (!newName && stages_.files && stages_.files->Pending(parent, name)) DrainFiles();
    const platform::FolderHandle& from = Folder(parent);
    if (!newName) {
        platform::FolderEntry entry;
        if (!platform::LookUpEntry(from, name, entry)) MFCEx::ThrowLastOsError(path);
        if (entry.kind != EntryKind::Missing && entry.kind != EntryKind::Folder) ThrowNotAFolder(entry.kind, path);
    }
    bool created = false;
    platform::FolderHandle handle = platform::CreateChildFolder(from, name, created, kPrivateFolderBits);
    if (!handle) ThrowFolderFailure(from, name, path);
    platform::FileIdentity identity;
    if (!platform::IdentityOf(handle.Descriptor(), identity)) MFCEx::ThrowLastOsError(path);
    folders_[id] = Known{parent, name, identity};
    if (created) {
        made_.insert(id);
        madeInOrder_.push_back(id);
    }
    Remember(id, std::move(handle));
}

bool OutputTree::SetFolderMode(uint64_t id, uint32_t mode)
{
    DrainFiles();
    return ::fchmod(Folder(id).Descriptor(), static_cast<mode_t>(platform::RestorablePermissionBits(mode))) == 0;
}

bool OutputTree::SetFolderTimes(uint64_t id, const FileAttributeRecord& record)
{
    DrainFiles();
    return SetRecordTimes(Folder(id), record);
}

const std::shared_ptr<platform::FolderHandle>& OutputTree::SharedFolder(uint64_t id)
{
    if (const auto it = open_.find(id); it != open_.end()) return it->second;
    const Known& wanted = folders_.at(id);
    // Up from a folder in it still open, as when folder times are set deepest
    // first: going down from the top would cost the square of the depth.
    for (const auto& [openId, handle] : open_) {
        if (openId == kRoot || folders_.at(openId).parent != id) continue;
        platform::FolderHandle parent = platform::OpenParentFolder(*handle, wanted.identity);
        if (!parent) break;
        Remember(id, std::move(parent));
        return open_.at(id);
    }
    // Down from the nearest folder still open, one name at a time.
    std::vector<uint64_t> chain;
    uint64_t at = id;
    for (; !open_.contains(at); at = folders_.at(at).parent) chain.push_back(at);
    platform::FolderHandle current;
    const platform::FolderHandle* from = open_.at(at).get();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const Known& folder = folders_.at(*it);
        platform::FolderHandle child = platform::OpenChildFolder(*from, folder.name);
        if (!child) ThrowFolderFailure(*from, folder.name, PathOf(*it));
        current = std::move(child);
        from = &current;
    }
    Remember(id, std::move(current));
    return open_.at(id);
}

void OutputTree::Remember(uint64_t id, platform::FolderHandle handle)
{
    if (open_.size() >= kMaxOpenFolders) std::erase_if(open_, [](const auto& item) { return item.first != kRoot; });
    open_.insert_or_assign(id, std::make_shared<platform::FolderHandle>(std::move(handle)));
}

bool UnrestoredList::InLeftOutFolder(uint64_t parent, uint64_t id, bool folder)
{
    if (!leftOutFolders_.contains(parent)) return false;
    if (folder) leftOutFolders_.insert(id);
    return true;
}

bool UnrestoredList::NameHeld(uint64_t id, bool folder, const std::optional<std::u16string>& name,
                              const std::u16string& path)
{
    if (name && platform::NameProblem(*name) == platform::kErrorSuccess) return true;
    entries_.push_back({path, UnrestoredReason::kNameNotHeld});
    if (folder) leftOutFolders_.insert(id);
    return false;
}

void UnrestoredList::FailIfAny() const
{
    if (!entries_.empty()) throw UESFile::UESF_FORMAT;
}

OutputFile::OutputFile(const platform::FolderHandle& folder, const platform::FolderEntry& existing, std::u16string path,
                       uint64_t size, WriteBehind* behind)
    : path_(std::move(path)), replaces_(existing.kind != EntryKind::Missing)
{
    const bool readOnly =
        existing.kind == EntryKind::File && (existing.data.attributes & platform::kFileAttributeReadOnly) != 0;
    if (existing.kind == EntryKind::Folder || readOnly)
        MFCEx::ThrowOsError(static_cast<int32_t>(platform::kErrorAccessDenied), path_);
    if (!file_.Create(folder, platform::UnnamedFile::FolderUse::Borrow, kPrivateFileBits))
        MFCEx::ThrowLastOsError(path_);
    if (behind && behind->Threaded() && size >= WriteBehind::kWorthwhileSize) {
        behind_ = behind;
        behind_->Open([this](std::span<const uint8_t> bytes) { WriteNow(bytes); });
    }
}

OutputFile::~OutputFile()
{
    if (behind_) behind_->DropGatheredAndWait();
}

void OutputFile::Write(std::span<const uint8_t> bytes)
{
    // Pieces are gathered into larger writes for the writing thread.
    if (behind_) behind_->Gather(bytes, kGatheredWrite);
    else WriteNow(bytes);
}

std::vector<uint8_t> OutputFile::SparePiece()
{
    if (!behind_) return {};
    std::vector<uint8_t> piece = behind_->TakeSpare();
    piece.resize(kGatheredWrite);
    return piece;
}

void OutputFile::WritePiece(std::vector<uint8_t>&& piece)
{
    if (behind_) behind_->Write(std::move(piece));
    else WriteNow(piece);
}

void OutputFile::WriteNow(std::span<const uint8_t> bytes)
{
    WriteInPieces(bytes, kLargestRestoredWrite, [&](std::span<const uint8_t> piece) {
        if (!file_.File().Write(piece.data(), piece.size())) MFCEx::ThrowLastOsError(path_);
    });
}

void OutputFile::Commit(const std::u16string& name, const FileAttributeRecord& record, std::optional<uint32_t> mode)
{
    if (behind_) behind_->Drain();
    // Through the descriptor before the name: one call, and nothing that
    // took the name meanwhile could be changed by it.
    const bool modeSet = mode && file_.SetPermissionBits(*mode);
    if (!SetRecordTimes(file_.File(), record) || (!modeSet && !file_.SetAttributes(record.attributes)) ||
        !(replaces_ ? file_.Commit(name) : file_.CommitNew(name)))
        MFCEx::ThrowLastOsError(path_);
}

}  // namespace qxv::container
