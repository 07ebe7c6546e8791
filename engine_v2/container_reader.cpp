/*
 * Restores a version 2 container: it opens the file and reads its top-level records, unwraps the
 * data key, deciphers the data record and checks the directory's bounds, then parses the
 * enciphered directory into packed entries and streams each file's data to the restore driver.
 * Each step leans on state the one before it set. fileLength_ comes from OpenContainer, records_
 * from ReadRecords, dataKey_ and parameters_ from UnlockDataKey, and dataRecord_ and entryCryptor_
 * from CreateExtractor. Entries are kept packed by Pack and unpacked by EntryAt each time they are
 * used. cutShort_, filled in ParseEntryList, makes RestoreBytes refuse files whose data a cut at
 * the container's end took.
 */
#include "engine_v2/container_reader.h"

#include <algorithm>
#include <cstring>

#include "container/engine_failures.h"
#include "container/inflater.h"
#include "engine_v2/library.h"
#include "engine_v2/stream_cipher.h"
#include "windows_formats/enciphered_stream.h"

namespace QVTRLibV2 {

using qxv::container::MFCEx::CFileExceptionW;
using qxv::container::MFCEx::CFileW;
using qxv::crypto::UCryptor;
using namespace qxv::jobservice;
using namespace qxv::container;
namespace platform = qxv::platform;

namespace {

// Directory bytes are deciphered and fed to the parser this many at a time.
constexpr size_t kDirectoryPiece = 32768;
// A stored entry is deciphered through a buffer of this many cipher blocks: with 16-byte blocks,
// 16384 bytes.
constexpr size_t kBlocksPerBuffer = 1024;
// A large compressed file is inflated from bigger pieces into a bigger buffer:
// zlib then copies less of its output into its window and is called less often.
constexpr size_t kLargeInflateOutput = 256u << 10;
// Input for a large compressed entry, in cipher blocks: with 16-byte blocks, 65536 bytes against
// 8192 for a small one.
constexpr size_t kLargeInflateBlocks = 4096;

// An entry as the reader keeps it: its fields, the optional ones after a
// byte saying which are there, and the name's code units last.
constexpr uint8_t kPackedAttributes = 1;
// Bits of the leading byte; an entry with both optional fields starts with 3, one with neither
// with 0.
constexpr uint8_t kPackedPackedSize = 2;

// The layout is the flag byte, then id, parent id, data offset and size, then each stamp's date
// and time, then the masked attributes. The packed size and the attribute record follow when
// flagged, then the name's UTF-16 units in memory order with no length, so the name must stay
// last. Unpack reads the fields back in exactly this order, so a field moved in one must move in
// the other. A packed size that is present but 0 is still flagged and kept.
void Pack(const DirectoryEntry& entry, Bytes& out)
{
    out.clear();
    out.push_back(static_cast<uint8_t>((entry.attributeData ? kPackedAttributes : 0) |
                                       (entry.packedSize ? kPackedPackedSize : 0)));
    for (const uint64_t number : {entry.id, entry.parentId, entry.dataOffset, entry.size}) PackNumber(out, number);
    for (const DosDateTime& stamp : {entry.creation, entry.lastAccess, entry.lastWrite}) {
        PackNumber(out, stamp.date);
        PackNumber(out, stamp.time);
    }
    PackNumber(out, entry.maskedAttributes);
    if (entry.packedSize) PackNumber(out, *entry.packedSize);
    if (entry.attributeData) AppendAttributeRecord(out, *entry.attributeData);
    const auto* name = reinterpret_cast<const uint8_t*>(entry.name.data());
    out.insert(out.end(), name, name + entry.name.size() * sizeof(char16_t));
}

// Reverses Pack field by field; the stamps and attributes were widened to numbers there and are
// narrowed back here.
DirectoryEntry Unpack(std::span<const uint8_t> packed)
{
    Unpacker in(packed);
    const uint8_t present = in.Take(1)[0];
    DirectoryEntry entry;
    entry.id = in.Number();
    entry.parentId = in.Number();
    entry.dataOffset = in.Number();
    entry.size = in.Number();
    for (DosDateTime* stamp : {&entry.creation, &entry.lastAccess, &entry.lastWrite}) {
        stamp->date = static_cast<uint16_t>(in.Number());
        stamp->time = static_cast<uint16_t>(in.Number());
    }
    entry.maskedAttributes = static_cast<uint32_t>(in.Number());
    if ((present & kPackedPackedSize) != 0) entry.packedSize = in.Number();
    if ((present & kPackedAttributes) != 0)
        entry.attributeData = ReadAttributeRecord(in.Take(kAttributeRecordLength).data());
    // Whatever follows the fixed fields is the name, which is why Pack puts it last.
    const std::span<const uint8_t> name = in.Rest();
    entry.name.resize(name.size() / sizeof(char16_t));
    std::memcpy(entry.name.data(), name.data(), name.size());
    return entry;
}

}  // namespace

// A DOS stamp that gives no file time becomes a zero file time, and the 64-bit size is split:
// 0x100000005 bytes gives sizeHigh 1 and sizeLow 5.
FileAttributeRecord IncomingRecord(const DirectoryEntry& entry)
{
    if (entry.attributeData) return *entry.attributeData;
    FileAttributeRecord record;
    record.attributes = entry.maskedAttributes;
    record.creationTime = FileTimeFromDosDateTime(entry.creation).value_or(qxv::platform::FileTime{});
    record.lastAccessTime = FileTimeFromDosDateTime(entry.lastAccess).value_or(qxv::platform::FileTime{});
    record.lastWriteTime = FileTimeFromDosDateTime(entry.lastWrite).value_or(qxv::platform::FileTime{});
    record.sizeHigh = static_cast<uint32_t>(entry.size >> 32);
    record.sizeLow = static_cast<uint32_t>(entry.size);
    return record;
}

ContainerReader::ContainerReader(DecryptionJob<std::u16string> job, ThrottleClock& clock)
    : RestoringReader(std::move(job), clock, FolderRule::kAskedAndTimed)
{
}

ContainerReader::~ContainerReader() = default;

void ContainerReader::OpenContainer()
{
    // fileLength_ is the bound every later offset check uses, so this runs before CreateExtractor
    // and ParseEntryList.
    fileLength_ = OpenContainerForReading(file_, job_.containerPath, kContainerVersion);
}

void ContainerReader::ReadRecords() { records_ = ClassifyTopLevelRecords(ReadTopLevelRecords(file_)); }

// Only the first key record's parameters are checked; no key record at all gives false.
bool ContainerReader::CheckKeyRecord()
{
    const KeyRecord* first = records_.FirstKey();
    return first != nullptr && QVTRLibV2::IsSupportedCipherParameters(first->parameters);
}

// Tries the password, then each given user key, then the machine key when userKeyDecryption is
// set. Once one opens a record, every later attempt is skipped because opened is no longer null.
// parameters_ is taken from the record that opened, not the first record, so everything after is
// deciphered with that record's cipher. Returns false, with parameters_ unchanged, when nothing
// opens.
bool ContainerReader::UnlockDataKey()
{
    const KeyRecord* opened = nullptr;
    if (!job_.password.empty())
        opened = OpenKeyRecord(records_.passwordKeys, qxv::crypto::PasswordKey(job_.password.Text()), dataKey_);
    // Keys given first, then the machine key; a key the wrapping cipher cannot take opens nothing.
    for (const qxv::crypto::SecretBytes& key : job_.userKeys) {
        const size_t length = key.View().size();
        if (opened == nullptr && (length == 16 || length == 24 || length == 32))
            opened = OpenKeyRecord(records_.userKeys, key.View(), dataKey_);
    }
    if (opened == nullptr && job_.userKeyDecryption)
        opened = OpenKeyRecord(records_.userKeys, qxv::crypto::MachineUserKey(), dataKey_);
    if (opened != nullptr) parameters_ = opened->parameters;
    return opened != nullptr;
}

void ContainerReader::CreateExtractor()
{
    // Needs dataKey_ and parameters_ from UnlockDataKey; a data record that fails to decipher is a
    // format error.
    const auto plain = DecryptDataRecordBlock(records_.dataRecordPayload, dataKey_, parameters_);
    if (!plain) throw UESFile::UESF_FORMAT;
    dataRecord_ = *plain;
    MakeStreamCryptor(entryCryptor_, dataKey_, parameters_, 0);
    const uint64_t paddedDirectory = PaddedLength(dataRecord_.directoryLength, parameters_.blockLength);
    // The data area must begin at or after the file header and not past the file's end, and the
    // padded directory must fit in what follows. Subtracting the offset only after it is known not
    // to exceed fileLength_ cannot wrap. With a 1000-byte file and offset 200, an 816-byte padded
    // directory exceeds the 800 bytes left and is refused.
    if (dataRecord_.dataAreaOffset < kFileHeaderLength || dataRecord_.dataAreaOffset > fileLength_ ||
        paddedDirectory > fileLength_ - dataRecord_.dataAreaOffset)
        throw UESFile::UESF_FORMAT;
}

uint64_t ContainerReader::StoredLength(const DirectoryEntry& entry) const
{
    // Folders hold no data. A file holds its packed size in a compressed container, else its size,
    // padded to whole blocks: 20 bytes with 16-byte blocks take 32.
    if (entry.IsFolder()) return 0;
    return PaddedLength(records_.compressed ? entry.packedSize.value_or(0) : entry.size, parameters_.blockLength);
}

// Deciphers the directory piece by piece, packs each parsed entry into entries_, checks each
// file's lengths and placement, and returns the sum of the files' unpacked sizes. It runs after
// CreateExtractor, which sets dataRecord_ and keys entryCryptor_.
uint64_t ContainerReader::ParseEntryList()
{
    const uint32_t block = parameters_.blockLength;
    const uint64_t paddedDirectory = PaddedLength(dataRecord_.directoryLength, block);
    // The directory is stream 0 under the data key the entries' cryptor already holds.
    SetStreamId(entryCryptor_, 0, block);
    EncipheredInput directory(file_, dataRecord_.dataAreaOffset, paddedDirectory, entryCryptor_);
    DirectoryParser parser(dataRecord_.directoryLength);
    Bytes buffer(kDirectoryPiece);
    Bytes packed;
    uint64_t total = 0;
    std::vector<StoredRange> files;
    entries_.Clear();
    for (auto piece = directory.Next(buffer); !piece.empty(); piece = directory.Next(buffer)) {
        for (const DirectoryEntry& entry : parser.Feed(piece)) {
            Pack(entry, packed);
            entries_.Add(packed);
            if (entry.IsFolder()) continue;
            // In a compressed container each file needs a packed size, and a non-empty file needs
            // a non-zero one.
            if (records_.compressed && (!entry.packedSize || (entry.size > 0 && *entry.packedSize == 0)))
                throw UESFile::UESF_FORMAT;
            // The length is bounded before padding: near 2^64 padding wraps to 0.
            const uint64_t length = records_.compressed ? *entry.packedSize : entry.size;
            if (length > kMostStoredLength || entry.size > kMostStoredLength) throw UESFile::UESF_FORMAT;
            files.push_back({entry.dataOffset, StoredLength(entry)});
            total += entry.size;
        }
    }
    parser.Finish();
    // Every file's data lies inside the container, but for those a cut at its
    // end took: they are left out as damaged, and the files before them restored.
    cutShort_.clear();
    // cut holds positions among files only; folders are not counted.
    const std::vector<size_t> cut = RangesCutShort(dataRecord_.dataAreaOffset + paddedDirectory, files, fileLength_);
    // Walks the entries counting files and takes cut's positions in turn: with entries folder, A,
    // B and cut {1}, B's id is marked. The loop ends once every position is matched.
    for (size_t i = 0, file = 0, next = 0; i < entries_.Size() && next < cut.size(); ++i) {
        const DirectoryEntry entry = EntryAt(i);
        if (entry.IsFolder()) continue;
        if (file++ == cut[next]) {
            cutShort_.insert(entry.id);
            ++next;
        }
    }
    // Erased from the back so the positions still to erase do not shift.
    for (auto it = cut.rbegin(); it != cut.rend(); ++it) files.erase(files.begin() + static_cast<std::ptrdiff_t>(*it));
    // The directory's own range joins the files' so it is checked along with them.
    files.push_back({dataRecord_.dataAreaOffset, paddedDirectory});
    RefuseSharedRanges(std::move(files));
    return total;
}

void ContainerReader::ExtractAll()
{
    // The entry viewed last is the one whose bytes are asked for next: unpacked once.
    struct Adapter {
        ContainerReader& reader;
        // SIZE_MAX means no entry has been viewed yet, so the first RestoreBytes unpacks its
        // entry.
        size_t viewed = SIZE_MAX;
        DirectoryEntry entry;  // its name handed to the driver
        bool Has(size_t index) const { return index < reader.entries_.Size(); }
        RestoreEntry<std::u16string> View(size_t index)
        {
            entry = reader.EntryAt(index);
            viewed = index;
            const FileAttributeRecord record = IncomingRecord(entry);
            // The name is moved to the driver, leaving entry without it; RestoreBytes does not
            // need it.
            return {entry.id, entry.parentId, entry.IsFolder(), entry.size, std::move(entry.name), record};
        }
        void RestoreBytes(size_t index, ByteSink& sink)
        {
            // Unpacks again only when the driver asks for an entry other than the one it viewed
            // last.
            if (viewed != index) View(index);
            // A size of zero reads nothing, so zero-size entries touch no stored data.
            if (entry.size > 0) reader.RestoreBytes(entry, sink);
        }
    } adapter{*this, SIZE_MAX, {}};
    restore_.RestoreAll(adapter, file_);
}

// Unpacks a fresh copy on every call; nothing unpacked is cached here.
DirectoryEntry ContainerReader::EntryAt(size_t index) const { return Unpack(entries_[index]); }

void ContainerReader::RestoreBytes(const DirectoryEntry& entry, ByteSink& sink)
{
    if (cutShort_.contains(entry.id)) throw UESFile::UESF_FORMAT;  // its data ends short: damage of its own
    // One flag for the whole container picks the way for every entry.
    if (records_.compressed) RestoreCompressed(entry, sink);
    else RestoreStored(entry, sink);
}

void ContainerReader::RestoreStored(const DirectoryEntry& entry, ByteSink& sink)
{
    // Each entry is its own cipher stream numbered by its id, as the writer enciphers it. The
    // stored range is read padded, but only entry.size bytes reach the sink. With 16-byte blocks
    // the buffer is 16384 bytes.
    SetStreamId(entryCryptor_, entry.id, parameters_.blockLength);
    Bytes buffer(kBlocksPerBuffer * parameters_.blockLength);
    EncipheredInput stored(window_, entry.dataOffset, StoredLength(entry), entryCryptor_);
    RestoreStoredStream(stored, entry.size, buffer, sink, [&](size_t count) { restore_.WroteBytes(count); });
}

void ContainerReader::RestoreCompressed(const DirectoryEntry& entry, ByteSink& sink)
{
    SetStreamId(entryCryptor_, entry.id, parameters_.blockLength);
    // Above 256 KiB of output an entry counts as large. With 16-byte blocks it then reads 65536
    // bytes at a time into a 262144-byte output, and otherwise 8192 into 8192.
    const bool large = entry.size > kLargeInflateOutput;
    const size_t bufferSize = 512 * parameters_.blockLength;
    Bytes input(large ? kLargeInflateBlocks * parameters_.blockLength : bufferSize);
    Inflater inflater(*entry.packedSize, entry.size, large ? kLargeInflateOutput : bufferSize);
    EncipheredInput stored(window_, entry.dataOffset, StoredLength(entry), entryCryptor_);
    // Stops when the zlib stream ends or the stored bytes run out, whichever comes first; Finish
    // is called in either case.
    while (!inflater.Ended()) {
        const auto piece = stored.Next(input);
        if (piece.empty()) break;
        inflater.Put(piece, [&](std::span<const uint8_t> produced) {
            sink.Write(produced);
            restore_.WroteBytes(produced.size());
        });
    }
    inflater.Finish();
}

}  // namespace QVTRLibV2
