#include "container/source_prefetch.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "container/engine_failures.h"
#include "container/file_w.h"
#include "platform/folder_handle.h"
#include "platform/text_encoding.h"
#include "platform/win32_error.h"

namespace qxv::container {
namespace {

constexpr uint32_t kDenyWriteRead = MFCEx::CFileW::modeRead | MFCEx::CFileW::shareDenyWrite;

// Read stops short only at the end: the file shrank since its size was
// taken. Its listed size is still stored, zeros where it ended, so the job
// goes on with the other files; true when that happened.
bool ReadExactlyOrShrunk(MFCEx::CFileW& file, uint8_t* buffer, uint32_t count)
{
    const uint32_t got = file.Read(buffer, count);
    if (got == count) return false;
    std::memset(buffer + got, 0, count - got);
    return true;
}

// After the recorded size was read: anything more is growth that is not stored.
bool HasMore(MFCEx::CFileW& file)
{
    uint8_t probe = 0;
    return file.Read(&probe, 1) > 0;
}

}  // namespace

// The sources of a tree come folder by folder; a reading thread keeps the
// folder of its last file open and opens the next file there by name, which
// spares the kernel walking the whole path again for every small file. The
// folder is opened by its path, links followed, as the path open of the file
// would; where that fails, or the path is not plain, the file is opened by its
// path as before. A path beyond the kernel's limit is reached only this way.
class SourcePrefetcher::Folders {
public:
    // Why the source is not read, with file empty: a link stands at the
    // name of a source listed as the file itself (it is not read through),
    // or the file is gone or a folder by now. nullopt when it was opened.
    std::optional<WarningReason> Open(std::optional<MFCEx::CFileW>& file, const Source& source)
    {
        try {
            OpenAsListed(file, source);
            return std::nullopt;
        } catch (const MFCEx::CFileExceptionW& error) {
            file.reset();
            if (!source.throughLink && error.m_lOsError == static_cast<int32_t>(platform::kErrorCantResolveFilename) &&
                platform::IsSymbolicLink(source.path))
                return WarningReason::kSwappedForLink;
            // Asked again by path: a file that cannot be read for any other reason fails the job.
            const uint32_t attributes = platform::GetFileAttributes(source.path);
            if (attributes == platform::kInvalidFileAttributes || (attributes & platform::kFileAttributeDirectory) != 0)
                return WarningReason::kGoneBeforeRead;
            throw;
        }
    }

    // Where the kernel takes the whole path, a file read in place is opened by
    // it in one call; keeping its folder open would cost two more.
    static std::optional<WarningReason> OpenOne(std::optional<MFCEx::CFileW>& file, const Source& source)
    {
        Folders folders;
        folders.byPath_ = platform::Utf8FromUtf16(source.path).size() < platform::kMaxPathBytes;
        return folders.Open(file, source);
    }

private:
    void OpenAsListed(std::optional<MFCEx::CFileW>& file, const Source& source)
    {
        const std::u16string& path = source.path;
        const uint32_t flags = kDenyWriteRead | (source.throughLink ? 0u : uint32_t{MFCEx::CFileW::modeNoFollowLink});
        const std::optional<size_t> slash = byPath_ ? std::nullopt : platform::LastSlashOfFullPath(path);
        if (slash) {
            const std::u16string_view folder =
                *slash == 0 ? std::u16string_view(u"/") : std::u16string_view(path).substr(0, *slash);
            if (folder != path_ || !opened_) {
                path_.assign(folder);
                handle_ = platform::OpenFolderToLookIn(path_);
                opened_ = true;
            }
            if (handle_.IsValid()) {
                file.emplace(handle_, std::u16string_view(path).substr(*slash + 1), path, flags);
                return;
            }
        }
        file.emplace(path, flags);
    }

