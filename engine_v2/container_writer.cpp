#include "engine_v2/container_writer.h"

#include <cstring>

#include "container/engine_failures.h"
#include "container/overwrite_policy.h"
#include "container/parallel_deflater.h"
#include "crypto/cbc_stream.h"
#include "engine_v2/library.h"
#include "engine_v2/stream_cipher.h"
#include "platform/file_system.h"
#include "windows_formats/enciphered_stream.h"

namespace QVTRLibV2 {

using qxv::container::MFCEx::CFileExceptionW;
using qxv::container::MFCEx::CFileW;
using qxv::crypto::UCryptor;
using namespace qxv::jobservice;
using namespace qxv::container;
using qxv::container::pipeline::Workers;

namespace {

constexpr size_t kStoredBlocksPerBuffer = 4096;
constexpr size_t kCompressionBlocksPerBuffer = 512;

}  // namespace

ContainerWriter::ContainerWriter(const NotifyTarget& target, ThrottleClock& clock,
                                 std::optional<qxv::crypto::SecretBytes> fixedDataKey)
    : notifier_(target, clock), fixedDataKey_(std::move(fixedDataKey)), driver_(notifier_)
{
}

ContainerWriter::~ContainerWriter() = default;

void ContainerWriter::AddInput(const std::u16string& path) { inputs_.push_back(path); }

void ContainerWriter::SetComment(const std::u16string& comment) { comment_ = comment; }

bool ContainerWriter::SetPasswordAndCipher(const EncryptionSettings<std::u16string>& settings)
{
    workers_ = std::make_unique<Workers>(settings.threads);
    parameters_ = {static_cast<uint32_t>(settings.keyLength), static_cast<uint32_t>(settings.blockLength),
                   static_cast<uint32_t>(settings.cipher), static_cast<uint32_t>(settings.cipherMode)};
    if (!QVTRLibV2::IsSupportedCipherParameters(parameters_)) return false;
    compressed_ = settings.compress;

    // The first key made draws the data key; every later one wraps that same key.
    const auto wrap = [&](qxv::crypto::KeyView wrappingKey) {
        qxv::crypto::SecretBytes dataKey =
            dataKey_.empty() && fixedDataKey_ ? fixedDataKey_->Clone() : dataKey_.Clone();
        Bytes block = qxv::crypto::WrapDataKey(wrappingKey, parameters_, dataKey);
        if (dataKey_.empty() && !qxv::crypto::UnwrapDataKey(wrappingKey, parameters_, block, dataKey_))
            throw UESFile::UESF_FORMAT;
        return KeyRecord{parameters_, std::move(block)};
    };
    if (!settings.password.empty()) {
        passwordKey_ = wrap(qxv::crypto::PasswordKey(settings.password.Text()));
    }
    for (const qxv::crypto::SecretBytes& userKey : settings.userKeys) userKeys_.push_back(wrap(userKey));
    if (dataKey_.empty()) throw UESFile::UESF_FORMAT;  // nothing to open the container with
    return true;
}

void ContainerWriter::SetContainerPath(const std::u16string& path)
{
    if (!qxv::platform::GetFullPathName(path, containerPath_)) MFCEx::ThrowLastOsError(path);
    progress_.containerPath = containerPath_.c_str();
}

void ContainerWriter::Prepare()
{
    tree_ = driver_.ListSources(inputs_, containerPath_, *workers_);

    items_.clear();
    directoryLength_ = 0;
    for (const SourceItem& source : tree_.Items()) {
        FileAttributeRecord record = RecordFromAttributes(source.data);
        Item item{&source, MakeDirectoryEntry(source.id, source.parentId, 0, source.name, record)};
        if (compressed_) item.entry.packedSize = 0;
        directoryLength_ += item.entry.EncodedLength(compressed_);
        items_.push_back(std::move(item));
    }
    progress_.totalBytes = tree_.TotalFileBytes();
}

uint64_t ContainerWriter::RecordsLength() const
{
    uint64_t length = 0;
    if (!comment_.empty()) length += kRecordHeaderLength + 2 * uint64_t{comment_.size()};
    if (passwordKey_) length += kRecordHeaderLength + kKeyRecordFixedPayload + passwordKey_->keyBlock.size();
    for (const auto& key : userKeys_) length += kRecordHeaderLength + kKeyRecordFixedPayload + key.keyBlock.size();
    length += kRecordHeaderLength + PaddedLength(kDataRecordPlainLength, parameters_.blockLength);
    return length + kRecordHeaderLength;  // TAG_END
}

Bytes ContainerWriter::RecordsBlock(uint64_t dataAreaOffset, uint64_t dataAreaLength) const
{
    Bytes records;
    if (!comment_.empty()) AppendRecord(records, TAG_COMMENT, EncodeCommentPayload(comment_));
    if (passwordKey_) AppendRecord(records, TAG_PASSWORD_KEY, EncodeKeyRecordPayload(*passwordKey_));
    for (const auto& key : userKeys_) AppendRecord(records, TAG_USER_KEY, EncodeKeyRecordPayload(key));
    const DataRecordPlain plain{dataAreaOffset, dataAreaLength, directoryLength_};
    AppendRecord(records, compressed_ ? TAG_DATA_DEFLATE : TAG_DATA,
                 EncryptDataRecordBlock(plain, dataKey_, parameters_));
    const Bytes end = EncodeEndRecord();
    records.insert(records.end(), end.begin(), end.end());
    return records;
}

void ContainerWriter::SendItemProgress(int32_t code, const Item* item)
{
    progress_.itemName = item ? item->source->path.c_str() : nullptr;
    if (code == kNotifyJobBytes) notifier_.ProgressThrottled(code, &progress_);
    else notifier_.Progress(code, &progress_);
}

void ContainerWriter::Write()
{
    const uint32_t block = parameters_.blockLength;
    const uint64_t dataAreaOffset = kFileHeaderLength + RecordsLength();
    const uint64_t paddedDirectory = PaddedLength(directoryLength_, block);
    // For a compressed container this is the estimate the format keeps; the
    // file is cut to its real end afterwards.
    uint64_t dataAreaLength = paddedDirectory;
    for (const Item& item : items_) dataAreaLength += PaddedLength(item.entry.size, block);

    progress_.doneBytes = 0;
    SendItemProgress(kNotifyEncryptStart, nullptr);
    CFileW& file = driver_.CreateOutput(containerPath_);
    std::vector<SourcePrefetcher::Source> sources;
    sources.reserve(items_.size());
    for (const Item& item : items_)
        sources.push_back({item.source->path, item.entry.IsFolder() ? 0 : item.entry.size, item.source->throughLink});
    if (compressed_) {
        prefetcher_ = std::make_unique<SourcePrefetcher>(*workers_, std::move(sources));
    } else {
        std::vector<uint64_t> streamIds;
        for (const Item& item : items_) streamIds.push_back(item.entry.id);
        prefetcher_ = std::make_unique<SourcePrefetcher>(
            *workers_, std::move(sources),
            EncipheringAhead([this](UCryptor& cryptor) { MakeStreamCryptor(cryptor, dataKey_, parameters_, 0); },
                             std::move(streamIds)));
    }
    file.SetLength(dataAreaOffset + dataAreaLength);
    driver_.WriteAndCommit(*workers_, [&](Output& out) {
        out.Seek(0);
        out.Write(EncodeFileHeader());

        if (compressed_) {
            out.Seek(dataAreaOffset + paddedDirectory);
            WriteFilesCompressed(out, dataAreaOffset + paddedDirectory);
            out.Flush();
            const uint64_t end = file.GetPosition();
            out.Seek(dataAreaOffset);
            WriteDirectory(out, dataAreaOffset);
            out.Flush();
            file.SetLength(end);
        } else {
            uint64_t offset = dataAreaOffset + paddedDirectory;
            for (Item& item : items_) {
                item.entry.dataOffset = offset;
                offset += PaddedLength(item.entry.size, block);
            }
            out.Seek(dataAreaOffset);
            WriteDirectory(out, dataAreaOffset);
            WriteFilesStored(out);
        }
        prefetcher_.reset();
        out.Seek(kFileHeaderLength);
        out.Write(RecordsBlock(dataAreaOffset, dataAreaLength));
        out.Flush();
    });
}

void ContainerWriter::WriteDirectory(Output& out, uint64_t)
{
    UCryptor cryptor;
    MakeStreamCryptor(cryptor, dataKey_, parameters_, 0);
    EncipheringBuffer directory(cryptor, kStoredBlocksPerBuffer * parameters_.blockLength,
                                [&](std::span<const uint8_t> piece) { out.Write(piece.data(), piece.size()); });
    for (const Item& item : items_) {
        item.entry.AppendEncoded(directory.Pending(), compressed_);
        directory.Drain();
    }
    directory.Finish();
}

template <typename Source, typename Steps>
void ContainerWriter::ReadSource(Source& source, const Item& item, Steps steps)
{
    progress_.itemDoneBytes = 0;
    steps([&](size_t got) {
        progress_.doneBytes += got;
        progress_.itemDoneBytes += got;
        SendItemProgress(kNotifyJobBytes, &item);
    });
    source.Close();
    driver_.NoteRead(item.source->path, source.Note());
}

void ContainerWriter::WriteFilesStored(Output& out)
{
    Bytes buffer(kStoredBlocksPerBuffer * parameters_.blockLength);
    UCryptor cryptor;
    MakeStreamCryptor(cryptor, dataKey_, parameters_, 0);
    for (const Item& item : items_) {
        progress_.itemSize = item.entry.size;
        progress_.itemDoneBytes = 0;
        SendItemProgress(kNotifyItemStart, &item);
        if (item.entry.IsFolder() || item.entry.size == 0) {
            driver_.NoteUnread(*item.source);
        } else if (std::optional<SourcePrefetcher::Prefetched> ahead = prefetcher_->Take(IndexOf(item))) {
            // Enciphered ahead on a worker; the notes still come a piece at a time.
            const std::optional<WarningReason> note = ahead->note;
            out.Hand(std::move(ahead->bytes));
            EncryptDriver::ReplayProgress(item.entry.size, buffer.size(), [&](size_t piece) {
                progress_.doneBytes += piece;
                progress_.itemDoneBytes += piece;
                SendItemProgress(kNotifyJobBytes, &item);
            });
            driver_.NoteRead(item.source->path, note);
        } else {
            SetStreamId(cryptor, item.entry.id, parameters_.blockLength);
            qxv::crypto::CbcStream cipher(cryptor);
            SourcePieceReader source(
                *prefetcher_, IndexOf(item), item.source->path, item.entry.size, buffer.size(),
                [&] { return out.Behind().TakeSpare(); }, *workers_);
            ReadSource(source, item, [&](const auto& read) {
                StoreSourceStream(source, cipher, buffer.size(), out, [&](size_t got, size_t) { read(got); });
            });
        }
        SendItemProgress(kNotifyItemBytes, &item);
    }
}

void ContainerWriter::WriteFilesCompressed(Output& out, uint64_t firstDataOffset)
{
    const size_t bufferSize = kCompressionBlocksPerBuffer * parameters_.blockLength;
    Bytes input(bufferSize);
    UCryptor cryptor;
    MakeStreamCryptor(cryptor, dataKey_, parameters_, 0);
    // One for the job: its workers' compressors serve every file.
    ParallelDeflater deflater(bufferSize, *workers_);
    uint64_t offset = firstDataOffset;
    for (Item& item : items_) {
        item.entry.dataOffset = offset;
        item.entry.packedSize = 0;
        progress_.itemSize = item.entry.size;
        progress_.itemDoneBytes = 0;
        SendItemProgress(kNotifyItemStart, &item);
        if (!item.entry.IsFolder() && item.entry.size > 0) {
            SetStreamId(cryptor, item.entry.id, parameters_.blockLength);
            qxv::crypto::CbcStream cipher(cryptor);
            uint64_t packed = 0;
            const auto store = [&](std::span<uint8_t> room, size_t length) {
                const auto stored = cipher.EncipherPadded(room, length);
                out.Write(stored.data(), stored.size());
                packed += length;
            };
            SourceReader source(*prefetcher_, IndexOf(item), item.source->path, item.entry.size);
            ReadSource(source, item, [&](const auto& read) {
                while (source.Remaining() > 0) {
                    const auto got = static_cast<uint32_t>(std::min<uint64_t>(source.Remaining(), input.size()));
                    source.ReadPiece(input.data(), got);
                    deflater.Put(std::span<const uint8_t>(input.data(), got), source.Remaining() == 0, store);
                    read(got);
                }
            });
            item.entry.packedSize = packed;
            offset += PaddedLength(packed, parameters_.blockLength);
        } else {
            driver_.NoteUnread(*item.source);
        }
        SendItemProgress(kNotifyItemBytes, &item);
    }
}

void ContainerWriter::SendEnd(bool success) noexcept { driver_.SendEnd(success, containerPath_.c_str()); }

}  // namespace QVTRLibV2
