// The reader's read-only side: list, test and info of a version 1 container.
#include "container/engine_failures.h"
#include "container/text_width.h"
#include "engine_v1/container_reader.h"
#include "engine_v1/library.h"
#include "windows_formats/enciphered_stream.h"

namespace QVTRLibV1 {

using qxv::crypto::UCryptor;
using qxv::jobservice::ContainerInventory;
using namespace qxv::container;

// Fills the summary from the records alone, with no password needed. The comment comes from the
// first comment record, converted from code page 932.
void ContainerReader::DescribeRecords(ContainerInventory& inventory) const
{
    inventory.formatVersion = kContainerVersion;
    // An empty keyBlock means no key record was read; the version's own parameters are reported
    // then.
    inventory.parameters = key_.keyBlock.empty() ? kCipherParameters : key_.parameters;
    inventory.passwordKey = !key_.keyBlock.empty();
    if (const TopLevelRecord* comment = FirstRecord(records_, TAG_COMMENT))
        inventory.comment = ToUtf16(std::string(comment->payload.begin(), comment->payload.end()));
}

void ContainerReader::DescribeEntries(ContainerInventory& inventory) const
{
    // Entries are added in directory order with their own ids and parents, and folders report size
    // 0.
    qxv::jobservice::InventoryEntries entries(inventory);
    for (size_t i = 0; i < entries_.Size(); ++i) {
        const DirectoryEntry entry = EntryAt(i);
        entries.Add(entry.id, entry.parentId,
                    {ToUtf16(entry.name), ContainerInventory::kTopLevel, entry.isFolder, entry.Size(), std::nullopt,
                     entry.attributes});
    }
}

qxv::jobservice::EntryPlace ContainerReader::PlaceOf(size_t index, bool withName) const
{
    const DirectoryEntry entry = EntryAt(index);
    // With withName false, the name is left empty and never converted.
    return {entry.id, entry.parentId, entry.isFolder, withName ? ToUtf16(entry.name) : std::u16string()};
}

// Runs three passes in order: the zero check of the directory's padding, then the id and placement
// checks, then decrypting every file into a sink that keeps nothing.
void ContainerReader::TestAll(ContainerInventory& inventory)
{
    // The directory's padding: a changed byte in its last blocks shows nowhere else.
    Bytes buffer(kWorkBufferSize);
    {
        UCryptor cryptor;
        MakeStreamCryptor(cryptor, dataKey_, 0);
        EncipheredInput directory(file_, dataRecord_.dataAreaOffset, PaddedLength(dataRecord_.directoryLength),
                                  cryptor);
        RequireZeroTail(directory, dataRecord_.directoryLength, buffer);
    }
    // Ids count up from 1, and each file's data follows the one before it
    // (an empty file's position is 0).
    const auto placeOf = [this](size_t index) { return PlaceOf(index); };
    std::vector<StoredRange> ranges;
    std::vector<size_t> rangeEntries;
    for (size_t i = 0; i < entries_.Size(); ++i) {
        const DirectoryEntry entry = EntryAt(i);
        // For example, the third entry must have id 3, and a file of size 0 must have position 0.
        if (entry.id != i + 1 || (!entry.isFolder && entry.Size() == 0 && entry.dataPosition != 0)) {
            inventory.currentEntry = qxv::jobservice::PathOfEntry(i, placeOf);
            throw UESFile::UESF_FORMAT;
        }
        // Folders and empty files own no stored range.
        if (entry.Size() == 0) continue;
        ranges.push_back({entry.dataPosition, PaddedLength(entry.Size())});
        rangeEntries.push_back(i);
    }
    const uint64_t start = dataRecord_.dataAreaOffset + PaddedLength(dataRecord_.directoryLength);
    if (const auto misplaced = FirstMisplacedRange(start, ranges, fileLength_)) {
        // An index past the ranges has no entry to blame, so the current entry is left empty.
        inventory.currentEntry =
            *misplaced < ranges.size() ? qxv::jobservice::PathOfEntry(rangeEntries[*misplaced], placeOf) : u"";
        throw UESFile::UESF_FORMAT;
    }
    // The range lists are released before the long decryption pass.
    ranges = {};
    rangeEntries = {};

    DiscardingSink nothing;
    qxv::jobservice::PathsInOrder paths;
    for (size_t i = 0; i < entries_.Size(); ++i) {
        const DirectoryEntry entry = EntryAt(i);
        inventory.currentEntry = paths.Next({entry.id, entry.parentId, entry.isFolder, ToUtf16(entry.name)});
        // itemName points into this iteration's local entry, which stays alive through both
        // notifications.
        progress_.itemName = entry.name.c_str();
        progress_.itemSize = entry.Size();
        progress_.itemDoneBytes = 0;
        Notify(kNotifyEntryStart);
        // Decrypting the data is the check itself; the bytes are discarded.
        if (entry.Size() > 0) RestoreBytes(entry, nothing, buffer);
        Notify(kNotifyEntryEnd);
    }
    // Cleared so that a test that succeeds leaves no current entry.
    inventory.currentEntry.clear();
}

}  // namespace QVTRLibV1
