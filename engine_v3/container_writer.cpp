#include "engine_v3/container_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <utility>

#include "container/engine_failures.h"
#include "container/parallel_deflater.h"
#include "engine_v3/container_reader.h"
#include "engine_v3/kept_password_key.h"
#include "engine_v3/key_slots.h"
#include "platform/file_system.h"
#include "platform/file_time.h"
#include "platform/text_encoding.h"
#include "platform/win32_error.h"

namespace qxv::engine_v3 {

using namespace qxv::container;
using crypto::SecretBytes;

namespace {

// Chunks sealed at once, shared out among the job's threads: 2 MiB.
constexpr size_t kChunksPerBatch = 32;
constexpr size_t kReadPiece = kChunksPerBatch * kChunkLength;

// A name the kernel gave us as bytes that are not UTF-8 reaches us with lone
// surrogates in it; the index holds UTF-8 only, and U+FFFD in its place would
// restore another name (or two names as one).
bool HasLoneSurrogate(std::u16string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
        else if (c >= 0xD800 && c <= 0xDFFF) return true;
    }
    return false;
}

Timestamp TimestampOf(platform::FileTime time)
{
    if (!time.IsKnown()) return {};
    const timespec t = platform::TimespecFromFileTime(time);
    return {static_cast<int64_t>(t.tv_sec), static_cast<uint32_t>(t.tv_nsec)};
}

std::array<uint8_t, kSaltLength> RandomSalt()
{
    std::array<uint8_t, kSaltLength> salt{};
    crypto::sodium::RandomBytes(salt);
    return salt;
}

}  // namespace

// One file's stream: bytes come in pieces of any size; each full chunk but
// the last is sealed once a byte after it is known to exist, so the last one
// carries the last-chunk flag. Chunks are sealed a batch at a time on the
// job's threads and written in order. Before the first of them, beforeFirst
// writes what goes ahead of the stream, given the stream's length when the
// whole stream is known by then. Its buffers are the writer's, kept from one
// file to the next: most files are small, and memory of a batch's size made
// and freed for each showed in the profile.
class ContainerWriter::StreamSealer {
public:
    using BeforeFirst = std::function<void(std::optional<uint64_t> streamLength)>;
    StreamSealer(const StreamId& id, KeyView key, BufferedOutput& out, ChunkWorkers& workers, SealerBuffers& buffers,
                 BeforeFirst beforeFirst)
        : id_(id),
          key_(key),
          out_(out),
          workers_(workers),
          pending_(buffers.pending),
          small_(buffers.sealed),
          beforeFirst_(std::move(beforeFirst))
    {
        pending_.clear();
        pending_.reserve(kReadPiece + kChunkLength);
    }

    void Put(std::span<const uint8_t> bytes)
    {
        while (!bytes.empty()) {
            const size_t room = kReadPiece + kChunkLength - pending_.size();
            const size_t taken = std::min(room, bytes.size());
            pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(taken));
            bytes = bytes.subspan(taken);
            // Everything but the last chunk's worth is surely not the end.
            if (pending_.size() > kReadPiece) SealFront(kReadPiece / kChunkLength, false);
        }
    }

    // Seals what is left, the last chunk flagged; returns the stream's length.
    uint64_t Finish()
    {
        const size_t chunks = pending_.empty() ? 1 : (pending_.size() + kChunkLength - 1) / kChunkLength;
        SealFront(chunks, true);
        return length_;
    }

private:
    void SealFront(size_t chunks, bool endsStream)
    {
        const size_t plainLength = endsStream ? pending_.size() : chunks * kChunkLength;
        const size_t sealedLength = plainLength + chunks * kTagLength;
        // Memory a written batch left, handed on whole: no copy into the
        // output's buffer. A small file's few bytes join that buffer instead,
        // from memory kept for them.
        const bool small = sealedLength < BufferedOutput::kBufferSize;
        Bytes sealed = small ? std::move(small_) : out_.Behind().TakeSpare();
        sealed.resize(sealedLength);
        workers_.ForEach(chunks, [&](size_t i) {
            const size_t start = i * kChunkLength;
            const size_t length = std::min(kChunkLength, plainLength - start);
            SealChunk(std::span(sealed).subspan(i * kSealedChunkLength, length + kTagLength),
                      std::span(pending_).subspan(start, length), id_, counter_ + i, endsStream && i + 1 == chunks,
                      key_);
        });
        if (beforeFirst_)
            std::exchange(beforeFirst_, nullptr)(endsStream ? std::optional(length_ + plainLength) : std::nullopt);
        if (small) {
            out_.Write(sealed);
            small_ = std::move(sealed);
        } else {
            out_.Hand(std::move(sealed));
        }
        counter_ += chunks;
        length_ += plainLength;
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(plainLength));
    }

    StreamId id_;
    KeyView key_;
    BufferedOutput& out_;
    ChunkWorkers& workers_;
    Bytes& pending_;
    Bytes& small_;
    BeforeFirst beforeFirst_;
    uint64_t counter_ = 0;
    uint64_t length_ = 0;
};

