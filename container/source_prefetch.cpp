#include "container/source_prefetch.h"

#include <algorithm>
#include <cstring>

#include "container/engine_failures.h"
#include "container/file_w.h"
#include "platform/folder_handle.h"
#include "platform/text_encoding.h"
#include "platform/win32_error.h"

namespace qxv::container {
namespace {

constexpr uint32_t kDenyWriteRead = MFCEx::CFileW::modeRead | MFCEx::CFileW::shareDenyWrite;

// Read stops short only at the end: the file shrank since its size was taken.
void ReadExactlyOrShrunk(MFCEx::CFileW& file, const std::u16string& path, uint8_t* buffer, uint32_t count)
{
    if (file.Read(buffer, count) < count)
        throw MFCEx::CFileExceptionW(MFCEx::CFileExceptionW::endOfFile, static_cast<int32_t>(platform::kErrorHandleEof),
                                     path);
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
    // False, with file empty, when a link stands at the name of a source
    // listed as the file itself: it is not read through.
    bool Open(std::optional<MFCEx::CFileW>& file, const Source& source)
    {
        try {
            OpenAsListed(file, source);
            return true;
        } catch (const MFCEx::CFileExceptionW& error) {
            const bool swapped = !source.throughLink &&
                                 error.m_lOsError == static_cast<int32_t>(platform::kErrorCantResolveFilename) &&
                                 platform::IsSymbolicLink(source.path);
            if (!swapped) throw;
            file.reset();
            return false;
        }
    }

    // Where the kernel takes the whole path, a file read in place is opened by
    // it in one call; keeping its folder open would cost two more.
    static bool OpenOne(std::optional<MFCEx::CFileW>& file, const Source& source)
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

SourcePrefetcher::SourcePrefetcher(std::vector<Source> sources, Options options)
    : sources_(std::move(sources)),
      options_(std::move(options)),
      readerCount_(options_.threads > 1 ? std::min(options_.threads, kMostReaders) : 0),
      slots_(sources_.size())
{
    std::lock_guard lock(mutex_);
    SkipToNextClaim();
    readersRunning_ = readerCount_;
    for (unsigned i = 0; i < readerCount_; ++i) readers_.emplace_back([this] { Run(); });
}

SourcePrefetcher::~SourcePrefetcher()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    room_.notify_all();
    for (std::thread& reader : readers_) reader.join();
}

bool SourcePrefetcher::ReadsAhead(size_t index) const
{
    return readerCount_ > 0 && sources_[index].size > 0 && sources_[index].size <= options_.maxFileSize;
}

void SourcePrefetcher::SkipToNextClaim()
{
    while (nextClaim_ < sources_.size() && !ReadsAhead(nextClaim_)) ++nextClaim_;
}

bool SourcePrefetcher::HasRoomFor(size_t index) const
{
    return bufferedBytes_ == 0 || bufferedBytes_ + sources_[index].size <= options_.maxBufferedBytes / 2;
}

bool SourcePrefetcher::TakerMayGo() const
{
    return slots_[nextTake_].ready && (filledUpTo_ >= takerWantsUpTo_ || readersWaiting_ > 0);
}

void SourcePrefetcher::AdvanceFilled()
{
    while (filledUpTo_ < sources_.size() && (!ReadsAhead(filledUpTo_) || slots_[filledUpTo_].ready)) ++filledUpTo_;
}

// Both sides wake the other in batches: the readers once the taker is a good
// way behind, the taker once a run of sources is ready. Waking per file would
// cost two context switches a file, as much as reading a small one.
void SourcePrefetcher::Run()
{
    Folders folders;
    Options::Transform transform;
    std::exception_ptr noTransform;  // every file this reader reads fails with it
    try {
        if (options_.transformOfEachReader) transform = options_.transformOfEachReader();
    } catch (...) {
        noTransform = std::current_exception();
        transform = [&](std::span<const Options::Content>) { std::rethrow_exception(noTransform); };
    }
    std::vector<size_t> claimed;
    std::vector<Slot> filled;
    std::vector<Options::Content> batch;
    for (;;) {
        claimed.clear();
        {
            std::unique_lock lock(mutex_);
            if (stopping_ || nextClaim_ == sources_.size()) break;
            const uint64_t size = sources_[nextClaim_].size;
            if (bufferedBytes_ != 0 && bufferedBytes_ + size > options_.maxBufferedBytes) {
                ++readersWaiting_;
                if (takerWaiting_) filled_.notify_one();  // no more is coming until it takes
                room_.wait(lock, [&] { return stopping_ || nextClaim_ == sources_.size() || HasRoomFor(nextClaim_); });
                --readersWaiting_;
                continue;  // another reader may have claimed it meanwhile
            }
            // The next few in a row, as many as there is room for.
            do {
                bufferedBytes_ += sources_[nextClaim_].size;
                claimed.push_back(nextClaim_++);
                SkipToNextClaim();
            } while (claimed.size() < kReadBatch && nextClaim_ < sources_.size() &&
                     bufferedBytes_ + sources_[nextClaim_].size <= options_.maxBufferedBytes);
        }
        filled.clear();
        batch.clear();
        for (const size_t index : claimed) filled.push_back(Read(index, folders));
        for (size_t i = 0; i < claimed.size(); ++i) {
            if (!filled[i].failure) batch.push_back({claimed[i], &filled[i].content});
        }
        if (transform && !batch.empty()) {
            try {
                transform(batch);
            } catch (...) {
                for (Slot& slot : filled) {
                    if (!slot.failure) slot.failure = std::current_exception();
                }
            }
        }
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < claimed.size(); ++i) {
            slots_[claimed[i]] = std::move(filled[i]);
            slots_[claimed[i]].ready = true;
        }
        AdvanceFilled();
        if (takerWaiting_ && TakerMayGo()) filled_.notify_one();
    }
    std::lock_guard lock(mutex_);
    if (--readersRunning_ == 0) {
        filledUpTo_ = sources_.size();
        if (takerWaiting_) filled_.notify_one();
    }
}

SourcePrefetcher::Slot SourcePrefetcher::Read(size_t index, Folders& folders) const
{
    const Source& source = sources_[index];
    Slot filled;
    try {
        std::optional<MFCEx::CFileW> file;
        const bool opened = folders.Open(file, source);
        filled.content.reserve(source.size + options_.transformGrowth);
        filled.content.resize(source.size);
        if (!opened) {
            filled.note = WarningReason::kSwappedForLink;
            return filled;
        }
        ReadExactlyOrShrunk(*file, source.path, filled.content.data(), static_cast<uint32_t>(source.size));
        if (HasMore(*file)) filled.note = WarningReason::kGrewWhileRead;
        file->Close();
    } catch (...) {
        filled.failure = std::current_exception();
    }
    return filled;
}

std::optional<std::vector<uint8_t>> SourcePrefetcher::Take(size_t index, std::optional<WarningReason>* note)
{
    if (index >= sources_.size() || index < nextTake_) return std::nullopt;
    Slot taken;
    {
        std::unique_lock lock(mutex_);
        // Sources passed over (a job that skips one) give their room back, so
        // the reader never waits for a take that will not come.
        for (; nextTake_ <= index; ++nextTake_) {
            if (!ReadsAhead(nextTake_)) continue;
            if (!slots_[nextTake_].ready) {
                takerWantsUpTo_ = std::min(sources_.size(), nextTake_ + kWakeBatch);
                takerWaiting_ = true;
                filled_.wait(lock, [&] { return TakerMayGo(); });
                takerWaiting_ = false;
            }
            taken = std::move(slots_[nextTake_]);
            slots_[nextTake_] = Slot{};
            bufferedBytes_ -= sources_[nextTake_].size;
            if (readersWaiting_ > 0 && (nextClaim_ == sources_.size() || HasRoomFor(nextClaim_))) room_.notify_all();
        }
    }
    if (!ReadsAhead(index)) return std::nullopt;
    if (taken.failure) std::rethrow_exception(taken.failure);
    if (note != nullptr) *note = taken.note;
    return std::move(taken.content);
}

bool GrewSinceListedEmpty(const std::u16string& path)
{
    platform::FileAttributeData data;
    return platform::GetFileAttributesEx(path, data) && data.size > 0;
}

PieceReadAhead::PieceReadAhead(MFCEx::CFileW& file, const std::u16string& path, uint64_t size, size_t pieceSize,
                               Spare spare)
    : file_(file), path_(path), unread_(size), pieceSize_(pieceSize), spare_(std::move(spare))
{
    thread_ = std::thread([this] { Run(); });
}

PieceReadAhead::~PieceReadAhead()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    room_.notify_one();
    thread_.join();
}

