#pragma once
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "container/byte_sink.h"
#include "container/engine_failures.h"
#include "container/engine_interface.h"
#include "container/file_w.h"
#include "container/notifications.h"
#include "container/output_tree.h"
#include "container/overwrite_policy.h"
#include "container/pipeline/workers.h"
#include "container/restore_behind.h"
#include "container/text_width.h"
#include "container/write_behind.h"
#include "platform/file_system.h"
#include "platform/folder_handle.h"

// The restore loop every engine's reader shares: the output tree, the
// overwrite question, what is left out and why, and the order failures are
// reported in. An engine only reads its directory and deciphers its entries'
// bytes; it hands the driver each entry through an adapter.
namespace qxv::container {

// One entry of a directory as the driver sees it, decoded when asked for:
// an engine keeps its directory as compactly as it can, not as these.
template <typename String>
struct RestoreEntry {
    uint64_t id = 0;
    uint64_t parent = 0;  // 0: the top level
    bool folder = false;
    uint64_t size = 0;
    String name;
    FileAttributeRecord record;                   // offered to the overwrite question, restored with the entry
    std::optional<uint32_t> mode = std::nullopt;  // the permission bits, for a format that keeps them
};

// The progress payload a reader of the width sends: the legacy library's
// ProgressInfo, the current one's ProgressInfoWide.
template <typename String>
using DecryptionProgress = std::conditional_t<std::is_same_v<String, std::string>, ProgressInfo, ProgressInfoWide>;

inline void ShowEntry(ProgressInfo& progress, const std::string&, const std::string& name, uint64_t size)
{
    progress.itemName = name.c_str();
    progress.itemSize = size;
    progress.itemDoneBytes = 0;
}
inline void ShowEntry(ProgressInfoWide& progress, const std::u16string& path, const std::u16string& name, uint64_t size)
{
    progress.secondText = path.c_str();
    progress.entryName = name.c_str();
    progress.entrySize = size;
    progress.entryDoneBytes = 0;
}
inline uint64_t& EntryDoneBytes(ProgressInfo& progress) { return progress.itemDoneBytes; }
inline uint64_t& EntryDoneBytes(ProgressInfoWide& progress) { return progress.entryDoneBytes; }

enum class FolderRule {
    kMadeOnly,       // a folder is made or opened, never asked about, its times left (the legacy library)
    kAskedAndTimed,  // it is asked about too, and when written its times are set once its contents are in
};

// An engine's entries seen by the driver, by their place in the directory:
// Has says whether there is an entry at a place (where entries arrive one at
// a time, it reads the next when first asked), View gives one's RestoreEntry,
// RestoreBytes writes its bytes into the sink, reporting them through the
// driver's WroteBytes.
template <class Adapter, class String>
concept RestoreAdapter = requires(Adapter& adapter, size_t index, ByteSink& sink)
{
    {
        adapter.Has(index)
        } -> std::same_as<bool>;
    {
        adapter.View(index)
        } -> std::same_as<RestoreEntry<String>>;
    adapter.RestoreBytes(index, sink);
};

template <typename String>
class RestoreDriver {
public:
    using Progress = DecryptionProgress<String>;

    // The job, notifier, progress and workers are the reader's, and outlive this.
    RestoreDriver(const DecryptionJob<String>& job, Notifier& notifier, Progress& progress, pipeline::Workers& workers,
                  FolderRule folders)
        : job_(job),
          notifier_(notifier),
          progress_(progress),
          folders_(folders),
          writeBehind_(workers),
          restoreBehind_(workers)
    {
    }
    RestoreDriver(const RestoreDriver&) = delete;
    RestoreDriver& operator=(const RestoreDriver&) = delete;

    void SendStart(uint64_t totalBytes)
    {
        progress_.totalBytes = totalBytes;
        progress_.doneBytes = 0;
        Notify(kNotifyDecryptStart);
    }

    // Bytes of the current entry written to its sink.
    void WroteBytes(uint64_t count)
    {
        progress_.doneBytes += count;
        EntryDoneBytes(progress_) += count;
        Notify(kNotifyEntryBytes);
    }