ContainerWriter::ContainerWriter(const NotifyTarget& target, ThrottleClock& clock, WriterOptions options)
    : notifier_(target, clock), options_(std::move(options)), driver_(notifier_)
{
}

ContainerWriter::~ContainerWriter() = default;

void ContainerWriter::AddInput(const std::u16string& path) { inputs_.push_back(path); }

void ContainerWriter::SetComment(const std::u16string& comment) { comment_ = platform::Utf8FromUtf16(comment); }

bool ContainerWriter::SetPasswordAndCipher(const EncryptionSettings<std::u16string>& settings)
{
    // The job's cost where it names one, the engine's otherwise.
    if (settings.kdfMemoryMiB != 0) options_.cost.memoryKiB = settings.kdfMemoryMiB * uint32_t{1024};
    if (settings.kdfPasses != 0) options_.cost.passes = settings.kdfPasses;
    if (settings.kdfMemoryMiB > kWriterMaximumCost.memoryKiB / 1024 || comment_.size() > kMaxCommentLength ||
        !IsWritableCost(options_.cost))
        return false;
    compressed_ = settings.compress;
    passwordKey_.reset();  // left, so the helper waiting for it is free before its workers go
    derivePasswordKey_ = nullptr;
    derivedPasswordKey_.reset();
    deflater_.reset();  // on the workers that go
    workers_ = std::make_unique<container::pipeline::Workers>(settings.threads);
    dataKey_ = options_.fixedDataKey ? options_.fixedDataKey->Clone() : SecretBytes(kKeyLength);
    if (!options_.fixedDataKey) crypto::sodium::RandomBytes(std::span(dataKey_.data(), dataKey_.size()));

    salt_ = RandomSalt();
    keyWraps_.clear();
    for (const SecretBytes& userKey : settings.userKeys)
        keyWraps_.push_back({WrapKind::kKey, KeyWrapKey(userKey.View(), salt_)});
    const bool hasPassword = !settings.password.empty();
    // A key file with a password makes one slot that needs both; alone, a slot of its own.
    twoFactorKeys_.clear();
    try {
        for (const std::string& path : settings.slotKeys.keyFiles) {
            SecretBytes fileKey = KeyFileWrapKey(path, salt_);
            if (hasPassword) twoFactorKeys_.push_back(std::move(fileKey));
            else keyWraps_.push_back({WrapKind::kKeyFile, std::move(fileKey)});
        }
    } catch (const KeyFileError& error) {
        ThrowKeyFileError(error);
    }
    for (const auto& recipient : settings.slotKeys.recipients) keyWraps_.push_back(RecipientWrap(recipient, salt_));
    for (const SecretBytes& key : settings.slotKeys.recoveryKeys)
        keyWraps_.push_back({WrapKind::kRecoveryKey, RecoveryWrapKey(key.View(), salt_)});
    wrapCount_ = keyWraps_.size() + (hasPassword ? std::max<size_t>(1, twoFactorKeys_.size()) : 0);
    if (wrapCount_ == 0 || wrapCount_ > kMaxWraps) throw UESFile::UESF_FORMAT;  // nothing, or too much, to open it with
    // Refused now, as making the header would refuse it, before anything is written.
    if (!IsWritableComment(comment_)) throw std::invalid_argument("comment");
    if (hasPassword) {
        const crypto::SecretString<char> typed = crypto::SecretString<char>::Take(
            platform::Utf8FromUtf16(std::u16string_view(settings.password.data(), settings.password.size())));
        std::optional<crypto::SecretString<char>> normal = PasswordBytesFor(kFormatVersion, typed.view());
        if (!normal) return false;
        derivePasswordKey_ = [utf8 = std::move(*normal), salt = salt_, cost = options_.cost] {
            return DerivePasswordWrapKey(std::span(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size()), salt,
                                         cost);
        };
        if (workers_->Count() >= 2) {
            passwordKey_ = std::make_shared<container::pipeline::Abandonable<SecretBytes>>(
                std::exchange(derivePasswordKey_, nullptr));
            workers_->Post([key = passwordKey_] { key->AwaitEnd(); });
        }
    }
    return true;
}

