#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "container/byte_sink.h"
#include "container/engine_failures.h"
#include "container/engine_interface.h"
#include "container/folder_names.h"
#include "container/notifications.h"
#include "container/output_path_rules.h"
#include "container/restore_behind.h"
#include "container/text_width.h"
#include "container/write_behind.h"
#include "platform/folder_handle.h"

// Where a decryption writes: the output folder held by descriptor, and every
// folder and file below it reached from its parent's descriptor one name at a
// time, never through a link (platform/folder_handle.h). Folders are known by
// their entry ids, the root by kRoot. Failures are thrown as CFileExceptionW
// naming the path the user sees.
namespace qxv::container {

// A name or path in UTF-16; one that code page 932 does not hold is 123, naming path.
std::u16string WideName(const std::string& text, const std::u16string& path);
inline std::u16string WideName(const std::u16string& text, const std::u16string&) { return text; }

// The stages a decryption's files go through on other threads; without
// them every file is written on the job's thread.
struct OutputStages {
    WriteBehind* writes = nullptr;   // a large file's bytes
    RestoreBehind* files = nullptr;  // small new files, whole
};

class OutputTree {
public:
    static constexpr uint64_t kRoot = 0;

    // Opens the output folder; a link there is followed, the user named it.
    // A missing one is 3: it is not made here, where it could land on the disk
    // below an unmounted volume. With containerFolder, that folder is made in
    // it (or the one there used) and becomes the root; rootPath names it.
    OutputTree(const std::u16string& outputFolder, const std::optional<std::u16string>& containerFolder,
               const std::u16string& rootPath, OutputStages stages = {});

    // No file is restored over this one, the container being read: that is kErrorSharingViolation,
    // as the file being in use would be.
    void NeverReplace(const platform::FileIdentity& file) { neverReplace_ = file; }

    // What stands at name in the folder now, links not followed. Files handed
    // on to that name, or before anything that stands there, are in place first.
    platform::FolderEntry LookUp(uint64_t folder, const std::u16string& name, const std::u16string& path);

    // Restores a file at name, where existing stands: fill writes its size
    // bytes to the sink it is given, and record's times and attributes follow
    // (OutputFile::Commit), or mode's permission bits for a format that keeps
    // them. A small one with nothing at its name goes behind the job; any
    // other waits for those first.
    void RestoreFile(uint64_t folder, const platform::FolderEntry& existing, const std::u16string& name,
                     const std::u16string& path, uint64_t size, const FileAttributeRecord& record,
                     std::optional<uint32_t> mode, const std::function<void(ByteSink&)>& fill);

    // Makes the folder at name, or opens the one there, as folder id. A link
    // there is kErrorAccessDenied, anything else that is not a folder kErrorAlreadyExists: the job stops
    // whatever the overwrite answer was.
    void MakeFolder(uint64_t parent, uint64_t id, const std::u16string& name, const std::u16string& path);

    // The folder's times through its descriptor, once the files handed on
    // are in place; false when they could not be set. Its read-only attribute
    // is never restored: Windows ignores it on folders, and here it would keep
    // the tree from being deleted.
    bool SetFolderTimes(uint64_t id, const FileAttributeRecord& record);

    // For a format that stores permission bits: the folder id gets mode's
    // platform::RestorablePermissionBits once the files handed on are in
    // place; false when that failed.
    bool SetFolderMode(uint64_t id, uint32_t mode);

    platform::FolderHandle& Folder(uint64_t id) { return *SharedFolder(id); }

    // After a failed or cancelled job: each folder the job made goes again
    // when nothing was put in it, deepest first, and so does the folder made
    // for the container; keep(id) spares a folder that is complete empty, as
    // one stored empty. What was there before the job stays. Never throws.
    void RemoveMadeFoldersLeftEmpty(const std::function<bool(uint64_t id)>& keep) noexcept;

private:
    // Paths are not kept: in a deep tree they would cost the square of its depth.
    struct Known {
        uint64_t parent;
        std::u16string name;
        platform::FileIdentity identity;
    };
    std::u16string PathOf(uint64_t id) const;
    // Files behind the job keep their folder open after the tree let it go.
    const std::shared_ptr<platform::FolderHandle>& SharedFolder(uint64_t id);
    void Remember(uint64_t id, platform::FolderHandle handle);
    // Waits for the files handed on, when there could be any.
    void DrainFiles();
    // Whether folder is one the job made and name is new to it; remembers the name.
    bool NewNameInMadeFolder(uint64_t folder, const std::u16string& name);