    std::u16string path_;
    platform::FolderHandle handle_;
    bool opened_ = false;  // handle_ is what opening path_ gave, valid or not
    bool byPath_ = false;
};

struct SourcePrefetcher::Reader {
    Folders folders;
    Options::Transform transform;
    std::exception_ptr noTransform;  // every file this reader reads fails with it
};

SourcePrefetcher::SourcePrefetcher(pipeline::Workers& workers, std::vector<Source> sources, Options options)
    : SourcePrefetcher(workers, std::make_shared<const std::vector<Source>>(std::move(sources)), std::move(options))
{
}

SourcePrefetcher::SourcePrefetcher(pipeline::Workers& workers, std::shared_ptr<const std::vector<Source>> sources,
                                   Options options)
    : SourcePrefetcher(
          workers, sources->size(),
          [sources](size_t index) {
              return Listed{(*sources)[index].size, (*sources)[index].throughLink};
          },
          [sources](size_t index) { return (*sources)[index].path; }, std::move(options))
{
}

SourcePrefetcher::SourcePrefetcher(pipeline::Workers& workers, size_t count, ListedOf listedOf, PathOf pathOf,
                                   Options options)
    : count_(count),
      listedOf_(std::move(listedOf)),
      pathOf_(std::move(pathOf)),
      options_(std::move(options)),
      readsAhead_(workers.Count() > 0),
      batches_(workers,
               {.bytes = options_.maxBufferedBytes,
                .items = kMostBatchesAhead,
                .atOnce = std::min(workers.Count() + 1, kMostReaders)},
               [this](Batch& batch, uint64_t) { return ReadBatch(batch); })
{
    ClaimAhead(false);
}

SourcePrefetcher::~SourcePrefetcher() { batches_.Close(); }

bool SourcePrefetcher::ReadsAhead(size_t index) const
{
    if (!readsAhead_) return false;
    const uint64_t size = listedOf_(index).size;
    return size > 0 && size <= options_.maxFileSize;
}

void SourcePrefetcher::ClaimAhead(bool evenWithoutRoom)
{
    for (;;) {
        while (nextClaim_ < count_ && !ReadsAhead(nextClaim_)) ++nextClaim_;
        if (nextClaim_ == count_) return;
        // The next few in a row, as many as there is room for.
        Batch batch;
        batch.first = nextClaim_;
        size_t bytes = 0;
        size_t end = nextClaim_;
        while (batch.indices.size() < kReadBatch && end < count_) {
            if (ReadsAhead(end)) {
                const uint64_t size = listedOf_(end).size;
                if (!batch.indices.empty() && bytes + size > options_.maxBufferedBytes) break;
                bytes += size;
                batch.indices.push_back(end);
            }
            ++end;
        }
        batch.end = end;
        // Without room the job claims it again once it has taken some; unless
        // it waits for this very batch.
        if (!evenWithoutRoom && !batches_.HasRoomFor(bytes)) return;
        evenWithoutRoom = false;
        nextClaim_ = end;
        const uint64_t order = batches_.Put(Batch(batch), bytes);
        claimed_.push_back({order, std::move(batch)});
    }
}

std::vector<SourcePrefetcher::Slot> SourcePrefetcher::ReadBatch(const Batch& batch)
{
    std::shared_ptr<Reader> reader = readers_.Take().value_or(nullptr);
    if (!reader) {
        reader = std::make_shared<Reader>();
        try {
            if (options_.transformOfEachReader) reader->transform = options_.transformOfEachReader();
        } catch (...) {
            reader->noTransform = std::current_exception();
        }
    }
    std::vector<Slot> filled;
    filled.reserve(batch.indices.size());
    std::vector<Options::Content> contents;
    for (const size_t index : batch.indices) filled.push_back(Read(index, reader->folders));
    for (size_t i = 0; i < filled.size(); ++i) {
        if (reader->noTransform && !filled[i].failure) filled[i].failure = reader->noTransform;
        if (!filled[i].failure) contents.push_back({batch.indices[i], &filled[i].content.bytes});
    }
    if (reader->transform && !contents.empty()) {
        try {
            reader->transform(contents);
        } catch (...) {
            for (Slot& slot : filled) {
                if (!slot.failure) slot.failure = std::current_exception();
            }
        }
    }
    readers_.Keep(std::move(reader));
    return filled;
}

SourcePrefetcher::Slot SourcePrefetcher::Read(size_t index, Folders& folders) const
{
    const Source source = At(index);
    Slot filled;
    try {
        std::optional<MFCEx::CFileW> file;
        const std::optional<WarningReason> unread = folders.Open(file, source);
        filled.content.bytes.reserve(source.size + options_.transformGrowth);
        filled.content.bytes.resize(source.size);
        if (unread) {
            filled.content.note = unread;
            return filled;
        }
        if (ReadExactlyOrShrunk(*file, filled.content.bytes.data(), static_cast<uint32_t>(source.size)))
            filled.content.note = WarningReason::kShrankWhileRead;
        else if (HasMore(*file)) filled.content.note = WarningReason::kGrewWhileRead;
        file->Close();
    } catch (...) {
        filled.failure = std::current_exception();
    }
    return filled;
}

std::optional<SourcePrefetcher::Prefetched> SourcePrefetcher::Take(size_t index)
{
    if (index >= count_ || index < nextTake_) return std::nullopt;
    nextTake_ = index + 1;
    if (!ReadsAhead(index)) return std::nullopt;
    // Batches passed over (a job that skips a source) give their room back,
    // so the readers never wait for a take that will not come.
    while (!claimed_.empty() && claimed_.front().batch.end <= index) {
        batches_.Drop(claimed_.front().order);
        claimed_.pop_front();
    }
    if (index >= currentFirst_ + current_.size() || index < currentFirst_) {
        if (claimed_.empty()) {
            nextClaim_ = std::max(nextClaim_, index);  // those before it were passed over
            ClaimAhead(true);                          // the batch with index
        }
        const Claimed claimed = std::move(claimed_.front());
        claimed_.pop_front();
        std::vector<Slot> slots = batches_.Take(claimed.order);
        current_.assign(claimed.batch.end - claimed.batch.first, Slot{});
        currentFirst_ = claimed.batch.first;
        for (size_t i = 0; i < slots.size(); ++i)
            current_[claimed.batch.indices[i] - currentFirst_] = std::move(slots[i]);
        ClaimAhead(false);
    }
    Slot taken = std::move(current_[index - currentFirst_]);
    if (taken.failure) std::rethrow_exception(taken.failure);
    return std::move(taken.content);
}

bool GrewSinceListedEmpty(const std::u16string& path)
{
    platform::FileAttributeData data;
    return platform::GetFileAttributesEx(path, data) && data.size > 0;
}

PieceReadAhead::PieceReadAhead(pipeline::Workers& workers, MFCEx::CFileW& file, uint64_t size, size_t pieceSize,
                               Spare spare)
    : file_(file),
      pieceSize_(pieceSize),
      spare_(std::move(spare)),
      unread_(size),
      pieces_((size + pieceSize - 1) / pieceSize),
      reads_(workers, {.items = kMostWaiting}, [this](uint64_t&, uint64_t) { return ReadNext(); })
{
}

std::vector<uint8_t> PieceReadAhead::Next()
{
    // Topped up once half the pieces were taken: fewer wake-ups.
    if (put_ - taken_ <= kMostWaiting / 2) {
        while (put_ < pieces_ && put_ - taken_ < kMostWaiting) reads_.Put(put_++, 0);
    }
    Piece piece = reads_.Take(taken_++);
    if (piece.last) grew_ = piece.grew;
    shrank_ = shrank_ || piece.shrank;
    return std::move(piece.bytes);
}

PieceReadAhead::Piece PieceReadAhead::ReadNext()
{
    if (unread_ == 0) throw std::logic_error("read past a failed piece");  // never taken: the job stopped there
    Piece piece;
    piece.bytes = spare_();
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(unread_, pieceSize_));
    piece.bytes.resize(count);
    try {
        piece.shrank = ReadExactlyOrShrunk(file_, piece.bytes.data(), count);
    } catch (...) {
        unread_ = 0;  // nothing after a failure
        throw;
    }
    unread_ -= count;
    if (unread_ == 0) {
        piece.last = true;
        piece.grew = !piece.shrank && HasMore(file_);
    }
    return piece;
}