size_t ContainerWriter::FinalHeaderLength() const
{
    // Lengths depend on the kinds alone: the password's wrap stands in before its key is derived.
    std::vector<NewWrap> wraps;
    const WrapKind passwordKind = twoFactorKeys_.empty() ? WrapKind::kPassword : WrapKind::kPasswordAndKeyFile;
    for (size_t i = keyWraps_.size(); i < wrapCount_; ++i) wraps.push_back({passwordKind, SecretBytes()});
    for (const NewWrap& wrap : keyWraps_) wraps.push_back({wrap.kind, SecretBytes(), wrap.publicPart});
    return HeaderLengthOf(comment_, wraps);
}

Header ContainerWriter::MakeFinalHeader(std::optional<SecretBytes> passwordKey)
{
    std::vector<NewWrap> wraps;
    if (passwordKey_) passwordKey = TakePasswordKey();
    if (passwordKey && twoFactorKeys_.empty()) wraps.push_back({WrapKind::kPassword, std::move(*passwordKey)});
    if (passwordKey)
        for (const SecretBytes& fileKey : twoFactorKeys_)
            wraps.push_back(
                {WrapKind::kPasswordAndKeyFile, PasswordAndKeyFileWrapKey(passwordKey->View(), fileKey.View(), salt_)});
    for (const NewWrap& wrap : keyWraps_) wraps.push_back({wrap.kind, wrap.wrapKey.Clone(), wrap.publicPart});
    return MakeHeader(options_.cost, salt_, comment_, wraps, dataKey_.View());
}

SecretBytes ContainerWriter::DerivePasswordKeyNow()
{
    passwordKey_ =
        std::make_shared<container::pipeline::Abandonable<SecretBytes>>(std::exchange(derivePasswordKey_, nullptr));
    return TakePasswordKey();
}

SecretBytes ContainerWriter::TakePasswordKey()
{
    // Nothing else tells the job of a cancel while it waits: the byte count, as it stands, asks.
    SecretBytes key = passwordKey_->Take([&] { notifier_.Progress(kNotifyJobBytes, &progress_); });
    passwordKey_.reset();
    return key;
}

void ContainerWriter::SetContainerPath(const std::u16string& path)
{
    if (!platform::GetFullPathName(path, containerPath_)) MFCEx::ThrowLastOsError(path);
    progress_.containerPath = containerPath_.c_str();
}

void ContainerWriter::Prepare()
{
    // Where the job's own thread waits for the password's key, it does so
    // before listing: Argon2id's memory is given back before the tree grows,
    // so the two never add up, and the job takes as long either way.
    if (derivePasswordKey_) derivedPasswordKey_ = DerivePasswordKeyNow();
    // Only Linux copies read this format, and they take each name as one path part.
    tree_ = driver_.ListSources(inputs_, containerPath_, *workers_);

    const auto& sources = tree_.Items();
    numberOfItem_.assign(sources.size(), 0);
    if (sources.size() >= std::numeric_limits<uint32_t>::max()) throw std::length_error("too many entries");
    // Names in one folder of the disk differ already: only the inputs can share one.
    std::set<std::string> topLevelNames;
    uint32_t entries = 0;
    uint64_t totalBytes = 0;
    indexBytes_ = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
        const SourceItem& source = sources[i];
        // A name that is not UTF-8 has no place in the index, and U+FFFD in its
        // place would restore another name: left out, with what it holds.
        if (source.parentId != 0 && numberOfItem_[static_cast<size_t>(source.parentId - 1)] == 0) continue;
        const std::u16string name16 = tree_.NameOf(source);
        if (HasLoneSurrogate(name16)) {
            driver_.NoteLeftOut(tree_.PathOf(source), WarningReason::kNameNotUtf8);
            continue;
        }
        // A reader refuses a name twice in one folder (two inputs of the same
        // name): refused here, before a container no one can open.
        const std::string name = platform::Utf8FromUtf16(name16);
        if (name.size() > kMaxNameLength)
            MFCEx::ThrowOsError(static_cast<int32_t>(platform::kErrorFilenameExceedsRange), tree_.PathOf(source));
        if (source.parentId == 0 && !topLevelNames.insert(name).second)
            MFCEx::ThrowOsError(static_cast<int32_t>(platform::kErrorAlreadyExists), tree_.PathOf(source));
        if (!source.isFolder) totalBytes += source.Size();
        indexBytes_ += IndexEncoder::EntryLength(source.isFolder, name.size());
        numberOfItem_[i] = ++entries;
    }
    progress_.totalBytes = totalBytes;
}

