#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "container/engine_failures.h"
#include "container/engine_interface.h"
#include "container/notifications.h"
#include "container/output_tree.h"
#include "crypto/key_wrap.h"
#include "jobservice/job_service.h"

namespace qxv::jobservice {

// What list, test and info learn of a container. Nothing is written to disk
// on the way.
struct ContainerInventory {
    static constexpr size_t kTopLevel = SIZE_MAX;
    struct Entry {
        std::u16string name;
        size_t parent = kTopLevel;  // the index of its folder's entry
        bool folder = false;
        uint64_t size = 0;
        std::optional<uint64_t> packedSize;  // compressed containers: the zlib stream's length
        container::FileAttributeRecord record;
    };

    // From the records, readable without a key.
    uint32_t formatVersion = 0;             // 1 legacy, 2 current, 3 the third format
    crypto::CipherParameters parameters{};  // of the key record a decryption uses
    // Whether files are stored compressed; empty where only the directory
    // says so (the third format's index) and no key has opened it yet.
    std::optional<bool> compressed = false;
    bool passwordKey = false;
    size_t userKeyRecords = 0;
    std::u16string comment;
    // Third format: the Argon2id cost its password key takes.
    uint32_t kdfMemoryKiB = 0;
    uint32_t kdfPasses = 0;
    // Third format: each way in, in header order, by kind as the command line
    // names it ("password", "key file", "recipient age1..."); never a secret.
    std::vector<std::string> keySlots;
    // From the directory, once a key opened the container.
    bool unlocked = false;  // a key opened it (the directory may still be damaged)
    // Every entry in order, unless eachEntry takes them.
    std::vector<Entry> entries;
    // Where set, each entry is handed here with its path as the directory is
    // read, and none is kept: a listing of any size then holds its folders only.
    std::function<void(const Entry& entry, const std::u16string& path)> eachEntry;
    // Testing: the entry being read when a check failed.
    std::u16string currentEntry;
    // Testing, where each file is checked on its own: every file whose data
    // failed its check, by path; the test went on past each.
    std::vector<std::u16string> damagedEntries;
    // Read from standard input: where and why its end did not prove the
    // entries read complete (cut short, or no sound index and trailer after them).
    std::optional<container::UnrestoredEntry> inputEnd;

    // The path of entries[index] from the top of the container, '/' between
    // names. Built when asked, not kept: in a deep tree every path kept would
    // cost the square of its depth.
    std::u16string PathOf(size_t index) const
    {
        std::vector<const std::u16string*> names;
        for (size_t at = index; at != kTopLevel; at = entries[at].parent) names.push_back(&entries[at].name);
        std::u16string path;
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            if (!path.empty()) path += u'/';
            path += **it;
        }
        return path;
    }
};

// Where an entry stands in its directory: what the checks over a whole
// directory ask of a reader, one entry at a time.
struct EntryPlace {
    uint64_t id = 0;
    uint64_t parent = 0;  // the id of its folder; 0: the top level
    bool folder = false;
    std::u16string name;
};

// The paths of a directory's entries, asked for in order: each is built from
// its folder's (EntryPaths), so a deep tree costs time in its number of
// entries rather than the sum of their depths, and memory in its folders.
class PathsInOrder {
public:
    PathsInOrder() : paths_(u"") {}
    // Valid until the next call.
    const std::u16string& Next(const EntryPlace& entry)
    {
        path_ = paths_.PathOf(entry.parent, entry.name);
        if (entry.folder) paths_.AddFolder(entry.id, entry.parent, entry.name);
        return path_;
    }

private:
    container::EntryPaths<std::u16string> paths_;
    std::u16string path_;
};

// The path of entry `index`, placeOf(i) giving entry i's place: the folders
// before it are walked once.
template <class PlaceOf>
std::u16string PathOfEntry(size_t index, PlaceOf&& placeOf)
{
    PathsInOrder paths;
    for (size_t i = 0; i < index; ++i)
        if (EntryPlace place = placeOf(i); place.folder) paths.Next(place);
    return paths.Next(placeOf(index));
}

// Adds each directory entry to the inventory, its folder found among the
// earlier entries; a parent that is no earlier folder is a format error.
class InventoryEntries {
public:
    explicit InventoryEntries(ContainerInventory& inventory) : inventory_(inventory) { inventory_.entries.clear(); }

    void Add(uint64_t id, uint64_t parentId, ContainerInventory::Entry entry)
    {
        if (parentId != 0) {
            const auto parent = folders_.find(parentId);
            if (parent == folders_.end()) throw container::UESFile::UESF_FORMAT;
            entry.parent = parent->second;
        }
        if (entry.folder) folders_[id] = count_;
        ++count_;
        if (inventory_.eachEntry) inventory_.eachEntry(entry, paths_.Next({id, parentId, entry.folder, entry.name}));
        else inventory_.entries.push_back(std::move(entry));
    }

private:
    ContainerInventory& inventory_;
    std::unordered_map<uint64_t, size_t> folders_;
    size_t count_ = 0;
    PathsInOrder paths_;  // where the entries are handed on
};

