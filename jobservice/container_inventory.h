#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
    std::vector<Entry> entries;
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

// The paths of an inventory's entries, asked for in order: each is built
// from the one before (EntryPaths), so a deep tree costs time in its number
// of entries rather than the sum of their depths, as PathOf would.
class InventoryPaths {
public:
    explicit InventoryPaths(const ContainerInventory& inventory) : inventory_(inventory), paths_(u"")
    {
        for (size_t i = 0; i < inventory.entries.size(); ++i) {
            const ContainerInventory::Entry& entry = inventory.entries[i];
            if (entry.folder) paths_.AddFolder(i + 1, IdOf(entry.parent), entry.name);
        }
    }
    std::u16string Of(size_t index)
    {
        const ContainerInventory::Entry& entry = inventory_.entries[index];
        return paths_.PathOf(IdOf(entry.parent), entry.name);
    }

private:
    static uint64_t IdOf(size_t index) { return index == ContainerInventory::kTopLevel ? 0 : index + 1; }

    const ContainerInventory& inventory_;
    container::EntryPaths<std::u16string> paths_;
};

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
        if (entry.folder) folders_[id] = inventory_.entries.size();
        inventory_.entries.push_back(std::move(entry));
    }

private:
    ContainerInventory& inventory_;
    std::unordered_map<uint64_t, size_t> folders_;
};

// The first entry whose path an earlier entry holds as the other kind, file
// or folder: no disk holds both, and a decryption stops there as damage.
inline std::optional<size_t> FirstEntryOfOtherKindAtItsPath(const ContainerInventory& inventory)
{
    struct Place {
        size_t folder;  // the first folder entry at the parent's path; kTopLevel at the top
        std::u16string_view name;
        bool operator==(const Place&) const = default;
    };
    struct PlaceHash {
        size_t operator()(const Place& place) const
        {
            return std::hash<std::u16string_view>()(place.name) ^ (place.folder * 0x9e3779b97f4a7c15u);
        }
    };
    struct Held {
        size_t index;
        bool folder;
    };
    const auto& entries = inventory.entries;
    std::unordered_map<Place, Held, PlaceHash> held;
    std::vector<size_t> firstAtPath(entries.size(), ContainerInventory::kTopLevel);
    for (size_t i = 0; i < entries.size(); ++i) {
        const ContainerInventory::Entry& entry = entries[i];
        const size_t parent = entry.parent == ContainerInventory::kTopLevel ? entry.parent : firstAtPath[entry.parent];
        const auto [at, first] = held.try_emplace(Place{parent, entry.name}, Held{i, entry.folder});
        if (!first && at->second.folder != entry.folder) return i;
        firstAtPath[i] = at->second.index;
    }
    return std::nullopt;
}

enum class InventoryDepth {
    kRecords,  // header and records only: no key needed
    kKey,      // and the data key, taken as a decryption takes it
    kEntries,  // and the directory
    kTest,     // and every entry deciphered into nothing, its padding, zlib stream and size checked
};

// The one way both libraries take an inventory: the engine's own reader, run
// through the steps of a decryption up to the point where it would write.
// Reader adds DescribeRecords, DescribeEntries and TestAll to the reader
// steps. Returns 1 when everything asked for was read and sound; else 0, with
// the result pair in the service as Execute would leave it: (1, 2) for a key
// record this library cannot use, (1, 6) when neither the password nor the
// machine key opens it, (1, 7) when a password was all there was and the
// container has no password key, (1, 10) for damage, (1, 12) when the notification
// window cancelled.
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
                if (const auto clash = FirstEntryOfOtherKindAtItsPath(inventory)) {
                    inventory.currentEntry = inventory.PathOf(*clash);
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