IndexEntry ContainerWriter::EntryOf(const SourceItem& source) const
{
    IndexEntry entry;
    entry.folder = source.isFolder;
    entry.parent = source.parentId == 0 ? 0 : numberOfItem_[static_cast<size_t>(source.parentId - 1)];
    entry.name = platform::Utf8FromUtf16(tree_.NameOf(source));
    entry.mode = source.PermissionBits();  // as listed, of a link's target
    const platform::FileAttributeData data = tree_.DataOf(source);
    entry.creation = TimestampOf(data.creationTime);
    entry.lastAccess = TimestampOf(data.lastAccessTime);
    entry.lastWrite = TimestampOf(data.lastWriteTime);
    entry.size = source.isFolder ? 0 : source.Size();
    entry.compression = compressed_ ? Compression::kDeflate : Compression::kStored;
    return entry;
}

void ContainerWriter::SendItemProgress(int32_t code, const std::u16string* path)
{
    progress_.itemName = path ? path->c_str() : nullptr;
    if (code == kNotifyJobBytes) notifier_.ProgressThrottled(code, &progress_);
    else notifier_.Progress(code, &progress_);
}

void ContainerWriter::Write()
{
    if (wrapCount_ == 0) throw UESFile::UESF_FORMAT;
    progress_.doneBytes = 0;
    deferredRecords_.clear();
    SendItemProgress(kNotifyEncryptStart, nullptr);
    std::optional<SecretBytes> passwordKey = std::exchange(derivedPasswordKey_, std::nullopt);
    if (derivePasswordKey_) passwordKey = DerivePasswordKeyNow();
    driver_.CreateOutput(containerPath_);
    // Read ahead by the tree's numbers; those left out are never taken.
    const auto& items = tree_.Items();
    // Stored files are sealed whole as they are read ahead, on the threads
    // that read them: most of a tree of small files is its files' own work.
    sealsAhead_ = !compressed_;
    prefetcher_ = std::make_unique<SourcePrefetcher>(
        *workers_, tree_,
        [this](size_t index) {
            const SourceItem& item = tree_.Items()[index];
            return SourcePrefetcher::Listed{numberOfItem_[index] != 0 ? item.Size() : 0, item.throughLink};
        },
        sealsAhead_ ? SealingAhead() : SourcePrefetcher::Options{});
    ChunkWorkers workers(*workers_);
    // One for the job: its workers' compressors serve every file.
    deflater_.reset();
    if (compressed_) deflater_.emplace(kReadPiece, *workers_);
    driver_.WriteAndCommit(*workers_, progress_, [&](BufferedOutput& out) {
        // The header's place; it is written last, once the password's key is derived.
        const size_t headerLength = FinalHeaderLength();
        out.Write(Bytes(headerLength));
        uint64_t offset = headerLength;
        IndexEncoder index;
        index.Reserve(indexBytes_);
        SourcePaths paths(tree_);
        for (size_t i = 0; i < items.size(); ++i) {
            if (numberOfItem_[i] == 0) continue;
            const SourceItem& source = items[i];
            const std::u16string& path = paths.PathOf(source);
            progress_.itemSize = source.isFolder ? 0 : source.Size();
            progress_.itemDoneBytes = 0;
            SendItemProgress(kNotifyItemStart, &path);
            std::optional<SourcePrefetcher::Prefetched> ahead;
            if (sealsAhead_ && progress_.itemSize > 0) ahead = prefetcher_->Take(i);
            if (ahead) {
                offset = WriteSealedAhead(*ahead, path, offset, out, index);
            } else {
                IndexEntry entry = EntryOf(source);
                // Each entry's record goes ahead of its data, a folder's on its own.
                offset += RecordLength(entry);
                if (entry.folder) {
                    WriteRecord(out, entry, numberOfItem_[i]);
                } else {
                    entry.dataOffset = offset;
                    WriteFile(source, path, entry, i, out, workers);
                    offset += SealedLength(entry.streamLength);
                }
                index.Add(entry);
            }
            SendItemProgress(kNotifyItemBytes, &path);
        }
        prefetcher_.reset();
        deflater_.reset();
        const Header header = MakeFinalHeader(std::move(passwordKey));
        // Handed on whole, not copied: a broad tree's index is the most memory its job holds.
        Bytes sealed = std::move(index).Seal(header, dataKey_.View());
        const uint64_t sealedLength = sealed.size();
        out.Hand(std::move(sealed));
        out.Write(SealTrailer({offset, sealedLength}, header, dataKey_.View()));
        for (const auto& [entry, number] : deferredRecords_) {
            out.Seek(entry.dataOffset - RecordLength(entry));
            WriteRecord(out, entry, number);
        }
        out.Seek(0);
        out.Write(header.bytes);
        out.Flush();
    });
}