    // Restores the entries in order into the job's output tree; no entry
    // replaces container, the file being read.
    template <class Adapter>
    requires RestoreAdapter<Adapter, String>
    void RestoreAll(Adapter& adapter, const MFCEx::CFileW& container)
    {
        // A file or a write that failed behind the job is the failure to
        // report, even when the job met another one meanwhile.
        restoreBehind_.RestoringFiles(
            [&] { writeBehind_.ReportingEarlierFailures([&] { RestoreTree(adapter, container, true); }); });
    }

    // The same for entries known only as they arrive, each read when the
    // loop first reaches it (a container read once from front to end): no
    // entry is looked at ahead, so the folder rule sees no top-level entry.
    template <class Adapter>
    requires RestoreAdapter<Adapter, String>
    void RestoreArriving(Adapter& adapter, const MFCEx::CFileW& container)
    {
        restoreBehind_.RestoringFiles(
            [&] { writeBehind_.ReportingEarlierFailures([&] { RestoreTree(adapter, container, false); }); });
    }

    const UnrestoredList& Unrestored() const { return unrestored_; }
    const JobWarnings& Warnings() const { return warnings_; }

private:
    // A container never gives setuid, setgid or sticky; what had them is named.
    void NoteModeRestored(const std::optional<uint32_t>& mode, const std::u16string& path)
    {
        if (mode && platform::RestorablePermissionBits(*mode) != *mode)
            warnings_.push_back({path, WarningReason::kSpecialBitsNotRestored});
    }

    void Notify(int32_t code) { notifier_.DecryptionProgress(code, &progress_); }

    template <class Adapter>
    void RestoreTree(Adapter& adapter, const MFCEx::CFileW& container, bool lookAhead)
    {
        TopLevelEntries topLevel;
        std::unordered_set<uint64_t> holdingEntries;
        if (lookAhead) {
            for (size_t index = 0; adapter.Has(index); ++index) {
                const RestoreEntry<String> entry = adapter.View(index);
                if (entry.parent == 0) topLevel.Add(entry.folder);
                else holdingEntries.insert(entry.parent);
            }
        }
        String root;
        OutputTree tree = OpenOutputTree(job_, topLevel, root, {&writeBehind_, &restoreBehind_});
        platform::FileIdentity identity;
        if (container.Identity(identity)) tree.NeverReplace(identity);
        try {
            RestoreInto(tree, root, adapter, lookAhead ? nullptr : &holdingEntries);
            unrestored_.FailIfAny();
        } catch (...) {
            // A folder stored empty is whole; one whose entries never came is not.
            tree.RemoveMadeFoldersLeftEmpty([&](uint64_t id) { return !holdingEntries.contains(id); });
            throw;
        }
    }

    // Whether an entry before current holds path as the other kind, file or
    // folder: no disk holds both, so the container contradicts itself. Asked
    // only where the disk shows such a clash: a sound restore never pays.
    template <class Adapter>
    static bool EarlierEntryOfOtherKind(size_t current, Adapter& adapter, EntryPaths<String>& paths, const String& path,
                                        bool folder)
    {
        for (size_t index = 0; index < current; ++index) {
            const RestoreEntry<String> earlier = adapter.View(index);
            if (earlier.folder != folder && paths.Knows(earlier.parent) &&
                paths.PathOf(earlier.parent, earlier.name) == path)
                return true;
        }
        return false;
    }