// The first entry whose path an earlier entry holds as the other kind, file
// or folder: no disk holds both, and a decryption stops there as damage.
// placeOf(i, withName) gives entry i's place, parents being earlier folders,
// its name only when asked for. Only the folders' places are kept: a
// directory of any number of files costs none, and only a file in a folder
// that holds folders has its name looked at.
template <class PlaceOf>
std::optional<size_t> FirstEntryOfOtherKindAtItsPath(size_t count, PlaceOf&& placeOf)
{
    // A place: the id of the first folder at the parent's path (0: the top) and a name.
    using Place = std::pair<uint64_t, std::u16string>;
    struct First {
        uint64_t id;
        size_t index;
    };
    // The first folder entry at each place; ordered, so that no crafted names degrade it.
    std::map<Place, First> folderAt;
    std::unordered_map<uint64_t, uint64_t> sameAs;  // folder id -> the first folder's at its path
    std::unordered_set<uint64_t> holdingFolders;    // places' first folders (0: the top) that hold a folder
    const auto parentOf = [&](const EntryPlace& entry) { return entry.parent == 0 ? 0 : sameAs.at(entry.parent); };
    for (size_t i = 0; i < count; ++i) {
        if (!placeOf(i, false).folder) continue;
        EntryPlace entry = placeOf(i, true);
        const uint64_t parent = parentOf(entry);
        holdingFolders.insert(parent);
        const auto at = folderAt.try_emplace(Place{parent, std::move(entry.name)}, First{entry.id, i}).first;
        sameAs[entry.id] = at->second.id;
    }
    // A place that holds both kinds is damage from the later of its first
    // folder and its first file on.
    std::optional<size_t> first;
    std::unordered_set<uint64_t> placesWithFiles;  // by the id of their first folder
    for (size_t i = 0; i < count; ++i) {
        const EntryPlace shape = placeOf(i, false);
        if (shape.folder || !holdingFolders.contains(parentOf(shape))) continue;
        const auto at = folderAt.find(Place{parentOf(shape), placeOf(i, true).name});
        if (at == folderAt.end() || !placesWithFiles.insert(at->second.id).second) continue;
        const size_t clash = std::max(at->second.index, i);
        if (!first || clash < *first) first = clash;
    }
    return first;
}

enum class InventoryDepth {
    kRecords,  // header and records only: no key needed
    kKey,      // and the data key, taken as a decryption takes it
    kEntries,  // and the directory
    kTest,     // and every entry deciphered into nothing, its padding, zlib stream and size checked
};

// The one way both libraries take an inventory: the engine's own reader, run
// through the steps of a decryption up to the point where it would write.
// Reader adds DescribeRecords, DescribeEntries, EntryCount, PlaceOf and
// TestAll to the reader steps. Returns 1 when everything asked for was read
// and sound; else 0, with the result pair in the service as Execute would
// leave it: (1, 2) for a key record this library cannot use, (1, 6) when
// neither the password nor the machine key opens it, (1, 7) when a password
// was all there was and the container has no password key, (1, 10) for
// damage, (1, 12) when the notification window cancelled.
template <typename Reader, typename String>
int32_t TakeInventory(BasicJobService<String>& service, const String& path,
                      std::basic_string_view<typename String::value_type> password, const container::ReadingKeys& keys,
                      InventoryDepth depth, ContainerInventory& inventory,
                      const container::SlotKeys* slotKeys = nullptr, bool fromStandardInput = false)
{
    try {
        container::DecryptionJob<String> job;
        job.containerPath = path;
        job.password = crypto::SecretText<String>(password);
        job.userKeyDecryption = keys.machineKey;
        for (const crypto::SecretBytes& key : keys.userKeys) job.userKeys.push_back(key.Clone());
        if (slotKeys != nullptr) job.slotKeys = slotKeys->Clone();
        job.fromStandardInput = fromStandardInput;
        job.target = service.CurrentTarget();
        job.threads = service.JobThreads();
        Reader reader(std::move(job), service.Throttle());
        reader.OpenContainer();
        reader.ReadRecords();
        reader.DescribeRecords(inventory);
        if (depth != InventoryDepth::kRecords) {
            if (!reader.CheckKeyRecord()) {
                service.RecordFailure({kResultLibrary, kCodeOtherVersion}, path);
                return 0;
            }
            if (!reader.UnlockDataKey()) {
                const bool passwordCouldOpen = inventory.passwordKey || keys.Any();
                service.RecordFailure({kResultLibrary, passwordCouldOpen ? kCodeWrongPassword : kCodeNoPasswordRecord},
                                      path);
                return 0;
            }
            inventory.unlocked = true;
        }
        if (depth == InventoryDepth::kEntries || depth == InventoryDepth::kTest) {
            reader.CreateExtractor();
            const uint64_t total = reader.ParseEntryList();
            if (fromStandardInput) {
                // Read once from front to end: its entries are known only as they pass, each file checked on the way.
                reader.SendStart(total);
                reader.TestAll(inventory);
            } else {
                reader.DescribeEntries(inventory);
            }
            if (depth == InventoryDepth::kTest && !fromStandardInput) {
                const auto placeOf = [&reader](size_t index, bool withName = true) {
                    return reader.PlaceOf(index, withName);
                };
                if (const auto clash = FirstEntryOfOtherKindAtItsPath(reader.EntryCount(), placeOf)) {
                    inventory.currentEntry = PathOfEntry(*clash, placeOf);
                    throw container::UESFile::UESF_FORMAT;
                }
                reader.SendStart(total);
                reader.TestAll(inventory);
            }
        }
        reader.CloseContainer();
        service.RecordSuccess();
        return 1;
    } catch (...) {
        service.RecordCurrentException();
        return 0;
    }
}

}  // namespace qxv::jobservice