void ContainerWriter::WriteFile(const SourceItem& source, const std::u16string& path, IndexEntry& entry, uint64_t index,
                                BufferedOutput& out, ChunkWorkers& workers)
{
    const uint64_t number = numberOfItem_[index];
    // An empty file stores an empty stream, compressed or not.
    if (entry.size == 0) entry.compression = Compression::kStored;
    // The record needs the stream's length: a stored file's is its size; a
    // compressed one known whole before its first chunk goes out is written
    // at once, and a longer one gets its record's place now and the record
    // once the container's end is written.
    bool deferred = false;
    const auto writeRecord = [&](std::optional<uint64_t> streamLength) {
        if (!streamLength && entry.compression == Compression::kDeflate) {
            deferred = true;
            out.Write(Bytes(RecordLength(entry)));
            return;
        }
        // Finish gives the same length once the stream is sealed.
        entry.streamLength = streamLength.value_or(entry.size);
        WriteRecord(out, entry, number);
    };
    const auto counted = [&](size_t got) {
        progress_.doneBytes += got;
        progress_.itemDoneBytes += got;
        SendItemProgress(kNotifyJobBytes, &path);
    };
    nonces_.Fill(entry.prefix);
    StreamSealer sealer(StreamOf(entry, number), dataKey_.View(), out, workers, sealerBuffers_, writeRecord);
    if (entry.size == 0) {
        driver_.NoteUnread(*prefetcher_, static_cast<size_t>(index), source, path);
    } else {
        SourceReader reader(*prefetcher_, index, path, entry.size);
        // Grown once to the largest piece, never made again for each file.
        Bytes& piece = sealerBuffers_.piece;
        piece.resize(std::max(piece.size(), static_cast<size_t>(std::min<uint64_t>(kReadPiece, entry.size))));
        while (reader.Remaining() > 0) {
            const auto got = static_cast<uint32_t>(std::min<uint64_t>(reader.Remaining(), piece.size()));
            reader.ReadPiece(piece.data(), got);
            const std::span<const uint8_t> bytes(piece.data(), got);
            if (deflater_) {
                deflater_->Put(bytes, reader.Remaining() == 0,
                               [&](std::span<uint8_t> room, size_t length) { sealer.Put(room.first(length)); });
            } else {
                sealer.Put(bytes);
            }
            counted(got);
        }
        reader.Close();
        driver_.NoteRead(path, reader.Note());
    }
    entry.streamLength = sealer.Finish();
    if (deferred) deferredRecords_.emplace_back(entry, number);
}

