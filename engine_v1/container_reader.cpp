#include "engine_v1/container_reader.h"

#include <algorithm>

#include "container/enciphered_stream.h"
#include "container/engine_failures.h"
#include "container/output_path_rules.h"
#include "container/output_tree.h"
#include "container/overwrite_policy.h"
#include "container/text_width.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace QVTRLibV1 {

using qxv::container::MFCEx::CFileExceptionW;
using qxv::container::MFCEx::CFileW;
using qxv::crypto::UCryptor;
using namespace qxv::container;
namespace platform = qxv::platform;

ContainerReader::ContainerReader(DecryptionJob<std::string> job, ThrottleClock& clock)
    : job_(std::move(job)), notifier_(job_.target, clock), workers_(job_.threads)
{
    progress_.containerPath = job_.containerPath.c_str();
}

ContainerReader::~ContainerReader() = default;

void ContainerReader::Notify(int32_t code) { notifier_.DecryptionProgress(code, &progress_); }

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
    UCryptor cryptor;
    MakeStreamCryptor(cryptor, dataKey_, 0);
    EncipheredInput directory(file_, dataRecord_.dataAreaOffset, PaddedLength(dataRecord_.directoryLength), cryptor);
    DirectoryParser parser(dataRecord_.directoryLength);
    Bytes buffer(kWorkBufferSize);
    for (auto piece = directory.Next(buffer); !piece.empty(); piece = directory.Next(buffer))
        for (DirectoryEntry& entry : parser.Feed(piece)) entries_.push_back(std::move(entry));

    uint64_t total = 0;
    std::vector<StoredRange> ranges{{dataRecord_.dataAreaOffset, PaddedLength(dataRecord_.directoryLength)}};
    for (const DirectoryEntry& entry : entries_) {
        // Every file's data must lie inside the container before anything is created.
        const uint64_t size = entry.Size();
        if (size > 0 && (size > fileLength_ || entry.dataPosition > fileLength_ ||
                         PaddedLength(size) > fileLength_ - entry.dataPosition))
            throw UESFile::UESF_FORMAT;
        if (size > 0) ranges.push_back({entry.dataPosition, PaddedLength(size)});
        total += size;
    }
    RefuseSharedRanges(std::move(ranges));
    return total;
}

void ContainerReader::SendStart(uint64_t totalBytes)
{
    progress_.totalBytes = totalBytes;
    progress_.doneBytes = 0;
    Notify(kNotifyDecryptStart);
}

void ContainerReader::ExtractAll()
{
    // A file or a write that failed behind the job is the failure to report,
    // even when the job met another one meanwhile.
    restoreBehind_.RestoringFiles([&] { writeBehind_.ReportingEarlierFailures([&] { ExtractEntries(); }); });
}

void ContainerReader::ExtractEntries()
{
    TopLevelEntries topLevel;
    for (const DirectoryEntry& entry : entries_)
        if (entry.parentId == 0) topLevel.Add(entry.isFolder);
    std::string root;
    OutputTree tree = OpenOutputTree(job_, topLevel, root, {&writeBehind_, &restoreBehind_});
    platform::FileIdentity container;
    if (file_.Identity(container)) tree.NeverReplace(container);
    try {
        ExtractInto(tree, root);
        unrestored_.FailIfAny();
    } catch (...) {
        tree.RemoveContainerFolderIfEmpty();
        throw;
    }
}

void ContainerReader::ExtractInto(OutputTree& tree, const std::string& root)
{
    OverwritePolicyA policy(job_, notifier_);
    EntryPaths<std::string> paths(root);
    Bytes buffer(kWorkBufferSize);
    for (const DirectoryEntry& entry : entries_) {
        if (unrestored_.InLeftOutFolder(entry.parentId, entry.id, entry.isFolder)) {
            progress_.doneBytes += entry.Size();
            continue;
        }
        // The parser lets only earlier folders be parents.
        if (!paths.Knows(entry.parentId)) throw UESFile::UESF_FORMAT;
        const std::string path = paths.PathOf(entry.parentId, entry.name);
        const std::u16string widePath = ToUtf16(path);

        progress_.itemName = entry.name.c_str();
        progress_.itemSize = entry.Size();
        progress_.itemDoneBytes = 0;
        Notify(kNotifyEntryStart);
        // A name without a 932 form has no name on the disk either.
        const std::optional<std::u16string> wideName = ToUtf16Checked(entry.name);
        if (!unrestored_.NameHeld(entry.id, entry.isFolder, wideName, widePath)) {
            progress_.doneBytes += entry.Size();
            Notify(kNotifyEntryEnd);
            continue;
        }
        const std::u16string& name = *wideName;

        if (entry.isFolder) {
            tree.MakeFolder(entry.parentId, entry.id, name, widePath);
            paths.AddFolder(entry.id, entry.parentId, entry.name);
            Notify(kNotifyEntryEnd);
            continue;
        }
        const platform::FolderEntry existing = tree.LookUp(entry.parentId, name, widePath);
        const platform::FileAttributeData* standing =
            existing.kind == platform::EntryKind::Missing ? nullptr : &existing.data;
        if (policy.Decide(path, entry.attributes, standing) == OverwriteDecision::Skip) {
            progress_.doneBytes += entry.Size();
        } else {
            const bool restored = unrestored_.Restoring(widePath, [&] {
                tree.RestoreFile(entry.parentId, existing, name, widePath, entry.Size(), entry.attributes,
                                 [&](ByteSink& out) {
                                     if (entry.Size() > 0) RestoreBytes(entry, out, buffer);
                                 });
            });
            if (!restored) progress_.doneBytes += entry.Size() - progress_.itemDoneBytes;
        }
        Notify(kNotifyEntryEnd);
    }
}

void ContainerReader::RestoreBytes(const DirectoryEntry& entry, ByteSink& sink, Bytes& buffer)
{
    SetStreamId(entryCryptor_, entry.id, kBlockLength);
    EncipheredInput stored(window_, entry.dataPosition, PaddedLength(entry.Size()), entryCryptor_);
    RestoreStoredStream(stored, entry.Size(), buffer, sink, [&](size_t count) {
        progress_.doneBytes += count;
        progress_.itemDoneBytes += count;
        Notify(kNotifyEntryBytes);
    });
}

void ContainerReader::CloseContainer() { file_.Close(); }

void ContainerReader::SendEnd(bool success) noexcept
{
    // The legacy library names the output folder here, not the container.
    BasicEndInfo<char> end{success ? 1 : 0, job_.outputFolder.c_str()};
    try {
        notifier_.End(kNotifyDecryptEnd, &end);
    } catch (...) {
    }
}

}  // namespace QVTRLibV1
