#include "engine_v1/container_reader.h"

#include <algorithm>

#include "container/engine_failures.h"
#include "windows_formats/enciphered_stream.h"

namespace QVTRLibV1 {

using qxv::container::MFCEx::CFileExceptionW;
using qxv::container::MFCEx::CFileW;
using qxv::crypto::UCryptor;
using namespace qxv::container;
namespace platform = qxv::platform;

namespace {

// An entry as the reader keeps it: a byte saying whether it is a folder, its
// numbers, a file's attribute record, and the name's bytes last.
void Pack(const DirectoryEntry& entry, Bytes& out)
{
    out.clear();
    out.push_back(static_cast<uint8_t>(entry.isFolder ? 1 : 0));
    for (const uint64_t number : {entry.id, entry.parentId, entry.dataPosition}) PackNumber(out, number);
    if (!entry.isFolder) AppendAttributeRecord(out, entry.attributes);
    out.insert(out.end(), entry.name.begin(), entry.name.end());
}

DirectoryEntry Unpack(std::span<const uint8_t> packed)
{
    Unpacker in(packed);
    DirectoryEntry entry;
    entry.isFolder = in.Take(1)[0] != 0;
    entry.id = in.Number();
    entry.parentId = in.Number();
    entry.dataPosition = in.Number();
    if (!entry.isFolder) entry.attributes = ReadAttributeRecord(in.Take(kAttributeRecordLength).data());
    const std::span<const uint8_t> name = in.Rest();
    entry.name.assign(name.begin(), name.end());
    return entry;
}

}  // namespace

ContainerReader::ContainerReader(DecryptionJob<std::string> job, ThrottleClock& clock)
    : RestoringReader(std::move(job), clock, FolderRule::kMadeOnly)
{
}

ContainerReader::~ContainerReader() = default;

void ContainerReader::OpenContainer()
{
    fileLength_ = OpenContainerForReading(file_, WidePath(job_.containerPath), kContainerVersion);
}

void ContainerReader::ReadRecords()
{
    records_ = ReadTopLevelRecords(file_);
    // The last key and data records count.
    if (LastRecord(records_, TAG_DATA) == nullptr) throw UESFile::UESF_FORMAT;
    if (const TopLevelRecord* key = LastRecord(records_, TAG_PASSWORD_KEY)) key_ = DecodeKeyRecord(key->payload);
}

bool ContainerReader::CheckKeyRecord() { return !key_.keyBlock.empty() && IsReadableKeyRecord(key_); }

bool ContainerReader::UnlockDataKey()
{
    dataKey_ = UnwrapWithPassword(key_, job_.password.Text());
    return !dataKey_.empty();
}

void ContainerReader::CreateExtractor()
{
    dataRecord_ = DecryptDataRecord(LastRecord(records_, TAG_DATA)->payload, dataKey_);
    MakeStreamCryptor(entryCryptor_, dataKey_, 0);
    // Checked before padding too: near 2^64 padding wraps to 0.
    if (dataRecord_.dataAreaOffset < kFileHeaderLength || dataRecord_.dataAreaOffset > fileLength_ ||
        dataRecord_.directoryLength > fileLength_ ||
        PaddedLength(dataRecord_.directoryLength) > fileLength_ - dataRecord_.dataAreaOffset)
        throw UESFile::UESF_FORMAT;
}

uint64_t ContainerReader::ParseEntryList()
{
    // The directory is stream 0 under the data key the entries' cryptor already holds.
    SetStreamId(entryCryptor_, 0, kBlockLength);
    EncipheredInput directory(file_, dataRecord_.dataAreaOffset, PaddedLength(dataRecord_.directoryLength),
                              entryCryptor_);
    DirectoryParser parser(dataRecord_.directoryLength);
    Bytes buffer(kWorkBufferSize);
    Bytes packed;
    uint64_t total = 0;
    std::vector<StoredRange> files;
    entries_.Clear();
    for (auto piece = directory.Next(buffer); !piece.empty(); piece = directory.Next(buffer)) {
        for (const DirectoryEntry& entry : parser.Feed(piece)) {
            Pack(entry, packed);
            entries_.Add(packed);
            // The size is bounded before padding: near 2^64 padding wraps to 0.
            const uint64_t size = entry.Size();
            if (size > kMostStoredLength) throw UESFile::UESF_FORMAT;
            if (size > 0) files.push_back({entry.dataPosition, PaddedLength(size)});
            total += size;
        }
    }
    // Every file's data lies inside the container, but for those a cut at its
    // end took: they are left out as damaged, and the files before them restored.
    cutShort_.clear();
    const uint64_t dataStart = dataRecord_.dataAreaOffset + PaddedLength(dataRecord_.directoryLength);
    const std::vector<size_t> cut = RangesCutShort(dataStart, files, fileLength_);
    for (size_t i = 0, file = 0, next = 0; i < entries_.Size() && next < cut.size(); ++i) {
        const DirectoryEntry entry = EntryAt(i);
        if (entry.Size() == 0) continue;
        if (file++ == cut[next]) {
            cutShort_.insert(entry.id);
            ++next;
        }
    }
    for (auto it = cut.rbegin(); it != cut.rend(); ++it) files.erase(files.begin() + static_cast<std::ptrdiff_t>(*it));
    files.push_back({dataRecord_.dataAreaOffset, PaddedLength(dataRecord_.directoryLength)});
    RefuseSharedRanges(std::move(files));
    return total;
}

void ContainerReader::ExtractAll()
{
    // The entry viewed last is the one whose bytes are asked for next: unpacked once.
    struct Adapter {
        ContainerReader& reader;
        Bytes buffer = Bytes(kWorkBufferSize);
        size_t viewed = SIZE_MAX;
        DirectoryEntry entry;  // its name handed to the driver
        bool Has(size_t index) const { return index < reader.entries_.Size(); }
        RestoreEntry<std::string> View(size_t index)
        {
            entry = reader.EntryAt(index);
            viewed = index;
            return {entry.id, entry.parentId, entry.isFolder, entry.Size(), std::move(entry.name), entry.attributes};
        }
        void RestoreBytes(size_t index, ByteSink& sink)
        {
            if (viewed != index) View(index);
            if (entry.Size() > 0) reader.RestoreBytes(entry, sink, buffer);
        }
    } adapter{*this, Bytes(kWorkBufferSize), SIZE_MAX, {}};
    restore_.RestoreAll(adapter, file_);
}

DirectoryEntry ContainerReader::EntryAt(size_t index) const { return Unpack(entries_[index]); }

void ContainerReader::RestoreBytes(const DirectoryEntry& entry, ByteSink& sink, Bytes& buffer)
{
    if (cutShort_.contains(entry.id)) throw UESFile::UESF_FORMAT;  // its data ends short: damage of its own
    SetStreamId(entryCryptor_, entry.id, kBlockLength);
    EncipheredInput stored(window_, entry.dataPosition, PaddedLength(entry.Size()), entryCryptor_);
    RestoreStoredStream(stored, entry.Size(), buffer, sink, [&](size_t count) { restore_.WroteBytes(count); });
}

void ContainerReader::SendEnd(bool success) noexcept
{
    notifier_.EndQuietly(kNotifyDecryptEnd, success, job_.outputFolder.c_str());
}

}  // namespace QVTRLibV1