uint64_t ContainerWriter::WriteSealedAhead(SourcePrefetcher::Prefetched& ahead, const std::u16string& path,
                                           uint64_t offset, BufferedOutput& out, IndexEncoder& index)
{
    // As SealingAhead lays it out: the stream, its record, the record's plain bytes.
    Bytes& sealed = ahead.bytes;
    const uint64_t size = progress_.itemSize;
    const auto streamLength = static_cast<size_t>(SealedLength(size));
    if (sealed.size() < streamLength + kRecordOverhead)
        throw std::logic_error("a stream sealed ahead of another length");
    const size_t plainLength = RecordPlainLength(std::span(sealed).subspan(streamLength).first<2>());
    const size_t recordLength = kRecordOverhead + plainLength;
    if (sealed.size() != streamLength + recordLength + plainLength)
        throw std::logic_error("a stream sealed ahead of another length");
    offset += recordLength;
    index.AddFile(std::span(sealed).subspan(streamLength + recordLength), offset);
    out.Write(sealed.data() + streamLength, recordLength);
    sealed.resize(streamLength);
    out.Hand(std::move(sealed));
    progress_.doneBytes += size;
    progress_.itemDoneBytes += size;
    SendItemProgress(kNotifyJobBytes, &path);
    driver_.NoteRead(path, ahead.note);
    return offset + streamLength;
}

SourcePrefetcher::Options ContainerWriter::SealingAhead() const
{
    SourcePrefetcher::Options options;
    // The tags, then the file's record and its plain bytes (room for a name
    // of up to 64 bytes; a longer one grows the content).
    options.transformGrowth = static_cast<size_t>(ChunkCount(options.maxFileSize)) * kTagLength + kRecordOverhead +
                              2 * (kMaxRecordPlainLength - kMaxNameLength + 64);
    // A stored file's record holds nothing the reader does not know: it is
    // sealed here too, and its plain bytes are the index's entry but the
    // offset, so the job's thread only hands the bytes on.
    options.transformOfEachReader = [this] {
        return
            [this, nonces = std::make_shared<crypto::RandomPool>()](std::span<const PrefetchOptions::Content> batch) {
                for (const PrefetchOptions::Content& content : batch) {
                    Bytes& bytes = *content.bytes;
                    const uint64_t number = numberOfItem_[content.index];
                    IndexEntry entry = EntryOf(tree_.Items()[content.index]);
                    nonces->Fill(entry.prefix);
                    entry.streamLength = entry.size;
                    const StreamId id = StreamOf(entry, number);
                    const size_t plainLength = bytes.size();
                    if (plainLength != entry.size) throw std::logic_error("a file read ahead of another size");
                    const auto chunks = static_cast<size_t>(ChunkCount(plainLength));
                    bytes.resize(static_cast<size_t>(SealedLength(plainLength)));  // within the room kept
                    // Last chunk first: each moves up by the tags before it, over
                    // bytes already sealed or moved, and is sealed where it lands.
                    for (size_t i = chunks; i-- > 0;) {
                        const size_t length = ChunkPlainLength(plainLength, i);
                        uint8_t* const at = bytes.data() + i * kSealedChunkLength;
                        if (i > 0) std::memmove(at, bytes.data() + i * kChunkLength, length);
                        SealChunk(std::span(at, length + kTagLength), std::span<const uint8_t>(at, length), id, i,
                                  i + 1 == chunks, dataKey_.View());
                    }
                    const size_t streamLength = bytes.size();
                    const auto recordLength = static_cast<size_t>(RecordLength(entry));
                    std::array<uint8_t, kNonceLength> nonce;
                    nonces->Fill(nonce);
                    bytes.resize(streamLength + 2 * recordLength - kRecordOverhead);
                    SealRecordInto(std::span(bytes).subspan(streamLength, recordLength), entry, number, dataKey_.View(),
                                   nonce, std::span(bytes).subspan(streamLength + recordLength));
                }
            };
    };
    return options;
}

void ContainerWriter::WriteRecord(BufferedOutput& out, const IndexEntry& entry, uint64_t number)
{
    std::array<uint8_t, kRecordOverhead + kMaxRecordPlainLength> room;
    std::array<uint8_t, kNonceLength> nonce;
    nonces_.Fill(nonce);
    const auto length = static_cast<size_t>(RecordLength(entry));
    SealRecordInto(std::span(room).first(length), entry, number, dataKey_.View(), nonce);
    out.Write(room.data(), length);
}

void ContainerWriter::SendEnd(bool success) noexcept { driver_.SendEnd(success, containerPath_.c_str()); }

}  // namespace qxv::engine_v3
