/*
 * Writes a version 2 container: a file header, a records block (comment, key records, enciphered
 * data record, end record), then a data area holding the enciphered directory followed by each
 * item's padded data. SetPasswordAndCipher comes first, since it makes the workers, cipher
 * parameters and data key that Prepare and Write use. Prepare then lists the sources and measures
 * the directory, and Write lays everything out. Stored data follows the directory, whose offsets
 * come from sizes alone; compressed data is written first, behind room left for the directory, so
 * the packed sizes it records in packedSizes_ are known when the directory is written. The records
 * block is written last, in the space RecordsLength reserved.
 */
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
#include "windows_formats/windows_names.h"

namespace QVTRLibV2 {

using qxv::container::MFCEx::CFileExceptionW;
using qxv::container::MFCEx::CFileW;
using qxv::crypto::UCryptor;
using namespace qxv::jobservice;
using namespace qxv::container;
using qxv::container::pipeline::Workers;

namespace {

// Buffer sizes in cipher blocks: with 16-byte blocks, 65536 bytes for stored data and the
// directory, and 8192 for compression input.
constexpr size_t kStoredBlocksPerBuffer = 4096;
constexpr size_t kCompressionBlocksPerBuffer = 512;

}  // namespace

ContainerWriter::ContainerWriter(const NotifyTarget& target, ThrottleClock& clock,
                                 std::optional<qxv::crypto::SecretBytes> fixedDataKey)
    : WindowsWriterBase(target, clock, std::move(fixedDataKey))
{
}

ContainerWriter::~ContainerWriter() = default;

void ContainerWriter::AddInput(const std::u16string& path) { inputs_.push_back(path); }

void ContainerWriter::SetComment(const std::u16string& comment) { comment_ = comment; }

bool ContainerWriter::SetPasswordAndCipher(const EncryptionSettings<std::u16string>& settings)
{
    // workers_ is created here and dereferenced in Prepare and Write, so this call comes before
    // them.
    workers_ = std::make_unique<Workers>(settings.threads);
    parameters_ = {static_cast<uint32_t>(settings.keyLength), static_cast<uint32_t>(settings.blockLength),
                   static_cast<uint32_t>(settings.cipher), static_cast<uint32_t>(settings.cipherMode)};
    // Unsupported parameters return false before any key record is made or compression chosen.
    if (!QVTRLibV2::IsSupportedCipherParameters(parameters_)) return false;
    compressed_ = settings.compress;

    // The first key made draws the data key; every later one wraps that same key.
    const auto wrap = [&](qxv::crypto::KeyView wrappingKey) {
        // On the first call dataKey_ is empty, so the fixed key is wrapped when one was given,
        // else a clone of the empty dataKey_ goes to WrapDataKey; later calls wrap a clone of
        // dataKey_.
        qxv::crypto::SecretBytes dataKey =
            dataKey_.empty() && fixedDataKey_ ? fixedDataKey_->Clone() : dataKey_.Clone();
        Bytes block = qxv::crypto::WrapDataKey(wrappingKey, parameters_, dataKey);
        // dataKey_ is filled only by unwrapping the first block, so it is exactly the key that
        // block carries, and every later key record and the data record use that key. A block that
        // fails to unwrap is a format error.
        if (dataKey_.empty() && !qxv::crypto::UnwrapDataKey(wrappingKey, parameters_, block, dataKey_))
            throw UESFile::UESF_FORMAT;
        return KeyRecord{parameters_, std::move(block)};
    };
    if (!settings.password.empty()) {
        passwordKey_ = wrap(qxv::crypto::PasswordKey(settings.password.Text()));
    }
    // Each user key gets its own record wrapping the same data key. With no password and no user
    // keys, dataKey_ stays empty and the next line throws.
    for (const qxv::crypto::SecretBytes& userKey : settings.userKeys) userKeys_.push_back(wrap(userKey));
    if (dataKey_.empty()) throw UESFile::UESF_FORMAT;  // nothing to open the container with
    return true;
}

void ContainerWriter::SetContainerPath(const std::u16string& path)
{
    // A path that does not resolve throws the operating system's last error. progress_ keeps a
    // pointer into containerPath_, so that string must stay unchanged while progress is sent.
    if (!qxv::platform::GetFullPathName(path, containerPath_)) MFCEx::ThrowLastOsError(path);
    progress_.containerPath = containerPath_.c_str();
}

void ContainerWriter::Prepare()
{
    // Needs workers_, so it runs after SetPasswordAndCipher.
    tree_ = driver_.ListSources(inputs_, containerPath_, *workers_, kWindowsPeerNames);

    directoryLength_ = 0;
    // Packed sizes start at 0 for each item in a compressed job and are filled as data is written;
    // a stored job keeps the vector empty.
    packedSizes_.assign(compressed_ ? tree_.Items().size() : 0, 0);
    // The directory is measured before any data exists, with offset 0 and the packed sizes as they
    // stand.
    for (size_t i = 0; i < tree_.Items().size(); ++i) directoryLength_ += EntryOf(i, 0).EncodedLength(compressed_);
    progress_.totalBytes = tree_.TotalFileBytes();
}

DirectoryEntry ContainerWriter::EntryOf(size_t index, uint64_t dataOffset) const
{
    const SourceItem& source = tree_.Items()[index];
    DirectoryEntry entry = MakeDirectoryEntry(source.id, source.parentId, dataOffset, tree_.NameOf(source),
                                              RecordFromAttributes(tree_.DataOf(source)));
    // A compressed entry always carries a packed size, which is 0 until its data is written or
    // while packedSizes_ is empty.
    if (compressed_) entry.packedSize = packedSizes_.empty() ? 0 : packedSizes_[index];
    return entry;
}

// Counts, record by record, what RecordsBlock writes. Write places the data area at the header
// plus this length before the records are built, so the two must change together.
uint64_t ContainerWriter::RecordsLength() const
{
    uint64_t length = 0;
    // Two bytes per UTF-16 code unit of the comment.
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
    // The data record's tag tells the reader whether the entries are deflated.
    AppendRecord(records, compressed_ ? TAG_DATA_DEFLATE : TAG_DATA,
                 EncryptDataRecordBlock(plain, dataKey_, parameters_));
    const Bytes end = EncodeEndRecord();
    records.insert(records.end(), end.begin(), end.end());
    return records;
}

void ContainerWriter::SendItemProgress(int32_t code, const std::u16string* path)
{
    // itemName points into path, so path must outlive the notification. Byte counts go out
    // throttled; every other code is sent at once.
    progress_.itemName = path ? path->c_str() : nullptr;
    if (code == kNotifyJobBytes) notifier_.ProgressThrottled(code, &progress_);
    else notifier_.Progress(code, &progress_);
}

void ContainerWriter::Write()
{
    const uint32_t block = parameters_.blockLength;
    // The records come right after the header, and the data area right after the records.
    const uint64_t dataAreaOffset = kFileHeaderLength + RecordsLength();
    const uint64_t paddedDirectory = PaddedLength(directoryLength_, block);
    // For a compressed container this is the estimate the format keeps; the
    // file is cut to its real end afterwards.
    uint64_t dataAreaLength = paddedDirectory;
    // For example, 16-byte blocks, a 100-byte directory and files of 20 and 0 bytes give 112 + 32
    // + 0 = 144.
    for (const SourceItem& source : tree_.Items()) dataAreaLength += PaddedLength(source.Size(), block);

    progress_.doneBytes = 0;
    SendItemProgress(kNotifyEncryptStart, nullptr);
    CFileW& file = driver_.CreateOutput(containerPath_);
    if (compressed_) {
        // Compressed data is not enciphered ahead, because each file's stored bytes depend on
        // deflating it first.
        prefetcher_ = std::make_unique<SourcePrefetcher>(*workers_, tree_, ListingOfTree(tree_));
    } else {
        // Stored files are enciphered ahead on workers, each as the stream numbered by its item
        // id, as WriteFilesStored and the reader number them.
        prefetcher_ = std::make_unique<SourcePrefetcher>(
            *workers_, tree_, ListingOfTree(tree_),
            EncipheringAhead([this, parameters = parameters_](
                                 UCryptor& cryptor) { MakeStreamCryptor(cryptor, dataKey_, parameters, 0); },
                             [this](size_t index) { return uint64_t{tree_.Items()[index].id}; }));
    }
    // The file is sized to the estimate up front; a compressed container is cut back later.
    file.SetLength(dataAreaOffset + dataAreaLength);
    driver_.WriteAndCommit(*workers_, progress_, [&](Output& out) {
        out.Seek(0);
        out.Write(EncodeFileHeader());

        if (compressed_) {
            // Files go after the room left for the padded directory. The flush makes the file
            // position the real end of the data before it is read.
            out.Seek(dataAreaOffset + paddedDirectory);
            WriteFilesCompressed(out);
            out.Flush();
            const uint64_t end = file.GetPosition();
            out.Seek(dataAreaOffset);
            // Written now, with the packed sizes the files just produced, so each entry's data
            // offset matches where its data lies.
            WriteDirectory(out, dataAreaOffset + paddedDirectory);
            out.Flush();
            // Cuts off the unused part of the estimate.
            file.SetLength(end);
        } else {
            out.Seek(dataAreaOffset);
            // Stored offsets follow from sizes alone, so the directory comes first and the files
            // follow it in order.
            WriteDirectory(out, dataAreaOffset + paddedDirectory);
            WriteFilesStored(out);
        }
        prefetcher_.reset();
        // Last, once everything it describes is in place; it fills exactly RecordsLength bytes
        // between the header and the data area.
        out.Seek(kFileHeaderLength);
        out.Write(RecordsBlock(dataAreaOffset, dataAreaLength));
        out.Flush();
    });
}

void ContainerWriter::WriteDirectory(Output& out, uint64_t firstDataOffset)
{
    // Stream 0 under the data key, which is how the reader deciphers the directory.
    UCryptor cryptor;
    MakeStreamCryptor(cryptor, dataKey_, parameters_, 0);
    EncipheringBuffer directory(cryptor, kStoredBlocksPerBuffer * parameters_.blockLength,
                                [&](std::span<const uint8_t> piece) { out.Write(piece.data(), piece.size()); });
    // Each item's data follows the one before, padded: stored, its size; compressed, its zlib stream.
    uint64_t offset = firstDataOffset;
    for (size_t i = 0; i < tree_.Items().size(); ++i) {
        const DirectoryEntry entry = EntryOf(i, offset);
        entry.AppendEncoded(directory.Pending(), compressed_);
        directory.Drain();
        // Offsets count padded lengths: with 16-byte blocks and files of 20 and 0 bytes, the
        // second entry's offset is 32 past the first's. In a compressed job packedSizes_ must
        // already be filled, which Write ensures by writing the files first.
        offset += PaddedLength(compressed_ ? packedSizes_[i] : entry.size, parameters_.blockLength);
    }
    directory.Finish();
}

// Resets the item's byte count and runs steps with a callback that adds each read count to the job
// and item totals and reports them. It then closes the source and records its outcome for the
// path.
template <typename Source, typename Steps>
void ContainerWriter::ReadSource(Source& source, const std::u16string& path, Steps steps)
{
    progress_.itemDoneBytes = 0;
    steps([&](size_t got) {
        progress_.doneBytes += got;
        progress_.itemDoneBytes += got;
        SendItemProgress(kNotifyJobBytes, &path);
    });
    source.Close();
    driver_.NoteRead(path, source.Note());
}

// Folders and empty files read nothing; an item enciphered ahead is handed over whole; any other
// file is read and enciphered here.
void ContainerWriter::WriteFilesStored(Output& out)
{
    Bytes buffer(kStoredBlocksPerBuffer * parameters_.blockLength);
    UCryptor cryptor;
    MakeStreamCryptor(cryptor, dataKey_, parameters_, 0);
    qxv::container::SourcePaths paths(tree_);
    for (size_t i = 0; i < tree_.Items().size(); ++i) {
        const SourceItem& item = tree_.Items()[i];
        const std::u16string& path = paths.PathOf(item);
        const uint64_t size = item.Size();
        progress_.itemSize = size;
        progress_.itemDoneBytes = 0;
        SendItemProgress(kNotifyItemStart, &path);
        if (item.isFolder || size == 0) {
            driver_.NoteUnread(*prefetcher_, i, item, path);
        } else if (std::optional<SourcePrefetcher::Prefetched> ahead = prefetcher_->Take(i)) {
            // Enciphered ahead on a worker; the notes still come a piece at a time.
            const std::optional<WarningReason> note = ahead->note;
            out.Hand(std::move(ahead->bytes));
            // Progress is replayed in buffer-sized pieces, so the notifications look as they would
            // had the file been read here.
            EncryptDriver::ReplayProgress(size, buffer.size(), [&](size_t piece) {
                progress_.doneBytes += piece;
                progress_.itemDoneBytes += piece;
                SendItemProgress(kNotifyJobBytes, &path);
            });
            driver_.NoteRead(path, note);
        } else {
            // Each file is its own stream, numbered by item id, matching the reader and the
            // prefetcher.
            SetStreamId(cryptor, item.id, parameters_.blockLength);
            qxv::crypto::CbcStream cipher(cryptor);
            SourcePieceReader source(
                *prefetcher_, i, path, size, buffer.size(), [&] { return out.Behind().TakeSpare(); }, *workers_);
            ReadSource(source, path, [&](const auto& read) {
                StoreSourceStream(source, cipher, buffer.size(), out, [&](size_t got, size_t) { read(got); });
            });
        }
        SendItemProgress(kNotifyItemBytes, &path);
    }
}

// Deflates each file through one ParallelDeflater, enciphers the output as it arrives, and records
// each file's deflated length in packedSizes_.
void ContainerWriter::WriteFilesCompressed(Output& out)
{
    const size_t bufferSize = kCompressionBlocksPerBuffer * parameters_.blockLength;
    Bytes input(bufferSize);
    UCryptor cryptor;
    MakeStreamCryptor(cryptor, dataKey_, parameters_, 0);
    // One for the job: its workers' compressors serve every file.
    ParallelDeflater deflater(bufferSize, *workers_);
    qxv::container::SourcePaths paths(tree_);
    for (size_t i = 0; i < tree_.Items().size(); ++i) {
        const SourceItem& item = tree_.Items()[i];
        const std::u16string& path = paths.PathOf(item);
        const uint64_t size = item.Size();
        // Reset first, so a folder or empty file keeps 0, which the reader accepts for an empty
        // file.
        packedSizes_[i] = 0;
        progress_.itemSize = size;
        progress_.itemDoneBytes = 0;
        SendItemProgress(kNotifyItemStart, &path);
        if (!item.isFolder && size > 0) {
            SetStreamId(cryptor, item.id, parameters_.blockLength);
            qxv::crypto::CbcStream cipher(cryptor);
            uint64_t packed = 0;
            const auto store = [&](std::span<uint8_t> room, size_t length) {
                const auto stored = cipher.EncipherPadded(room, length);
                out.Write(stored.data(), stored.size());
                // Counts the deflated length before padding; the reader pads it again through
                // StoredLength.
                packed += length;
            };
            SourceReader source(*prefetcher_, i, path, size);
            ReadSource(source, path, [&](const auto& read) {
                while (source.Remaining() > 0) {
                    // At most one input buffer goes in per piece. The piece that empties the
                    // source is flagged last, so the deflater ends the stream.
                    const auto got = static_cast<uint32_t>(std::min<uint64_t>(source.Remaining(), input.size()));
                    source.ReadPiece(input.data(), got);
                    deflater.Put(std::span<const uint8_t>(input.data(), got), source.Remaining() == 0, store);
                    read(got);
                }
            });
            packedSizes_[i] = packed;
        } else {
            driver_.NoteUnread(*prefetcher_, i, item, path);
        }
        SendItemProgress(kNotifyItemBytes, &path);
    }
}

}  // namespace QVTRLibV2