    template <class Adapter>
    void RestoreInto(OutputTree& tree, const String& root, Adapter& adapter,
                     std::unordered_set<uint64_t>* holdingEntries)
    {
        BasicOverwritePolicy<String> policy(job_, notifier_);
        // "Replace this folder?" answered holds for everything below it:
        // the user is not asked again for each of its files.
        std::unordered_map<uint64_t, OverwriteDecision> answeredFolders;
        EntryPaths<String> paths(root);
        std::vector<size_t> restoredFolders;
        for (size_t index = 0; adapter.Has(index); ++index) {
            const RestoreEntry<String> entry = adapter.View(index);
            // Arriving entries: the folders that hold something are known as they come.
            if (holdingEntries && entry.parent != 0) holdingEntries->insert(entry.parent);
            if (unrestored_.InLeftOutFolder(entry.parent, entry.id, entry.folder)) {
                progress_.doneBytes += entry.size;
                continue;
            }
            // The directory lets only earlier folders be parents.
            if (!paths.Knows(entry.parent)) throw UESFile::UESF_FORMAT;
            const String path = paths.PathOf(entry.parent, entry.name);
            const std::u16string widePath = ToUtf16(path);

            ShowEntry(progress_, path, entry.name, entry.size);
            Notify(kNotifyEntryStart);
            // A name without a wide form has no name on the disk either.
            const std::optional<std::u16string> wideName = ToUtf16Checked(entry.name);
            if (!unrestored_.NameHeld(entry.id, entry.folder, wideName, widePath)) {
                progress_.doneBytes += entry.size;
                Notify(kNotifyEntryEnd);
                continue;
            }
            const std::u16string& name = *wideName;

            const auto contradicted = [&] {
                return EarlierEntryOfOtherKind(index, adapter, paths, path, entry.folder);
            };
            if (entry.folder && folders_ == FolderRule::kMadeOnly) {
                try {
                    tree.MakeFolder(entry.parent, entry.id, name, widePath);
                } catch (const MFCEx::CFileExceptionW&) {
                    if (contradicted()) throw UESFile::UESF_FORMAT;
                    throw;
                }
                paths.AddFolder(entry.id, entry.parent, entry.name);
                Notify(kNotifyEntryEnd);
                continue;
            }
            const platform::FolderEntry existing = tree.LookUp(entry.parent, name, widePath);
            const platform::FileAttributeData* standing =
                existing.kind == platform::EntryKind::Missing ? nullptr : &existing.data;
            if (standing && (existing.kind == platform::EntryKind::Folder) != entry.folder && contradicted())
                throw UESFile::UESF_FORMAT;
            std::optional<OverwriteDecision> answeredAbove;
            if (const auto above = answeredFolders.find(entry.parent); above != answeredFolders.end())
                answeredAbove = above->second;
            if (entry.folder) {
                // Made or opened whatever the answer: its contents go into it,
                // and a link standing there stops the job before any question.
                tree.MakeFolder(entry.parent, entry.id, name, widePath);
                paths.AddFolder(entry.id, entry.parent, entry.name);
                const OverwriteDecision decision = policy.Decide(path, entry.record, standing, answeredAbove);
                if (answeredAbove) answeredFolders.emplace(entry.id, *answeredAbove);
                else if (policy.Asked()) answeredFolders.emplace(entry.id, decision);
                if (decision == OverwriteDecision::Write) {
                    restoredFolders.push_back(index);
                    NoteModeRestored(entry.mode, widePath);
                }
            } else if (policy.Decide(path, entry.record, standing, answeredAbove) == OverwriteDecision::Skip) {
                progress_.doneBytes += entry.size;
            } else {
                const bool restored = unrestored_.Restoring(widePath, [&] {
                    tree.RestoreFile(entry.parent, existing, name, widePath, entry.size, entry.record, entry.mode,
                                     [&](ByteSink& out) { adapter.RestoreBytes(index, out); });
                });
                if (restored) NoteModeRestored(entry.mode, widePath);
                else progress_.doneBytes += entry.size - EntryDoneBytes(progress_);
            }
            Notify(kNotifyEntryEnd);
        }

        // Folder modes and times last, deepest first: a folder without write
        // permission could take no more files, and writing the contents would
        // move its times. As with the folder's own handle, failing to set them
        // is not fatal.
        for (auto it = restoredFolders.rbegin(); it != restoredFolders.rend(); ++it) {
            const RestoreEntry<String> folder = adapter.View(*it);
            if (folder.mode) (void)tree.SetFolderMode(folder.id, *folder.mode);
            tree.SetFolderTimes(folder.id, folder.record);
        }
    }

    const DecryptionJob<String>& job_;
    Notifier& notifier_;
    Progress& progress_;
    FolderRule folders_;
    WriteBehind writeBehind_;      // large files' bytes, written while the next are deciphered
    RestoreBehind restoreBehind_;  // small new files, made while the next are deciphered
    UnrestoredList unrestored_;
    JobWarnings warnings_;
};

}  // namespace qxv::container