    OutputStages stages_;
    std::u16string rootPath_;
    // The output folder and the name of the folder made in it for the container, when one was.
    platform::FolderHandle output_;
    std::optional<std::u16string> madeContainerFolder_;
    platform::FileIdentity rootIdentity_;
    std::optional<platform::FileIdentity> neverReplace_;
    std::map<uint64_t, Known> folders_;
    // Folders this job made, and the names it used in them. Only the job puts
    // anything there, so a name not used yet needs no look, which would wait
    // on the folder's lock while files are being named in it. Should someone
    // else take such a name meanwhile, the file is refused it (OutputFile),
    // never replaces theirs.
    std::unordered_set<uint64_t> made_;
    std::vector<uint64_t> madeInOrder_;  // parents before their folders
    FolderNames usedInMade_;
    // A bounded set of open folders; one no longer held is opened again by name from its parent.
    std::map<uint64_t, std::shared_ptr<platform::FolderHandle>> open_;
};

// The paths the user sees for a directory's entries, built from their
// parents' when asked: a deep tree then costs memory in its number of
// folders, not the square of its depth. Folders' names are kept here, files'
// never: a reader decodes its entries one at a time.
template <typename String>
class EntryPaths {
public:
    explicit EntryPaths(String root) : root_(std::move(root)), path_(root_) {}

    bool Knows(uint64_t folder) const { return folder == 0 || folders_.contains(folder); }
    void AddFolder(uint64_t id, uint64_t parent, const String& name)
    {
        folders_[id] = {parent, name, parent == 0 ? 1 : folders_.at(parent).depth + 1};
    }
    // The path of name in the folder parent (0: the root). The path of the
    // folder asked for last is kept, names and all, and the next one is built
    // from the part it shares with it: a directory lists a folder's contents
    // after it, so a tree of any depth costs time in its number of entries,
    // not in the sum of their depths.
    String PathOf(uint64_t parent, const String& name)
    {
        MoveTo(parent);
        String path = path_;
        if (!path.empty() && path.back() != '/') path += '/';
        path += name;
        return path;
    }

private:
    struct Folder {
        uint64_t parent;
        String name;
        size_t depth;  // 1 at the top level
    };
    struct Kept {
        uint64_t id;
        size_t length;  // of path_ once it ends in this folder's name
    };

    // path_ becomes the path of folder.
    void MoveTo(uint64_t folder)
    {
        // The folders from folder up to the deepest one path_ shares with it.
        std::vector<uint64_t> down;
        uint64_t at = folder;
        for (; at != 0; at = folders_.at(at).parent) {
            const size_t depth = folders_.at(at).depth;
            if (depth <= kept_.size() && kept_[depth - 1].id == at) break;
            down.push_back(at);
        }
        const size_t shared = at == 0 ? 0 : folders_.at(at).depth;
        kept_.resize(shared);
        path_.resize(shared == 0 ? root_.size() : kept_.back().length);
        for (auto it = down.rbegin(); it != down.rend(); ++it) {
            if (!path_.empty() && path_.back() != '/') path_ += '/';
            path_ += folders_.at(*it).name;
            kept_.push_back({*it, path_.size()});
        }
    }

