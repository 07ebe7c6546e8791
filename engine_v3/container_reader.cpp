#include "engine_v3/container_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include "container/engine_failures.h"
#include "container/inflater.h"
#include "crypto/key_wrap.h"
#include "engine_v3/kept_password_key.h"
#include "engine_v3/key_slots.h"
#include "jobservice/job_status.h"
#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "platform/file_time.h"
#include "platform/paths.h"
#include "platform/text_encoding.h"
#include "platform/win32_error.h"

namespace qxv::engine_v3 {

using namespace qxv::container;
using crypto::SecretBytes;

namespace {

// 1 MiB opened at once on the job's threads: a batch as stored and as opened
// stays in a core's cache, and many 5 MiB files read 3% faster than with 2 MiB.
constexpr size_t kChunksPerBatch = 16;
// At most as much as the writes behind may hold: 4 MiB.
constexpr size_t kMostChunksAhead = 4 * kChunksPerBatch;

platform::FileTime FileTimeOf(const Timestamp& time)
{
    timespec t{};
    t.tv_sec = static_cast<time_t>(time.seconds);
    t.tv_nsec = static_cast<long>(time.nanoseconds);
    return platform::FileTimeFromTimespec(t);
}

// Only UTF-8 names are let through.
std::u16string WideName(const IndexEntry& entry) { return *platform::Utf16FromUtf8(entry.name); }

template <typename Action>
auto Reading(Action action)
{
    try {
        return action();
    } catch (const FormatError& error) {
        ThrowProblem(error.problem);
    }
}

// The header from the file's start, read with read(offset, bytes), which
// fills fewer bytes only where the file ends.
Header ReadHeader(const RecordWalker::Read& read)
{
    Bytes start(kHeaderFixedLength);
    start.resize(read(0, start));
    // The length is bounded by HeaderLength before anything of that size is made.
    const size_t length = Reading([&] { return HeaderLength(start); });
    Bytes bytes(length);
    if (read(0, bytes) != length) ThrowProblem(Problem::kDamaged);
    return Reading([&] { return DecodeHeader(bytes); });
}

}  // namespace

void ThrowProblem(Problem problem)
{
    switch (problem) {
    case Problem::kNewerVersion: throw jobservice::LibraryRefusal{jobservice::kCodeNewerVersion};
    case Problem::kKdfCostTooHigh: throw jobservice::LibraryRefusal{jobservice::kCodeCostTooHigh};
    case Problem::kKdfCostTooLow: throw jobservice::LibraryRefusal{jobservice::kCodeCostTooLow};
    case Problem::kAuthenticationFailed: throw jobservice::LibraryRefusal{jobservice::kCodeAltered};
    case Problem::kNoKeyOpens: throw jobservice::LibraryRefusal{jobservice::kCodeWrongPassword};
    case Problem::kNotThisFormat:
    case Problem::kDamaged: break;
    }
    throw UESFile::UESF_FORMAT;
}

void ThrowKeyFileError(const KeyFileError& error)
{
    const auto cause = error.reason == KeyFileError::Reason::kMissing    ? MFCEx::CFileExceptionW::fileNotFound
                       : error.reason == KeyFileError::Reason::kTooShort ? MFCEx::CFileExceptionW::endOfFile
                                                                         : MFCEx::CFileExceptionW::invalidFile;
    throw MFCEx::CFileExceptionW(cause, error.osError, platform::Utf16FromFileNameBytes(error.path));
}

Header ReadContainerHeader(MFCEx::CFileW& file, uint64_t fileLength)
{
    return ReadHeader([&](uint64_t offset, std::span<uint8_t> bytes) -> size_t {
        if (offset >= fileLength) return 0;
        const auto length = static_cast<size_t>(std::min<uint64_t>(bytes.size(), fileLength - offset));
        file.ReadExactlyAt(offset, bytes.data(), length);
        return length;
    });
}

HeaderMatch ProbeHeader(MFCEx::CFileW& file)
{
    // The magic makes it this format's, even cut short: its reader reports the rest.
    const uint64_t length = file.GetLength();
    if (length < kMagic.size()) return HeaderMatch::kNotAContainer;
    Bytes start(static_cast<size_t>(std::min<uint64_t>(length, kMagic.size() + 1)));
    file.ReadExactlyAt(0, start.data(), start.size());
    if (!IsThirdFormatHeader(start)) return HeaderMatch::kNotAContainer;
    const bool known = start.size() == kMagic.size() || start.back() == kFirstVersion || start.back() == kSlotVersion;
    return known ? HeaderMatch::kThisFormat : HeaderMatch::kNewerVersion;
}

// A sink's spare pieces, the first taken at once to learn their length.
class SparePieces {
public:
    explicit SparePieces(ByteSink& sink) : sink_(sink), first_(sink.SparePiece()), length_(first_.size()) {}
    size_t Length() const { return length_; }
    Bytes Take()
    {
        Bytes piece = first_.empty() ? sink_.SparePiece() : std::move(first_);
        first_.clear();
        return piece;
    }

private:
    ByteSink& sink_;
    Bytes first_;
    size_t length_;
};

FileAttributeRecord IncomingRecord(const IndexEntry& entry)
{
    FileAttributeRecord record;
    record.attributes = entry.folder ? platform::kFileAttributeDirectory : platform::kFileAttributeArchive;
    if ((entry.mode & 0200) == 0) record.attributes |= platform::kFileAttributeReadOnly;
    if (entry.name.starts_with('.')) record.attributes |= platform::kFileAttributeHidden;
    if (record.attributes == 0) record.attributes = platform::kFileAttributeNormal;
    // Only a creation time may be unknown (0/0); the others' 0/0 is the first instant of 1970.
    const bool creationKnown = entry.creation != Timestamp{};
    record.creationTime = creationKnown ? FileTimeOf(entry.creation) : platform::FileTime{};
    record.lastAccessTime = FileTimeOf(entry.lastAccess);
    record.lastWriteTime = FileTimeOf(entry.lastWrite);
    record.sizeHigh = static_cast<uint32_t>(entry.size >> 32);
    record.sizeLow = static_cast<uint32_t>(entry.size);
    return record;
}

ContainerReader::ContainerReader(DecryptionJob<std::u16string> job, ThrottleClock& clock)
    : RestoringReader(std::move(job), clock, FolderRule::kAskedAndTimed),
      workers_(jobWorkers_),
      // The job's thread opens chunks too while it waits for one.
      chunksAhead_(jobWorkers_, {.atOnce = jobWorkers_.Count() + 1},
                   [this](ChunkInPlace& chunk, uint64_t) { return OpenInPlace(chunk); })
{
}

ContainerReader::~ContainerReader() = default;

void ContainerReader::OpenContainer()
{
    if (FromInput()) {
        // Its own descriptor: closing the container leaves standard input open.
        const int input = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        if (input < 0)
            MFCEx::ThrowOsError(static_cast<int32_t>(platform::Win32ErrorFromErrno(errno)), job_.containerPath);
        file_.Attach(platform::FileHandle(input, platform::FileAccess::Read), job_.containerPath);
        window_.ReadForwardOnly();
        return;
    }
    MFCEx::CFileExceptionW error;
    if (!file_.Open(job_.containerPath, MFCEx::CFileW::modeRead | MFCEx::CFileW::shareDenyWrite, &error)) throw error;
    if (!file_.IsRegularFile()) ThrowProblem(Problem::kNotThisFormat);
    fileLength_ = file_.GetLength();
}

void ContainerReader::ReadRecords()
{
    if (!FromInput()) {
        header_ = ReadContainerHeader(file_, fileLength_);
        return;
    }
    const RecordWalker::Read read = [&](uint64_t offset, std::span<uint8_t> bytes) {
        return window_.ReadAt(offset, bytes);
    };
    // No other format can be read from a pipe: anything else is no container here.
    Bytes magic(kMagic.size());
    if (read(0, magic) != magic.size() || !IsThirdFormatHeader(magic))
        throw jobservice::LibraryRefusal{jobservice::kCodeNotContainer};
    header_ = ReadHeader(read);
}

bool ContainerReader::CheckKeyRecord() { return header_ && !header_->wraps.empty(); }

bool ContainerReader::UnlockDataKey()
{
    ContainerKeys keys;
    if (!job_.password.empty())
        keys.passwordUtf8 = platform::Utf8FromUtf16(std::u16string_view(job_.password.data(), job_.password.size()));
    // The key the password check before the job derived, when there was one.
    // Nothing else tells the job of a cancel while it derives: an entry's byte count, none yet, asks.
    keys.passwordWrapKey = [this](std::span<const uint8_t> password, const Header& header) {
        return PasswordWrapKeyFor(password, header, [&] { notifier_.Progress(kNotifyEntryBytes, &progress_); });
    };
    for (const SecretBytes& userKey : job_.userKeys) keys.userKeys.push_back(userKey.Clone());
    if (job_.userKeyDecryption) keys.userKeys.push_back(crypto::MachineUserKey());
    keys.keyFiles = job_.slotKeys.keyFiles;
    for (const SecretBytes& identity : job_.slotKeys.identities) keys.identities.push_back(identity.Clone());
    for (const SecretBytes& recovery : job_.slotKeys.recoveryKeys) keys.recoveryKeys.push_back(recovery.Clone());
    std::optional<Unlocked> unlocked;
    try {
        unlocked = Reading([&] { return UnlockWith(*header_, keys); });
    } catch (const RefusedEphemeralKey&) {
        throw jobservice::LibraryRefusal{jobservice::kCodeRefusedPublicKey};
    } catch (const KeyFileError& error) {
        ThrowKeyFileError(error);
    }
    if (keys.passwordUtf8) crypto::SecureWipe(keys.passwordUtf8->data(), keys.passwordUtf8->size());
    // Keys beyond a password were checked by no one before the job, nor was
    // anything on standard input: their refusal is the job's to tell.
    if (!unlocked && (!job_.slotKeys.Empty() || FromInput())) ThrowProblem(Problem::kNoKeyOpens);
    if (!unlocked) return false;
    dataKey_ = std::move(unlocked->dataKey);
    return true;
}

void ContainerReader::CreateExtractor()
{
    const Header& header = *header_;
    if (FromInput()) {
        // Read once from the front, only records say where each file starts and ends.
        if (!HasEntryRecords(header.version)) throw jobservice::LibraryRefusal{jobservice::kCodeNeedsAFile};
        walker_.emplace(header, dataKey_.View());
        return;
    }
    if (job_.salvage) {
        // A salvage reads no index; only a header whose streams follow records can be walked.
        if (!HasEntryRecords(header.version)) throw jobservice::LibraryRefusal{jobservice::kCodeNoEntryRecords};
        return;
    }
    // The index, the only map of the files, comes last: a container cut short
    // (or with bytes after its end) has none, and nothing can be restored.
    if (fileLength_ < header.Length() + kTrailerLength) throw jobservice::LibraryRefusal{jobservice::kCodeEndMissing};
    Bytes trailer(kTrailerLength);
    file_.ReadExactlyAt(fileLength_ - kTrailerLength, trailer.data(), trailer.size());
    if (!std::ranges::equal(std::span(trailer).last(kEndMagic.size()), kEndMagic))
        throw jobservice::LibraryRefusal{jobservice::kCodeEndMissing};
    index_ = Reading([&] { return OpenTrailer(trailer, header, dataKey_.View(), fileLength_); });
    // The trailer placed the block inside the file; its size is bounded before it is read.
    if (index_.length < kIndexOverhead || index_.length - kIndexOverhead > kMaxIndexLength)
        ThrowProblem(Problem::kDamaged);
}

uint64_t ContainerReader::ParseEntryList()
{
    if (FromInput()) return 0;  // each entry arrives with its data
    const Header& header = *header_;
    if (job_.salvage) {
        walk_ = WalkRecords(header, dataKey_.View(), fileLength_, [&](uint64_t offset, std::span<uint8_t> bytes) {
            file_.ReadExactlyAt(offset, bytes.data(), bytes.size());
        });
        table_ = std::move(walk_->entries);
    } else {
        Bytes block(index_.length);
        file_.ReadExactlyAt(index_.offset, block.data(), block.size());
        table_ = Reading(
            [&] { return OpenIndexTable(std::move(block), header, dataKey_.View(), header.Length(), index_.offset); });
    }
    // The table placed every record and stream back to back from the header on.
    const bool records = !walk_ && HasEntryRecords(header.version);
    recordOffsets_.clear();
    if (records) recordOffsets_.reserve(table_.Size());
    uint64_t total = 0;
    uint64_t at = header.Length();
    IndexEntry entry;
    for (size_t i = 0; i < table_.Size(); ++i) {
        table_.Read(i, entry);
        if (records) recordOffsets_.push_back(at);
        at += RecordLength(entry) + (entry.folder ? 0 : SealedLength(entry.streamLength));
        total += entry.size;
    }
    return total;
}

bool ContainerReader::Arrived(size_t index)
{
    if (index < table_.Size()) return true;
    if (inputOver_) return false;
    const uint64_t at = walker_->At();
    // The input ended inside the stream before, whether it was read or passed over.
    if (!window_.Reaches(at)) return InputEnds(UnrestoredReason::kWalkStoppedAtCut, window_.Taken());
    const std::optional<IndexEntry> entry =
        walker_->Next([&](uint64_t offset, std::span<uint8_t> bytes) { return window_.ReadAt(offset, bytes); }, table_);
    if (!entry) {
        JudgeEndOfEntries(at);
        return false;
    }
    progress_.totalBytes += entry->size;  // the job's size grows as its entries come
    return true;
}

void ContainerReader::JudgeEndOfEntries(uint64_t at)
{
    inputOver_ = true;
    const Header& header = *header_;
    // The index lists exactly the entries read, so its length is known before any byte of it.
    const uint64_t indexLength = kIndexOverhead + 4 + table_.EntryBytes();
    if (indexLength - kIndexOverhead > kMaxIndexLength) {
        InputEnds(UnrestoredReason::kEndUnproven, at);
        return;
    }
    const RecordWalker::Read read = [&](uint64_t offset, std::span<uint8_t> bytes) {
        return window_.ReadAt(offset, bytes);
    };
    std::array<uint8_t, 1> first;
    if (read(at, first) == 0) {
        InputEnds(UnrestoredReason::kWalkReachedEnd, at);
        return;
    }
    bool sound = false;
    try {
        // The index is compared with the entries as it comes: it is never held beside them.
        if (IndexBlockHolds(table_, header, dataKey_.View(), read, at)) {
            // One byte more than the trailer: nothing may follow it.
            const uint64_t trailerAt = at + indexLength;
            Bytes trailer(kTrailerLength + 1);
            if (read(trailerAt, trailer) == kTrailerLength) {
                trailer.pop_back();
                sound = OpenTrailer(trailer, header, dataKey_.View(), trailerAt + kTrailerLength).offset == at;
            }
        }
    } catch (const FormatError&) {
    }
    if (!sound) InputEnds(UnrestoredReason::kEndUnproven, at);
}

bool ContainerReader::InputEnds(UnrestoredReason reason, uint64_t offset)
{
    inputOver_ = true;
    inputEnd_ = UnrestoredEntry{job_.containerPath, reason, offset};
    return false;
}

void ContainerReader::CheckRecord(size_t index, const IndexEntry& entry)
{
    if (recordOffsets_.empty()) return;  // none in this version, or a salvage, which opened each already
    // The index bounded its name, so the record fits.
    std::array<uint8_t, kRecordOverhead + kMaxRecordPlainLength> room;
    const std::span<uint8_t> record = std::span(room).first(static_cast<size_t>(RecordLength(entry)));
    window_.ReadExactlyAt(recordOffsets_[index], record);
    bool matches = false;
    try {
        matches = RecordMatches(entry, OpenRecord(record, index + 1, dataKey_.View()));
    } catch (const FormatError&) {
    }
    if (matches) return;
    if (entry.folder) ThrowProblem(Problem::kAuthenticationFailed);
    throw UESFile::UESF_FORMAT;
}

void ContainerReader::CheckFolderRecords()
{
    IndexEntry entry;
    for (size_t i = 0; i < table_.Size(); ++i) {
        if (!table_.IsFolder(i)) continue;
        table_.Read(i, entry);
        CheckRecord(i, entry);
    }
}

UnrestoredEntries ContainerReader::Unrestored() const
{
    UnrestoredEntries unrestored = restore_.Unrestored().Entries();
    // Where a salvage's walk stopped, and why: what lay after it is not restored.
    if (walk_) {
        const UnrestoredReason reason = walk_->end == RecordWalk::End::kNoRecord ? UnrestoredReason::kWalkStopped
                                        : walk_->end == RecordWalk::End::kStreamCut
                                            ? UnrestoredReason::kWalkStoppedAtCut
                                            : UnrestoredReason::kWalkReachedEnd;
        unrestored.push_back({job_.containerPath, reason,
                              reason == UnrestoredReason::kWalkStoppedAtCut ? fileLength_ : walk_->endOffset});
    }
    if (inputEnd_) unrestored.push_back(*inputEnd_);
    return unrestored;
}

void ContainerReader::ExtractAll()
{
    // An entry's number is its place in the index, from 1. The entry the
    // driver viewed last is the one whose bytes it asks for next: decoded once.
    struct Adapter {
        ContainerReader& reader;
        size_t viewed = SIZE_MAX;
        IndexEntry entry;
        bool Has(size_t index) { return reader.FromInput() ? reader.Arrived(index) : index < reader.table_.Size(); }
        RestoreEntry<std::u16string> View(size_t index)
        {
            reader.table_.Read(index, entry);
            viewed = index;
            return {index + 1,       entry.parent,          entry.folder, entry.size,
                    WideName(entry), IncomingRecord(entry), entry.mode};
        }
        void RestoreBytes(size_t index, ByteSink& sink)
        {
            if (viewed != index) View(index);
            reader.RestoreBytes(index, entry, sink);
        }
    } adapter{*this, SIZE_MAX, {}};
    if (FromInput()) {
        restore_.RestoreArriving(adapter, file_);
        // Whole files only: without a sound end nothing proves that no entry followed.
        if (inputEnd_) throw UESFile::UESF_FORMAT;
        return;
    }
    CheckFolderRecords();
    restore_.RestoreAll(adapter, file_);
    // A salvage never proves the container whole: at best it restored all a walk could find.
    if (walk_) throw UESFile::UESF_FORMAT;
}

void ContainerReader::OpenChunks(size_t index, const IndexEntry& entry, uint64_t first, size_t count,
                                 const ChunkPlace& place)
{
    const StreamId id = StreamOf(entry, index + 1);
    const uint64_t chunks = ChunkCount(entry.streamLength);
    sealed_.resize(count * kSealedChunkLength);
    // Read once from front to end, the batch lies in one piece, as stored.
    const bool readFirst = window_.ForwardOnly();
    if (readFirst) {
        const uint64_t lastChunk = first + count - 1;
        const size_t length =
            (count - 1) * kSealedChunkLength + ChunkPlainLength(entry.streamLength, lastChunk) + kTagLength;
        window_.ReadExactlyAt(entry.dataOffset + first * kSealedChunkLength, std::span(sealed_).first(length));
    }
    std::array<std::exception_ptr, kChunksPerBatch> unread;
    if (count > unread.size()) throw std::logic_error("a batch of chunks too large");
    std::atomic<bool> altered{false};
    // Each chunk read where it is opened: the copy out of the page cache is
    // shared out too, and no thread waits for a whole batch to be read.
    workers_.ForEach(count, [&](size_t i) {
        const uint64_t counter = first + i;
        const size_t length = ChunkPlainLength(entry.streamLength, counter);
        const std::span<uint8_t> sealed = std::span(sealed_).subspan(i * kSealedChunkLength, length + kTagLength);
        const uint64_t offset = entry.dataOffset + counter * kSealedChunkLength;
        try {
            // A stream of one chunk (a small file) is read on the job's thread,
            // through the window: many small files cost one system call.
            if (!readFirst && count == 1) window_.ReadExactlyAt(offset, sealed);
            else if (!readFirst) file_.ReadExactlyAt(offset, sealed.data(), sealed.size());
        } catch (...) {
            unread[i] = std::current_exception();
            return;
        }
        if (!engine_v3::OpenChunk(place(i, length), sealed, id, counter, counter + 1 == chunks, dataKey_.View()))
            altered = true;
    });
    for (const std::exception_ptr& failure : unread)
        if (failure) std::rethrow_exception(failure);
    // Each file is sealed on its own, so a chunk that fails damages only its
    // file: the restore leaves it out, lists it and goes on with the others.
    if (altered) throw UESFile::UESF_FORMAT;
}

void ContainerReader::OpenStream(size_t index, const IndexEntry& entry,
                                 const std::function<void(std::span<const uint8_t>)>& plain)
{
    const uint64_t streamLength = entry.streamLength;
    const uint64_t chunks = ChunkCount(streamLength);
    const uint64_t opened = HandOnOpenedAhead(index, [&](Bytes&& piece) { plain(piece); });
    for (uint64_t first = opened; first < chunks; first += kChunksPerBatch) {
        const auto count = static_cast<size_t>(std::min<uint64_t>(kChunksPerBatch, chunks - first));
        const uint64_t plainStart = first * kChunkLength;
        plain_.resize(static_cast<size_t>(std::min<uint64_t>(count * kChunkLength, streamLength - plainStart)));
        OpenChunks(index, entry, first, count,
                   [&](size_t i, size_t length) { return std::span(plain_).subspan(i * kChunkLength, length); });
        plain(plain_);
    }
}

void ContainerReader::HandOnPiece(ByteSink& sink, Bytes&& piece)
{
    const size_t length = piece.size();
    sink.WritePiece(std::move(piece));
    restore_.WroteBytes(length);
}

bool ContainerReader::OpenInPlace(ChunkInPlace& chunk)
{
    file_.ReadExactlyAt(chunk.offset, chunk.text, chunk.tag);
    return OpenChunkInPlace(chunk.text, chunk.tag, chunk.id, chunk.counter, chunk.last, dataKey_.View());
}

bool ContainerReader::OpenStreamAhead(size_t index, const IndexEntry& entry, ByteSink& sink)
{
    if (window_.ForwardOnly()) return false;
    SparePieces pieces(sink);
    const size_t pieceLength = pieces.Length();
    if (pieceLength < kChunkLength) return false;
    const auto spare = [&] { return pieces.Take(); };
    const auto handOn = [&](Bytes&& piece) { HandOnPiece(sink, std::move(piece)); };
    const StreamId id = StreamOf(entry, index + 1);
    const uint64_t streamLength = entry.streamLength;
    const uint64_t chunks = ChunkCount(streamLength);
    const size_t chunksPerPiece = pieceLength / kChunkLength;
    struct Batch {
        std::vector<Bytes> pieces;
        size_t count = 0;
    };
    uint64_t put = 0;    // chunks handed to the queue, by its numbering
    uint64_t taken = 0;  // of them, taken back
    // Made in the caller's room: the chunks put open into its pieces, which
    // must outlive them even where a later Put throws.
    const auto putBatch = [&](std::optional<Batch>& made, uint64_t first) {
        Batch& batch = made.emplace();
        batch.count = static_cast<size_t>(std::min<uint64_t>(kChunksPerBatch, chunks - first));
        for (size_t p = 0; p * chunksPerPiece < batch.count; ++p) {
            const uint64_t pieceStart = (first + p * chunksPerPiece) * kChunkLength;
            Bytes piece = spare();
            piece.resize(
                static_cast<size_t>(std::min<uint64_t>(chunksPerPiece * kChunkLength, streamLength - pieceStart)));
            batch.pieces.push_back(std::move(piece));
        }
        for (size_t i = 0; i < batch.count; ++i) {
            const uint64_t counter = first + i;
            const size_t length = ChunkPlainLength(streamLength, counter);
            ChunkInPlace chunk{
                .text = std::span(batch.pieces[i / chunksPerPiece]).subspan(i % chunksPerPiece * kChunkLength, length),
                .offset = entry.dataOffset + counter * kSealedChunkLength,
                .counter = counter,
                .last = counter + 1 == chunks,
                .id = id};
            const uint64_t order = chunksAhead_.Put(std::move(chunk), 1);
            if (taken == put) taken = order;  // none waited to be taken
            put = order + 1;
        }
    };
    // Every chunk of a batch is proven before any of its bytes go on.
    const auto handOnBatch = [&](Batch& batch) {
        std::exception_ptr unread;
        bool altered = false;
        for (size_t i = 0; i < batch.count; ++i, ++taken) {
            try {
                if (!chunksAhead_.Take(taken)) altered = true;
            } catch (...) {
                if (!unread) unread = std::current_exception();
            }
        }
        if (unread) std::rethrow_exception(unread);
        // Each file is sealed on its own: a chunk that fails costs only its file.
        if (altered) throw UESFile::UESF_FORMAT;
        for (Bytes& piece : batch.pieces) handOn(std::move(piece));
    };
    // The next batch is put before the last is taken back: the job's thread
    // and the workers open chunks while the last of a batch is still opening,
    // and never wait for one another in between.
    std::optional<Batch> ready;
    std::optional<Batch> next;
    uint64_t first = HandOnOpenedAhead(index, handOn);
    try {
        if (first < chunks) {
            putBatch(ready, first);
            first += ready->count;
        }
        while (ready) {
            if (first < chunks) {
                putBatch(next, first);
                first += next->count;
            }
            handOnBatch(*ready);
            ready = std::move(next);
            next.reset();
        }
    } catch (...) {
        // The pieces go with this call: the chunks still opening into them are waited for.
        for (; taken < put; ++taken) {
            try {
                (void)chunksAhead_.Take(taken);
            } catch (...) {
            }
        }
        throw;
    }
    OpenNextAhead(index, pieceLength, spare, sink);
    return true;
}

bool ContainerReader::OpenStreamIntoPieces(size_t index, const IndexEntry& entry, ByteSink& sink)
{
    SparePieces pieces(sink);
    const size_t pieceLength = pieces.Length();
    if (pieceLength < kChunkLength) return false;
    const auto spare = [&] { return pieces.Take(); };
    const auto handOn = [&](Bytes&& piece) { HandOnPiece(sink, std::move(piece)); };
    const uint64_t chunks = ChunkCount(entry.streamLength);
    for (uint64_t first = HandOnOpenedAhead(index, handOn); first < chunks; first += kChunksPerBatch) {
        const auto count = static_cast<size_t>(std::min<uint64_t>(kChunksPerBatch, chunks - first));
        for (std::vector<uint8_t>& piece : OpenIntoPieces(index, entry, first, count, pieceLength, spare))
            handOn(std::move(piece));
    }
    // The last pieces are still being written behind the job, and the file is
    // named only once they are: the next file's first batches open meanwhile.
    OpenNextAhead(index, pieceLength, spare, sink);
    return true;
}

std::vector<Bytes> ContainerReader::OpenIntoPieces(size_t index, const IndexEntry& entry, uint64_t first, size_t count,
                                                   size_t pieceLength, const std::function<Bytes()>& spare)
{
    const size_t chunksPerPiece = pieceLength / kChunkLength;
    const uint64_t streamLength = entry.streamLength;
    const size_t pieceCount = (count + chunksPerPiece - 1) / chunksPerPiece;
    std::vector<Bytes> pieces;
    pieces.reserve(pieceCount);
    for (size_t p = 0; p < pieceCount; ++p) {
        const uint64_t pieceStart = (first + p * chunksPerPiece) * kChunkLength;
        Bytes piece = spare();
        piece.resize(static_cast<size_t>(std::min<uint64_t>(chunksPerPiece * kChunkLength, streamLength - pieceStart)));
        pieces.push_back(std::move(piece));
    }
    OpenChunks(index, entry, first, count, [&](size_t i, size_t length) {
        return std::span(pieces[i / chunksPerPiece]).subspan(i % chunksPerPiece * kChunkLength, length);
    });
    return pieces;
}

void ContainerReader::OpenNextAhead(size_t index, size_t pieceLength, const std::function<Bytes()>& spare,
                                    ByteSink& sink)
{
    ahead_ = {};
    size_t next = index + 1;
    IndexEntry entry;
    for (; next < table_.Size(); ++next) {
        if (table_.IsFolder(next)) continue;
        table_.Read(next, entry);
        if (entry.streamLength != 0) break;
    }
    if (next == table_.Size()) return;
    // The file may yet be left out or kept: then this was only a little work
    // in vain. What opening it met is its own, and waits for its turn.
    ahead_.index = next;
    const uint64_t chunks = ChunkCount(entry.streamLength);
    try {
        // A batch, and more while the writes of this file's last pieces go on:
        // the file is named only once they are done, and no thread idles meanwhile.
        do {
            const auto count = static_cast<size_t>(std::min<uint64_t>(kChunksPerBatch, chunks - ahead_.chunks));
            for (Bytes& piece : OpenIntoPieces(next, entry, ahead_.chunks, count, pieceLength, spare))
                ahead_.pieces.push_back(std::move(piece));
            ahead_.chunks += count;
        } while (ahead_.chunks < chunks && ahead_.chunks < kMostChunksAhead && sink.Writing());
    } catch (...) {
        ahead_.pieces.clear();
        ahead_.failure = std::current_exception();
    }
}

uint64_t ContainerReader::HandOnOpenedAhead(size_t index, const std::function<void(Bytes&&)>& handOn)
{
    OpenedAhead ahead = std::exchange(ahead_, {});
    if (ahead.index != index) return 0;
    if (ahead.failure) std::rethrow_exception(ahead.failure);
    for (Bytes& piece : ahead.pieces) handOn(std::move(piece));
    return ahead.chunks;
}

void ContainerReader::RestoreBytes(size_t index, const IndexEntry& entry, ByteSink& sink)
{
    if (!FromInput()) {
        RestoreStream(index, entry, sink);
        return;
    }
    try {
        RestoreStream(index, entry, sink);
    } catch (const MFCEx::CFileExceptionW& error) {
        // The input ended inside this file's stream: the file is cut, and the next entry's turn says so.
        if (error.m_cause != MFCEx::CFileExceptionW::endOfFile) throw;
        throw UESFile::UESF_FORMAT;
    }
}

void ContainerReader::RestoreStream(size_t index, const IndexEntry& entry, ByteSink& sink)
{
    // A salvage's last file whose stream the cut went through.
    if (walk_ && walk_->end == RecordWalk::End::kStreamCut && index + 1 == table_.Size()) throw UESFile::UESF_FORMAT;
    CheckRecord(index, entry);
    // An empty file may be stored compressed as no stream at all, as well as a zlib stream of nothing.
    const bool noStream = entry.compression == Compression::kStored || entry.streamLength == 0;
    if (noStream && entry.streamLength != entry.size) throw UESFile::UESF_COMPRESSION;
    if (noStream) {
        // A large file written behind the job: its chunks open straight into the pieces it writes.
        if (OpenStreamAhead(index, entry, sink) || OpenStreamIntoPieces(index, entry, sink)) return;
        OpenStream(index, entry, [&](std::span<const uint8_t> bytes) {
            sink.Write(bytes);
            restore_.WroteBytes(bytes.size());
        });
        return;
    }
    Inflater inflater(entry.streamLength, entry.size, 256u << 10, Inflater::AfterTheEnd::kRefused);
    OpenStream(index, entry, [&](std::span<const uint8_t> bytes) {
        inflater.Put(bytes, [&](std::span<const uint8_t> produced) {
            sink.Write(produced);
            restore_.WroteBytes(produced.size());
        });
    });
    inflater.Finish();
}

void ContainerReader::DescribeRecords(jobservice::ContainerInventory& inventory) const
{
    const Header& header = *header_;
    inventory.formatVersion = kIdentityContainerVersion;
    inventory.compressed.reset();  // each file's entry in the index says
    inventory.passwordKey =
        std::ranges::any_of(header.wraps, [](const KeyWrap& w) { return w.kind == WrapKind::kPassword; });
    inventory.userKeyRecords = static_cast<size_t>(
        std::ranges::count_if(header.wraps, [](const KeyWrap& w) { return w.kind == WrapKind::kKey; }));
    inventory.comment = platform::Utf16FromUtf8(header.comment).value_or(std::u16string());
    inventory.kdfMemoryKiB = header.cost.memoryKiB;
    inventory.kdfPasses = header.cost.passes;
    inventory.keySlots.clear();
    for (const KeyWrap& wrap : header.wraps) {
        std::string slot(KindName(wrap.known ? wrap.kind : static_cast<WrapKind>(0)));
        if (wrap.known && wrap.kind == WrapKind::kRecipient) slot = "recipient " + EncodeRecipient(RecipientOf(wrap));
        inventory.keySlots.push_back(std::move(slot));
    }
}

void ContainerReader::DescribeEntry(size_t index, const IndexEntry& entry, std::u16string name,
                                    jobservice::InventoryEntries& entries,
                                    jobservice::ContainerInventory& inventory) const
{
    const bool compressed = !entry.folder && entry.compression == Compression::kDeflate;
    if (compressed) inventory.compressed = true;
    entries.Add(index + 1, entry.parent,
                {std::move(name), jobservice::ContainerInventory::kTopLevel, entry.folder, entry.size,
                 compressed ? std::optional<uint64_t>(entry.streamLength) : std::nullopt, IncomingRecord(entry)});
}

void ContainerReader::DescribeEntries(jobservice::ContainerInventory& inventory) const
{
    jobservice::InventoryEntries entries(inventory);
    inventory.compressed = false;
    IndexEntry entry;
    for (size_t i = 0; i < table_.Size(); ++i) {
        table_.Read(i, entry);
        DescribeEntry(i, entry, WideName(entry), entries, inventory);
    }
}

jobservice::EntryPlace ContainerReader::PlaceOf(size_t index, bool withName) const
{
    if (!withName) return {index + 1, table_.ParentOf(index), table_.IsFolder(index), {}};
    const IndexEntry entry = table_.Entry(index);
    return {index + 1, entry.parent, entry.folder, WideName(entry)};
}

void ContainerReader::TestEntry(size_t index, const IndexEntry& entry, const std::u16string& name, ByteSink& nothing,
                                jobservice::ContainerInventory& inventory)
{
    ShowEntry(progress_, inventory.currentEntry, name, entry.size);
    Notify(kNotifyEntryStart);
    if (!entry.folder) {
        try {
            RestoreBytes(index, entry, nothing);
        } catch (UESFile::_tagEroor error) {
            // As a decryption would: the file is damaged, the others are still worth checking.
            if (error == UESFile::UESF_CANCELLED) throw;
            inventory.damagedEntries.push_back(inventory.currentEntry);
        }
    }
    Notify(kNotifyEntryEnd);
}

void ContainerReader::TestArriving(jobservice::ContainerInventory& inventory)
{
    DiscardingSink nothing;
    jobservice::InventoryEntries entries(inventory);
    jobservice::PathsInOrder paths;
    inventory.compressed = false;
    IndexEntry entry;
    for (size_t i = 0; Arrived(i); ++i) {
        table_.Read(i, entry);
        const std::u16string name = WideName(entry);
        DescribeEntry(i, entry, name, entries, inventory);
        inventory.currentEntry = paths.Next({i + 1, entry.parent, entry.folder, name});
        TestEntry(i, entry, name, nothing, inventory);
    }
    inventory.currentEntry.clear();
    inventory.inputEnd = inputEnd_;
    if (!inventory.damagedEntries.empty() || inputEnd_) throw UESFile::UESF_FORMAT;
}

void ContainerReader::TestAll(jobservice::ContainerInventory& inventory)
{
    if (FromInput()) {
        TestArriving(inventory);
        return;
    }
    DiscardingSink nothing;
    jobservice::PathsInOrder paths;
    CheckFolderRecords();
    IndexEntry entry;
    for (size_t i = 0; i < table_.Size(); ++i) {
        table_.Read(i, entry);
        const std::u16string name = WideName(entry);
        inventory.currentEntry = paths.Next({i + 1, entry.parent, entry.folder, name});
        TestEntry(i, entry, name, nothing, inventory);
    }
    inventory.currentEntry.clear();
    if (!inventory.damagedEntries.empty()) throw UESFile::UESF_FORMAT;
}

}  // namespace qxv::engine_v3
