#include "engine_v2/container_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "engine_v2/library.h"
#include "engine_v2/stream_cipher.h"
#include "container/engine_failures.h"
#include "container/output_path_rules.h"
#include "container/overwrite_policy.h"
#include "platform/file_system.h"

namespace QVTRLibV2 {

using qxv::crypto::UCryptor;
using qxv::container::MFCEx::CFileExceptionW;
using qxv::container::MFCEx::CFileW;
using namespace qxv::jobservice;
using namespace qxv::container;
namespace platform = qxv::platform;

namespace {

constexpr size_t kDirectoryPiece = 32768;
constexpr size_t kBlocksPerBuffer = 1024;

}  // namespace

FileAttributeRecord IncomingRecord(const DirectoryEntry& entry)
{
    if (entry.attributeData) return *entry.attributeData;
    FileAttributeRecord record;
    record.attributes = entry.maskedAttributes;
    record.creationTime = FileTimeFromDosDateTime(entry.creation).value_or(0);
    record.lastAccessTime = FileTimeFromDosDateTime(entry.lastAccess).value_or(0);
    record.lastWriteTime = FileTimeFromDosDateTime(entry.lastWrite).value_or(0);
    record.sizeHigh = static_cast<uint32_t>(entry.size >> 32);
    record.sizeLow = static_cast<uint32_t>(entry.size);
    return record;
}

ContainerReader::ContainerReader(const DecryptionJob<std::u16string>& job, ThrottleClock& clock)
    : job_(job), notifier_(job.target, clock)
{
    progress_.containerPath = job_.containerPath.c_str();
}

ContainerReader::~ContainerReader() = default;

void ContainerReader::Notify(int32_t code) { notifier_.DecryptionProgress(code, &progress_); }

void ContainerReader::OpenContainer()
{
    fileLength_ = OpenContainerForReading(file_, job_.containerPath, kContainerVersion);
}

void ContainerReader::ReadRecords() { records_ = ClassifyTopLevelRecords(ReadTopLevelRecords(file_)); }

bool ContainerReader::CheckKeyRecord()
{
    // The first key record in the file: the password key comes before user keys.
    const KeyRecord* first = records_.passwordKey ? &*records_.passwordKey
                             : records_.userKeys.empty() ? nullptr
                                                         : &records_.userKeys.front();
    return first != nullptr && qxv::crypto::IsSupportedCipherParameters(first->parameters);
}

bool ContainerReader::UnlockDataKey()
{
    const auto tryKey = [&](const KeyRecord& record, const Bytes& wrappingKey) {
        if (!qxv::crypto::IsSupportedCipherParameters(record.parameters)) return false;
        if (!qxv::crypto::UnwrapDataKey(wrappingKey, record.parameters, record.keyBlock, dataKey_)) return false;
        parameters_ = record.parameters;
        return true;
    };
    if (records_.passwordKey && !job_.password.empty()) {
        const qxv::crypto::Key16 key = qxv::crypto::PasswordKey(job_.password);
        if (tryKey(*records_.passwordKey, Bytes(key.begin(), key.end()))) return true;
    }
    if (job_.userKeyDecryption && !records_.userKeys.empty()) {
        const qxv::crypto::Key16 key = qxv::crypto::MachineUserKey();
        for (const KeyRecord& record : records_.userKeys)
            if (tryKey(record, Bytes(key.begin(), key.end()))) return true;
    }
    return false;
}

void ContainerReader::CreateExtractor()
{
    const auto plain = DecryptDataRecordBlock(records_.dataRecordPayload, dataKey_, parameters_);
    if (!plain) throw UESFile::UESF_FORMAT;
    dataRecord_ = *plain;
    MakeStreamCryptor(entryCryptor_, dataKey_, parameters_, 0);
    const uint64_t paddedDirectory = PaddedLength(dataRecord_.directoryLength, parameters_.blockLength);
    if (dataRecord_.dataAreaOffset < kFileHeaderLength || dataRecord_.dataAreaOffset > fileLength_ ||
        paddedDirectory > fileLength_ - dataRecord_.dataAreaOffset)
        throw UESFile::UESF_FORMAT;
}

uint64_t ContainerReader::StoredLength(const DirectoryEntry& entry) const
{
    if (entry.IsFolder()) return 0;
    return PaddedLength(records_.compressed ? entry.packedSize.value_or(0) : entry.size, parameters_.blockLength);
}

uint64_t ContainerReader::ParseEntryList()
{
    const uint32_t block = parameters_.blockLength;
    const uint64_t paddedDirectory = PaddedLength(dataRecord_.directoryLength, block);
    file_.Seek(static_cast<int64_t>(dataRecord_.dataAreaOffset), CFileW::begin);
    UCryptor cryptor;
    MakeStreamCryptor(cryptor, dataKey_, parameters_, 0);
    DirectoryParser parser(dataRecord_.directoryLength);
    Bytes piece(kDirectoryPiece);
    bool first = true;
    for (uint64_t remaining = paddedDirectory; remaining > 0;) {
        const auto length = static_cast<size_t>(std::min<uint64_t>(remaining, piece.size()));
        file_.ReadExactly(piece.data(), length);
        cryptor.Decrypt(piece.data(), piece.data(), length, first);
        first = false;
        for (DirectoryEntry& entry : parser.Feed(std::span<const uint8_t>(piece.data(), length)))
            entries_.push_back(std::move(entry));
        remaining -= length;
    }
    parser.Finish();

    uint64_t total = 0;
    for (const DirectoryEntry& entry : entries_) {
        if (!entry.IsFolder()) {
            if (records_.compressed && (!entry.packedSize || (entry.size > 0 && *entry.packedSize == 0)))
                throw UESFile::UESF_FORMAT;
            // Every file's data must lie inside the container before anything is created.
            // The length is checked before padding too: near 2^64 padding wraps to 0.
            const uint64_t length = records_.compressed ? *entry.packedSize : entry.size;
            const uint64_t stored = StoredLength(entry);
            if (length > fileLength_ || entry.dataOffset > fileLength_ || stored > fileLength_ - entry.dataOffset)
                throw UESFile::UESF_FORMAT;
        }
        total += entry.size;
    }
    return total;
}

void ContainerReader::SendStart(uint64_t totalBytes)
{
    progress_.totalBytes = totalBytes;
    progress_.doneBytes = 0;
    Notify(kNotifyDecryptStart);
}

void ContainerReader::WroteBytes(uint64_t count)
{
    progress_.doneBytes += count;
    progress_.entryDoneBytes += count;
    Notify(kNotifyEntryBytes);
}

void ContainerReader::ExtractAll()
{
    TopLevelEntries topLevel;
    for (const DirectoryEntry& entry : entries_)
        if (entry.parentId == 0) topLevel.Add(entry.IsFolder());
    EnsureFolderTree(job_.outputFolder);
    const std::u16string root = ChooseOutputRoot(job_, topLevel);

    OverwritePolicyW policy(job_, notifier_);
    std::map<uint64_t, std::u16string> folderPaths;  // the parser lets only earlier folders be parents
    std::vector<const DirectoryEntry*> restoredFolders;
    for (const DirectoryEntry& entry : entries_) {
        const auto parent = folderPaths.find(entry.parentId);
        if (entry.parentId != 0 && parent == folderPaths.end()) throw UESFile::UESF_FORMAT;
        const std::u16string path = ChildPath(entry.parentId == 0 ? root : parent->second, entry.name);
        if (entry.IsFolder()) folderPaths[entry.id] = path;

        progress_.secondText = path.c_str();
        progress_.entryName = entry.name.c_str();
        progress_.entrySize = entry.size;
        progress_.entryDoneBytes = 0;
        Notify(kNotifyEntryStart);

        if (policy.Decide(path, IncomingRecord(entry)) == OverwriteDecision::Skip) {
            progress_.doneBytes += entry.size;
        } else if (entry.IsFolder()) {
            // A link standing where a folder goes would lead the contents elsewhere.
            if (platform::IsSymbolicLink(path))
                MFCEx::ThrowOsError(static_cast<int32_t>(platform::kErrorAccessDenied), path);
            if (!platform::CreateDirectory(path) &&
                (platform::GetLastError() != platform::kErrorAlreadyExists ||
                 (platform::GetFileAttributes(path) & platform::kFileAttributeDirectory) == 0))
                MFCEx::ThrowLastOsError(path);
            restoredFolders.push_back(&entry);
        } else {
            RestoreFile(entry, path);
        }
        Notify(kNotifyEntryEnd);
    }

    // Folder times and attributes last, deepest first: writing the contents
    // would move the times, and a read-only folder would refuse them.
    for (auto it = restoredFolders.rbegin(); it != restoredFolders.rend(); ++it) {
        const DirectoryEntry& folder = **it;
        const std::u16string& path = folderPaths[folder.id];
        const FileAttributeRecord record = IncomingRecord(folder);
        const platform::FileTime* creation = record.creationTime ? &record.creationTime : nullptr;
        const platform::FileTime* access = record.lastAccessTime ? &record.lastAccessTime : nullptr;
        const platform::FileTime* write = record.lastWriteTime ? &record.lastWriteTime : nullptr;
        platform::SetFileTimes(path, creation, access, write);  // as with the folder's own handle: not fatal
        if (!platform::SetFileAttributes(path, record.attributes)) MFCEx::ThrowLastOsError(path);
    }
}

void ContainerReader::RestoreFile(const DirectoryEntry& entry, const std::u16string& path)
{
    // Replace a link standing where the file goes; never write through it.
    if (platform::IsSymbolicLink(path) && !platform::DeleteFile(path)) MFCEx::ThrowLastOsError(path);
    CFileW out(path, CFileW::modeCreate | CFileW::modeReadWrite | CFileW::shareDenyWrite);
    if (entry.size > 0) {
        if (records_.compressed) {
            RestoreCompressed(entry, out);
        } else {
            out.SetLength(entry.size);
            out.SeekToBegin();
            RestoreStored(entry, out);
        }
    }
    const FileAttributeRecord record = IncomingRecord(entry);
    const platform::FileTime* creation = record.creationTime ? &record.creationTime : nullptr;
    const platform::FileTime* access = record.lastAccessTime ? &record.lastAccessTime : nullptr;
    const platform::FileTime* write = record.lastWriteTime ? &record.lastWriteTime : nullptr;
    out.SetFileTimes(creation, access, write);
    out.Close();
    if (!platform::SetFileAttributes(path, record.attributes)) MFCEx::ThrowLastOsError(path);
}

void ContainerReader::RestoreStored(const DirectoryEntry& entry, CFileW& out)
{
    UCryptor& cryptor = entryCryptor_;
    SetStreamId(cryptor, entry.id, parameters_.blockLength);
    Bytes buffer(kBlocksPerBuffer * parameters_.blockLength);
    file_.Seek(static_cast<int64_t>(entry.dataOffset), CFileW::begin);
    uint64_t stored = StoredLength(entry), remaining = entry.size;
    bool first = true;
    while (stored > 0) {
        const auto length = static_cast<size_t>(std::min<uint64_t>(stored, buffer.size()));
        file_.ReadExactly(buffer.data(), length);
        cryptor.Decrypt(buffer.data(), buffer.data(), length, first);
        first = false;
        const auto keep = static_cast<uint32_t>(std::min<uint64_t>(remaining, length));
        out.Write(buffer.data(), keep);
        stored -= length;
        remaining -= keep;
        WroteBytes(keep);
    }
}

void ContainerReader::RestoreCompressed(const DirectoryEntry& entry, CFileW& out)
{
    UCryptor& cryptor = entryCryptor_;
    SetStreamId(cryptor, entry.id, parameters_.blockLength);
    const size_t bufferSize = 512 * parameters_.blockLength;
    Bytes input(bufferSize), output(bufferSize);
    z_stream stream{};
    if (inflateInit2(&stream, 15) != Z_OK) throw UESFile::UESF_COMPRESSION;
    struct StreamEnd {
        z_stream& s;
        ~StreamEnd() { inflateEnd(&s); }
    } streamEnd{stream};

    file_.Seek(static_cast<int64_t>(entry.dataOffset), CFileW::begin);
    uint64_t stored = StoredLength(entry), packedLeft = *entry.packedSize, written = 0;
    bool first = true, ended = false;
    while (stored > 0 && !ended) {
        const auto length = static_cast<size_t>(std::min<uint64_t>(stored, input.size()));
        file_.ReadExactly(input.data(), length);
        cryptor.Decrypt(input.data(), input.data(), length, first);
        first = false;
        stored -= length;
        // Only the stream's own bytes go to inflate, not the padding after it.
        const auto streamBytes = static_cast<size_t>(std::min<uint64_t>(packedLeft, length));
        packedLeft -= streamBytes;
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(streamBytes);
        // Inflate may hold output back when the buffer fills: call it again
        // until it has taken all input and has room to spare.
        do {
            stream.next_out = output.data();
            stream.avail_out = static_cast<uInt>(output.size());
            const int result = inflate(&stream, Z_NO_FLUSH);
            if (result == Z_BUF_ERROR && stream.avail_in == 0) break;  // wants more input
            if (result != Z_OK && result != Z_STREAM_END) throw UESFile::UESF_COMPRESSION;
            const size_t produced = output.size() - stream.avail_out;
            // Never past the size the entry claims.
            if (produced > entry.size - written) throw UESFile::UESF_COMPRESSION;
            out.Write(output.data(), static_cast<uint32_t>(produced));
            written += produced;
            WroteBytes(produced);
            ended = result == Z_STREAM_END;
        } while (!ended && (stream.avail_in > 0 || stream.avail_out == 0));
    }
    // The stream must end, and give exactly the stored size.
    if (!ended || written != entry.size) throw UESFile::UESF_COMPRESSION;
}

void ContainerReader::CloseContainer() { file_.Close(); }

void ContainerReader::SendEnd(bool success) noexcept
{
    BasicEndInfo<char16_t> end{success ? 1 : 0, job_.containerPath.c_str()};
    try {
        notifier_.End(kNotifyDecryptEnd, &end);
    } catch (...) {
    }
}

}  // namespace QVTRLibV2