std::vector<uint8_t> PieceReadAhead::Next()
{
    std::unique_lock lock(mutex_);
    jobWaiting_ = true;
    ready_.wait(lock, [&] { return !waiting_.empty(); });
    jobWaiting_ = false;
    Piece piece = std::move(waiting_.front());
    waiting_.pop_front();
    // Half the room free before the reader is woken: fewer wake-ups.
    const bool wake = readerWaiting_ && waiting_.size() <= kMostWaiting / 2;
    lock.unlock();
    if (wake) room_.notify_one();
    if (piece.failure) std::rethrow_exception(piece.failure);
    return std::move(piece.bytes);
}

void PieceReadAhead::Run()
{
    while (unread_ > 0) {
        Piece piece;
        try {
            piece.bytes = spare_();
            const auto count = static_cast<uint32_t>(std::min<uint64_t>(unread_, pieceSize_));
            piece.bytes.resize(count);
            ReadExactlyOrShrunk(file_, path_, piece.bytes.data(), count);
            unread_ -= count;
            if (unread_ == 0) grew_ = HasMore(file_);
        } catch (...) {
            piece.failure = std::current_exception();
            unread_ = 0;  // nothing after a failure
        }
        std::unique_lock lock(mutex_);
        readerWaiting_ = true;
        room_.wait(lock, [&] { return stopping_ || waiting_.size() < kMostWaiting; });
        readerWaiting_ = false;
        if (stopping_) return;
        waiting_.push_back(std::move(piece));
        const bool wake = jobWaiting_;
        lock.unlock();
        if (wake) ready_.notify_one();
    }
}

