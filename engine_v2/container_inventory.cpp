// The reader's read-only side: list, test and info of a version 2 container.
#include "container/engine_failures.h"
#include "engine_v2/container_reader.h"
#include "engine_v2/library.h"
#include "engine_v2/stream_cipher.h"
#include "windows_formats/enciphered_stream.h"

namespace QVTRLibV2 {

using qxv::crypto::UCryptor;
using qxv::jobservice::ContainerInventory;
using namespace qxv::container;

void ContainerReader::DescribeRecords(ContainerInventory& inventory) const
{
    inventory.formatVersion = kContainerVersion;
    inventory.compressed = records_.compressed;
    inventory.passwordKey = !records_.passwordKeys.empty();
    inventory.userKeyRecords = records_.userKeys.size();
    inventory.comment = records_.comment.value_or(std::u16string());
    if (const KeyRecord* first = records_.FirstKey()) inventory.parameters = first->parameters;
}

void ContainerReader::DescribeEntries(ContainerInventory& inventory) const
{
    qxv::jobservice::InventoryEntries entries(inventory);
    for (size_t i = 0; i < entries_.Size(); ++i) {
        DirectoryEntry entry = EntryAt(i);
        const FileAttributeRecord record = IncomingRecord(entry);
        entries.Add(entry.id, entry.parentId,
                    {std::move(entry.name), ContainerInventory::kTopLevel, entry.IsFolder(), entry.size,
                     entry.packedSize, record});
    }
}

qxv::jobservice::EntryPlace ContainerReader::PlaceOf(size_t index, bool withName) const
{
    DirectoryEntry entry = EntryAt(index);
    return {entry.id, entry.parentId, entry.IsFolder(), withName ? std::move(entry.name) : std::u16string()};
}

void ContainerReader::TestAll(ContainerInventory& inventory)
{
    // The directory's padding: a changed byte in its last blocks shows nowhere else.
    const uint64_t paddedDirectory = PaddedLength(dataRecord_.directoryLength, parameters_.blockLength);
    {
        UCryptor cryptor;
        MakeStreamCryptor(cryptor, dataKey_, parameters_, 0);
        EncipheredInput directory(file_, dataRecord_.dataAreaOffset, paddedDirectory, cryptor);
        Bytes buffer(32768);  // whole blocks of every cipher
        RequireZeroTail(directory, dataRecord_.directoryLength, buffer);
    }
    // What the writer derives from other fields must still agree with them:
    // ids count up from 1, the DOS stamps and masked attributes come from the
    // attribute record, and every entry's data (a folder's or an empty file's
    // too: where the next data begins) follows the one before it.
    const auto placeOf = [this](size_t index) { return PlaceOf(index); };
    std::vector<StoredRange> ranges;
    for (size_t i = 0; i < entries_.Size(); ++i) {
        const DirectoryEntry entry = EntryAt(i);
        const auto& record = entry.attributeData;
        if (entry.id != i + 1 || (record && (entry.maskedAttributes != (record->attributes & kEntryAttributeMask) ||
                                             entry.creation != DosDateTimeFromFileTime(record->creationTime) ||
                                             entry.lastAccess != DosDateTimeFromFileTime(record->lastAccessTime) ||
                                             entry.lastWrite != DosDateTimeFromFileTime(record->lastWriteTime)))) {
            inventory.currentEntry = qxv::jobservice::PathOfEntry(i, placeOf);
            throw UESFile::UESF_FORMAT;
        }
        ranges.push_back({entry.dataOffset, StoredLength(entry)});
    }
    if (const auto misplaced = FirstMisplacedRange(dataRecord_.dataAreaOffset + paddedDirectory, ranges, fileLength_)) {
        inventory.currentEntry = *misplaced < ranges.size() ? qxv::jobservice::PathOfEntry(*misplaced, placeOf) : u"";
        throw UESFile::UESF_FORMAT;
    }
    ranges = {};

    DiscardingSink nothing;
    qxv::jobservice::PathsInOrder paths;
    for (size_t i = 0; i < entries_.Size(); ++i) {
        const DirectoryEntry entry = EntryAt(i);
        inventory.currentEntry = paths.Next({entry.id, entry.parentId, entry.IsFolder(), entry.name});
        ShowEntry(progress_, inventory.currentEntry, entry.name, entry.size);
        Notify(kNotifyEntryStart);
        if (!entry.IsFolder() && entry.size > 0) RestoreBytes(entry, nothing);
        Notify(kNotifyEntryEnd);
    }
    inventory.currentEntry.clear();
}

}  // namespace QVTRLibV2
