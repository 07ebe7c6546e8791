/*
 * Builds one version 1 container from a job's files and folders, in a fixed order of calls.
 * SetPasswordAndCipher creates the workers and the wrapped data key, and SetContainerPath resolves
 * the output path. Prepare then lists the sources into tree_, refuses names without an exact code
 * page 932 form, and totals the directory and content sizes. Write uses those totals to lay out
 * the header, four records, the enciphered directory and each file's padded contents. WriteFile
 * takes each file either already enciphered from the prefetcher or read and enciphered in place.
 */
#include "engine_v1/container_writer.h"

#include "container/engine_failures.h"
#include "container/overwrite_policy.h"
#include "container/text_width.h"
#include "crypto/cbc_stream.h"
#include "jobservice/job_status.h"
#include "platform/file_system.h"
#include "platform/text_encoding.h"
#include "windows_formats/enciphered_stream.h"
#include "windows_formats/windows_names.h"

namespace QVTRLibV1 {

using qxv::container::MFCEx::CFileExceptionW;
using qxv::container::MFCEx::CFileW;
using qxv::crypto::UCryptor;
using namespace qxv::container;
namespace platform = qxv::platform;

ContainerWriter::ContainerWriter(const NotifyTarget& target, ThrottleClock& clock,
                                 std::optional<qxv::crypto::SecretBytes> fixedDataKey)
    : WindowsWriterBase(target, clock, std::move(fixedDataKey))
{
}

ContainerWriter::~ContainerWriter() = default;

void ContainerWriter::AddInput(const std::string& path) { inputs_.push_back(WidePath(path)); }

void ContainerWriter::SetComment(const std::string& comment) { comment_ = comment; }

bool ContainerWriter::SetPasswordAndCipher(const EncryptionSettings<std::string>& settings)
{
    // Prepare and Write dereference workers_, so this call must come before them; the workers are
    // replaced even when the parameters are then refused.
    workers_ = std::make_unique<pipeline::Workers>(settings.threads);
    const qxv::crypto::CipherParameters parameters{
        static_cast<uint32_t>(settings.keyLength), static_cast<uint32_t>(settings.blockLength),
        static_cast<uint32_t>(settings.cipher), static_cast<uint32_t>(settings.cipherMode)};
    // Only the library's one parameter set is accepted; on refusal no key is set and false is
    // returned.
    if (parameters != kCipherParameters) return false;
    const qxv::crypto::SecretBytes key = qxv::crypto::PasswordKeyFromBytes(settings.password.Text());
    // Empty: a fresh key from the kernel.
    dataKey_ = fixedDataKey_ ? fixedDataKey_->Clone() : qxv::crypto::SecretBytes();
    // The data key is wrapped under the password key; the key block's size feeds RecordsLength, so
    // this must run before Write.
    passwordKey_ = {parameters, qxv::crypto::WrapDataKey(key, parameters, dataKey_)};
    return true;
}

void ContainerWriter::SetContainerPath(const std::string& path)
{
    const std::u16string wide = WidePath(path);
    // On failure, the last OS error is thrown with the path as given.
    if (!platform::GetFullPathName(wide, containerPathWide_)) MFCEx::ThrowLastOsError(wide);
    containerPath_ = platform::Cp932FromUtf16(containerPathWide_).bytes;
    // progress_ keeps a pointer into containerPath_, which stays valid until the next
    // SetContainerPath.
    progress_.containerPath = containerPath_.c_str();
}

void ContainerWriter::Prepare()
{
    // tree_ is the one listing that both the size totals below and Write walk, in the same item
    // order.
    tree_ = driver_.ListSources(inputs_, containerPathWide_, *workers_, kWindowsPeerNames);

    // The totals are reset, so a repeated Prepare does not add to old sums.
    directorySize_ = 0;
    contentSize_ = 0;
    for (const SourceItem& source : tree_.Items()) {
        // Every path must have its exact 932 form: a '?' standing for a lost
        // character would store a name that leads nowhere. An input's whole
        // path, then each name below it; refused before anything is written,
        // naming the item, so the user knows which one to rename.
        const bool top = source.parentId == 0;
        if (platform::Cp932FromUtf16(top ? tree_.PathOf(source) : tree_.NameOf(source)).lostCharacters)
            throw qxv::jobservice::LibraryRefusal{qxv::jobservice::kCodeNotRepresentable, tree_.PathOf(source)};
        // Folders take no room in the data area; each file counts its padded length.
        if (!source.isFolder) contentSize_ += PaddedLength(source.Size());
        // Entries are summed unpadded; Write pads the directory once, as a whole.
        directorySize_ += EntryOf(source).EncodedLength();
    }
}

// The name is converted again here; Prepare has already proved that the conversion is exact.
// dataPosition is left for Write to set.
DirectoryEntry ContainerWriter::EntryOf(const SourceItem& source) const
{
    DirectoryEntry entry;
    entry.id = source.id;
    entry.parentId = source.parentId;
    entry.isFolder = source.isFolder;
    entry.name = platform::Cp932FromUtf16(tree_.NameOf(source)).bytes;
    if (!source.isFolder) entry.attributes = RecordFromAttributes(tree_.DataOf(source));
    return entry;
}

uint64_t ContainerWriter::RecordsLength() const
{
    // The comment, key, data and end records, each a header plus its payload. The data payload is
    // the padded plain record because it is stored encrypted. This sum must match what Write
    // appends, or dataOffset would point at the wrong byte.
    return (kRecordHeaderLength + comment_.size()) +
           (kRecordHeaderLength + kKeyRecordFixedPayload + passwordKey_.keyBlock.size()) +
           (kRecordHeaderLength + PaddedLength(kDataRecordPlainLength)) + kRecordHeaderLength;
}

void ContainerWriter::Write()
{
    const uint64_t dataOffset = kFileHeaderLength + RecordsLength();
    // The data area holds the padded directory, then the contents. The unpadded directory length
    // is stored too, so a reader can tell entries from padding.
    const DataRecordPlain plain{dataOffset, PaddedLength(directorySize_) + contentSize_, directorySize_};
    // The total is the whole container's size and is also used to presize the file.
    progress_.totalBytes = plain.dataAreaOffset + plain.dataAreaLength;
    progress_.doneBytes = 0;
    notifier_.Progress(kNotifyEncryptStart, &progress_);
    CFileW& file = driver_.CreateOutput(containerPathWide_);
    const auto& items = tree_.Items();
    // The prefetcher gets a way to key a cryptor with the data key and a map from item index to
    // item id, so it can encipher files ahead on the workers.
    prefetcher_ = std::make_unique<SourcePrefetcher>(
        *workers_, tree_, ListingOfTree(tree_),
        EncipheringAhead([this](UCryptor& cryptor) { MakeStreamCryptor(cryptor, dataKey_, 0); },
                         [this](size_t index) { return uint64_t{tree_.Items()[index].id}; }));

    file.SetLength(progress_.totalBytes);
    file.SeekToBegin();
    driver_.WriteAndCommit(*workers_, progress_, [&](Output& out) {
        // Every byte written goes through append, so doneBytes ends at totalBytes.
        const auto append = [&](std::span<const uint8_t> bytes) {
            out.Write(bytes.data(), bytes.size());
            progress_.doneBytes += bytes.size();
            notifier_.ProgressThrottled(kNotifyJobBytes, &progress_);
        };

        // The append order here must be the order summed in RecordsLength.
        append(EncodeFileHeader());
        Bytes record;
        AppendRecord(record, TAG_COMMENT,
                     std::span(reinterpret_cast<const uint8_t*>(comment_.data()), comment_.size()));
        append(record);
        record.clear();
        AppendRecord(record, TAG_PASSWORD_KEY, EncodeKeyRecordPayload(passwordKey_));
        append(record);
        record.clear();
        AppendRecord(record, TAG_DATA, EncryptDataRecord(plain, dataKey_));
        append(record);
        record.clear();
        // The end record has an empty payload: only its header, the last term of RecordsLength.
        AppendRecord(record, TAG_END, {});
        append(record);

        // Directory: one CBC stream in work-buffer pieces; an entry that does not
        // fit the rest of a piece runs on into the next.
        UCryptor cryptor;
        // The directory is enciphered as stream 0.
        MakeStreamCryptor(cryptor, dataKey_, 0);
        EncipheringBuffer directory(cryptor, kWorkBufferSize, append);
        // The first file's data starts after the padded directory. Each file with content then
        // advances the position by its padded size, in the same item order as the content loop
        // below.
        uint64_t position = plain.dataAreaOffset + PaddedLength(directorySize_);
        for (const SourceItem& source : items) {
            DirectoryEntry entry = EntryOf(source);
            // Folders and empty files get no data position and take no room.
            if (!entry.isFolder && entry.Size() > 0) {
                entry.dataPosition = position;
                position += PaddedLength(entry.Size());
            }
            entry.AppendEncoded(directory.Pending());
            directory.Drain();
        }
        // Finish enciphers and writes whatever is still pending.
        directory.Finish();

        Bytes buffer(kWorkBufferSize);
        // Keyed once here; WriteFile only points it at each file's stream.
        MakeStreamCryptor(fileCryptor_, dataKey_, 0);
        SourcePaths paths(tree_);
        std::string narrowPath;
        for (size_t i = 0; i < items.size(); ++i) {
            const SourceItem& source = items[i];
            if (source.isFolder) continue;
            const std::u16string& path = paths.PathOf(source);
            // narrowPath lives outside the loop because progress_.itemName points into it.
            narrowPath = platform::Cp932FromUtf16(path).bytes;
            progress_.itemName = narrowPath.c_str();
            progress_.itemSize = PaddedLength(source.Size());
            progress_.itemDoneBytes = 0;
            notifier_.Progress(kNotifyItemStart, &progress_);
            // Empty files are never read; the driver is told they were skipped.
            if (source.Size() > 0) WriteFile(out, i, path, buffer);
            else driver_.NoteUnread(*prefetcher_, i, source, path);
        }
        // The prefetcher is released while the output is still open, before the final flush.
        prefetcher_.reset();
        out.Flush();
    });
}

void ContainerWriter::WriteFile(Output& out, size_t index, const std::u16string& path, Bytes& buffer)
{
    const SourceItem& source = tree_.Items()[index];
    const auto stored = [&](size_t length) {
        progress_.doneBytes += length;
        notifier_.ProgressThrottled(kNotifyJobBytes, &progress_);
        progress_.itemDoneBytes += length;
        notifier_.ProgressThrottled(kNotifyItemBytes, &progress_);
    };
    std::optional<WarningReason> note;
    // A file enciphered ahead is handed to the output whole. Its progress is then replayed in
    // buffer-sized steps, so the notes match those of the path below.
    if (std::optional<SourcePrefetcher::Prefetched> ahead = prefetcher_->Take(index)) {
        // Enciphered ahead on a worker; the notes still come a piece at a time.
        const size_t length = ahead->bytes.size();
        note = ahead->note;
        out.Hand(std::move(ahead->bytes));
        EncryptDriver::ReplayProgress(length, buffer.size(), stored);
    } else {
        UCryptor& cryptor = fileCryptor_;
        // The shared cryptor is pointed at this item's stream, by its id.
        SetStreamId(cryptor, source.id, kBlockLength);
        SourcePieceReader reader(
            *prefetcher_, index, path, source.Size(), buffer.size(), [&] { return out.Behind().TakeSpare(); },
            *workers_);
        qxv::crypto::CbcStream cipher(cryptor);
        StoreSourceStream(reader, cipher, buffer.size(), out, [&](size_t, size_t length) { stored(length); });
        reader.Close();
        note = reader.Note();
    }
    // The read note is recorded the same way on both paths.
    driver_.NoteRead(path, note);
}

}  // namespace QVTRLibV1