SourceReader::SourceReader(SourcePrefetcher& prefetcher, size_t index, const std::u16string& path, uint64_t size)
    : path_(path), remaining_(size), ahead_(prefetcher.Take(index, &note_))
{
    if (!ahead_ && size > 0 && !SourcePrefetcher::Folders::OpenOne(file_, prefetcher.At(index)))
        note_ = WarningReason::kSwappedForLink;
}

void SourceReader::ReadPiece(uint8_t* buffer, uint32_t count)
{
    if (ahead_) {
        std::memcpy(buffer, ahead_->data() + aheadTaken_, count);
        aheadTaken_ += count;
    } else if (file_) {
        ReadExactlyOrShrunk(*file_, path_, buffer, count);
    } else {
        std::memset(buffer, 0, count);  // swapped for a link: not read
    }
    remaining_ -= count;
}

std::vector<uint8_t> SourceReader::NextPiece(size_t pieceSize, const PieceReadAhead::Spare& spare)
{
    if (file_ && !piecesAhead_ && remaining_ >= kReadAheadInPiecesFrom && JobThreads() > 1)
        piecesAhead_.emplace(*file_, path_, remaining_, pieceSize, spare);
    if (piecesAhead_) {
        std::vector<uint8_t> piece = piecesAhead_->Next();
        remaining_ -= piece.size();
        return piece;
    }
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(remaining_, pieceSize));
    std::vector<uint8_t> piece = spare();
    piece.resize(count);
    ReadPiece(piece.data(), count);
    return piece;
}

void SourceReader::Close()
{
    if (!file_) return;
    if (remaining_ == 0 && (piecesAhead_ ? piecesAhead_->Grew() : HasMore(*file_)))
        note_ = WarningReason::kGrewWhileRead;
    piecesAhead_.reset();
    file_->Close();
}

}  // namespace qxv::container