    String root_;
    std::unordered_map<uint64_t, Folder> folders_;
    String path_;             // root_ and the names of kept_'s folders
    std::vector<Kept> kept_;  // the folders of path_, from the top down
};

// What a decryption leaves out while it goes on with the rest: damage inside
// one entry costs only that entry. A folder left out takes its contents with
// it, unlisted. Directories that lie are no such damage: they stop the job.
class UnrestoredList {
public:
    // Whether the entry lies in a folder left out; it is then left out too.
    bool InLeftOutFolder(uint64_t parent, uint64_t id, bool folder);
    // Whether this file system can hold the entry's name (nullopt: it has no
    // wide form); if not, the entry is listed and left out.
    bool NameHeld(uint64_t id, bool folder, const std::optional<std::u16string>& name, const std::u16string& path);
    // Runs restore, which writes one entry: damage found in its own data (a
    // failed check or inflate, an early end) leaves it out, listed, and
    // returns false. A cancel and every other failure go on up.
    template <class Restore>
    bool Restoring(const std::u16string& path, Restore&& restore)
    {
        try {
            restore();
            return true;
        } catch (UESFile::_tagEroor error) {
            if (error == UESFile::UESF_CANCELLED) throw;
            entries_.push_back({path, UnrestoredReason::kDamagedData});
            return false;
        }
    }
    // A job that left anything out fails as damaged (UESF_FORMAT).
    void FailIfAny() const;
    const UnrestoredEntries& Entries() const { return entries_; }

private:
    UnrestoredEntries entries_;
    std::unordered_set<uint64_t> leftOutFolders_;
};

// The job's tree by the folder rule; root receives the path of its root, in
// the library's width.
template <typename String>
OutputTree OpenOutputTree(const DecryptionJob<String>& job, const TopLevelEntries& topLevel, String& root,
                          OutputStages stages = {})
{
    const bool ownFolder = NeedsContainerFolder(job.createFolder, job.noDoubleFolder, topLevel);
    root = ownFolder ? ContainerFolderPath(job.outputFolder, job.containerPath) : job.outputFolder;
    std::optional<std::u16string> containerFolder;
    if (ownFolder) containerFolder = WideName(ContainerFolderName(job.containerPath), ToUtf16(root));
    return OutputTree(WideName(job.outputFolder, ToUtf16(job.outputFolder)), containerFolder, ToUtf16(root), stages);
}

// One restored file: written to an unnamed file in its folder and given its
// name only when complete, replacing what stood there (a link or a hard link
// included) in one step. Where nothing stood, a name taken meanwhile by
// someone else is theirs: kErrorAlreadyExists. Destroyed before Commit, it leaves nothing behind.
class OutputFile : public ByteSink {
public:
    // existing: what stands at the name now. A folder there, or a read-only
    // file, is kErrorAccessDenied, as opening it for writing would be. A file of `size` bytes
    // large enough to pay for it is written behind the job through `behind`,
    // when there is one. folder stays open, and OutputTree::Folder is not
    // called, until the file is committed or destroyed: the file uses its descriptor.
    OutputFile(const platform::FolderHandle& folder, const platform::FolderEntry& existing, std::u16string path,
               uint64_t size, WriteBehind* behind);
    // Waits for the writes behind it before the file goes.
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void Write(std::span<const uint8_t> bytes) override;
    // Pieces of the size written at once, when the file is written behind the job.
    std::vector<uint8_t> SparePiece() override;
    void WritePiece(std::vector<uint8_t>&& piece) override;
    bool Writing() override { return behind_ != nullptr && behind_->Writing(); }
    // Times and attributes through the descriptor, then the name. With a
    // mode, its rwx bits take the attributes' place; a mode that cannot be
    // set is no loss of data, and the attributes are set instead.
    void Commit(const std::u16string& name, const FileAttributeRecord& record,
                std::optional<uint32_t> mode = std::nullopt);

private:
    // Pieces go to the writing thread in 256 KiB and reach the file in writes
    // of at most kLargestRestoredWrite.
    static constexpr size_t kGatheredWrite = 256 * 1024;

    void WriteNow(std::span<const uint8_t> bytes);

    platform::UnnamedFile file_;
    std::u16string path_;
    bool replaces_ = false;  // something stood at the name: the decision to replace it was made
    WriteBehind* behind_ = nullptr;
};

}  // namespace qxv::container