SourceInput::SourceInput(SourcePrefetcher& prefetcher, size_t index, const std::u16string& path, uint64_t size)
    : path_(path), remaining_(size), ahead_(prefetcher.Take(index))
{
    if (ahead_) note_ = ahead_->note;
    else if (size > 0) note_ = SourcePrefetcher::Folders::OpenOne(file_, prefetcher.At(index));
}

void SourceInput::ReadInto(uint8_t* buffer, uint32_t count)
{
    if (ahead_) {
        std::memcpy(buffer, ahead_->bytes.data() + aheadTaken_, count);
        aheadTaken_ += count;
    } else if (file_) {
        if (ReadExactlyOrShrunk(*file_, buffer, count)) note_ = WarningReason::kShrankWhileRead;
    } else {
        std::memset(buffer, 0, count);  // not read: swapped for a link, gone or a folder
    }
    remaining_ -= count;
}

void SourceInput::CloseFile()
{
    if (!file_) return;
    if (remaining_ == 0 && !note_ && HasMore(*file_)) note_ = WarningReason::kGrewWhileRead;
    file_->Close();
}

SourcePieceReader::SourcePieceReader(SourcePrefetcher& prefetcher, size_t index, const std::u16string& path,
                                     uint64_t size, size_t pieceSize, PieceReadAhead::Spare spare,
                                     pipeline::Workers& workers)
    : SourceInput(prefetcher, index, path, size), pieceSize_(pieceSize), spare_(std::move(spare))
{
    if (file_ && remaining_ >= kReadAheadInPiecesFrom && workers.Count() > 0)
        piecesAhead_.emplace(workers, *file_, remaining_, pieceSize_, spare_);
}

std::vector<uint8_t> SourcePieceReader::NextPiece()
{
    if (piecesAhead_) {
        std::vector<uint8_t> piece = piecesAhead_->Next();
        remaining_ -= piece.size();
        return piece;
    }
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(remaining_, pieceSize_));
    std::vector<uint8_t> piece = spare_();
    piece.resize(count);
    ReadInto(piece.data(), count);
    return piece;
}

void SourcePieceReader::Close()
{
    if (!piecesAhead_) {
        CloseFile();
        return;
    }
    const bool grew = remaining_ == 0 && piecesAhead_->Grew();
    const bool shrank = piecesAhead_->Shrank();
    piecesAhead_.reset();
    file_->Close();
    if (shrank) note_ = WarningReason::kShrankWhileRead;
    else if (grew) note_ = WarningReason::kGrewWhileRead;
}

}  // namespace qxv::container
