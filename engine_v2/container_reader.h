#pragma once
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "container/byte_sink.h"
#include "container/engine_interface.h"
#include "container/file_w.h"
#include "container/packed_entries.h"
#include "container/restoring_reader.h"
#include "crypto/key_wrap.h"
#include "engine_v2/container_format.h"
#include "jobservice/container_inventory.h"
#include "windows_formats/enciphered_stream.h"

namespace QVTRLibV2 {

// Restores the files and folders of one version 2 container. The container
// is hostile input: every offset and length is checked against the file
// before anything is allocated, created or written, and nothing is written
// outside the output folder.
class ContainerReader : public qxv::container::RestoringReader<std::u16string> {
public:
    ContainerReader(qxv::container::DecryptionJob<std::u16string> job, qxv::container::ThrottleClock& clock);
    ~ContainerReader() override;

    void OpenContainer() override;
    void ReadRecords() override;
    bool CheckKeyRecord() override;
    bool UnlockDataKey() override;
    void CreateExtractor() override;
    uint64_t ParseEntryList() override;
    void ExtractAll() override;

    // Read-only inspection (jobservice::TakeInventory): what the records and
    // the directory say, and every entry deciphered into nothing with a
    // restore's checks, plus the directory's padding and the data layout.
    void DescribeRecords(qxv::jobservice::ContainerInventory& inventory) const;
    void DescribeEntries(qxv::jobservice::ContainerInventory& inventory) const;
    size_t EntryCount() const { return entries_.Size(); }
    qxv::jobservice::EntryPlace PlaceOf(size_t index, bool withName = true) const;
    void TestAll(qxv::jobservice::ContainerInventory& inventory);

private:
    // The directory's entry index, unpacked.
    DirectoryEntry EntryAt(size_t index) const;
    uint64_t StoredLength(const DirectoryEntry& entry) const;
    // Streams an entry's bytes into the sink, reporting progress.
    void RestoreBytes(const DirectoryEntry& entry, qxv::container::ByteSink& sink);
    void RestoreStored(const DirectoryEntry& entry, qxv::container::ByteSink& sink);
    void RestoreCompressed(const DirectoryEntry& entry, qxv::container::ByteSink& sink);

    ContainerRecords records_;
    qxv::crypto::SecretBytes dataKey_;
    qxv::crypto::CipherParameters parameters_;
    DataRecordPlain dataRecord_;
    qxv::crypto::UCryptor entryCryptor_;     // keyed once, pointed at each entry's stream
    qxv::container::PackedEntries entries_;  // the directory, each entry unpacked when used
    std::unordered_set<uint64_t> cutShort_;  // ids of the files a cut at the container's end took
};

// The incoming record an entry offers the overwrite question: its attribute
// record, or one rebuilt from the info record when it has none.
qxv::container::FileAttributeRecord IncomingRecord(const DirectoryEntry& entry);

}  // namespace QVTRLibV2
