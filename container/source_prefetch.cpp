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

// The sources of a tree come folder by folder: a reading thread keeps the
// folders from its last file's up to the input open (a few of them, see
// FolderChain) and opens the next file in its folder by name, so the kernel
// never walks a whole path, which costs the square of a tree's depth (and
// more than anything else for a tree of many small files).
class SourcePrefetcher::Folders {
public:
    explicit Folders(const SourceTree* tree)
    {
        if (tree != nullptr) {
            chain_.emplace(*tree);
            paths_.emplace(*tree);
        }
    }

    // The path of a tree's item, made from the last one's folder: a reader
    // goes through the items in order, so mostly only its name is decoded.
    std::u16string PathOf(const SourceItem& item) { return paths_->PathOf(item); }

    // Why the source is not read, with file empty: a link stands at the
    // name of a source listed as the file itself (it is not read through),
    // or the file or a folder on its way is gone, or the file is a folder by
    // now. nullopt when it was opened.
    std::optional<WarningReason> Open(std::optional<MFCEx::CFileW>& file, const Source& source, const SourceItem* item)
    {
        const uint32_t flags = kDenyWriteRead | (source.throughLink ? 0u : uint32_t{MFCEx::CFileW::modeNoFollowLink});
        if (!chain_ || item == nullptr || item->parentId == 0) {
            // An input, or a source given by its path: short enough for the kernel.
            try {
                file.emplace(source.path, flags);
                return std::nullopt;
            } catch (const MFCEx::CFileExceptionW& error) {
                file.reset();
                if (!source.throughLink &&
                    error.m_lOsError == static_cast<int32_t>(platform::kErrorCantResolveFilename) &&
                    platform::IsSymbolicLink(source.path))
                    return WarningReason::kSwappedForLink;
                // Asked again: a file that cannot be read for any other reason fails the job.
                const uint32_t attributes = platform::GetFileAttributes(source.path);
                if (attributes == platform::kInvalidFileAttributes ||
                    (attributes & platform::kFileAttributeDirectory) != 0)
                    return WarningReason::kGoneBeforeRead;
                throw;
            }
        }
        const platform::FolderHandle* found = FolderOf(*item, source.path);
        if (found == nullptr) return WarningReason::kGoneBeforeRead;
        const platform::FolderHandle& folder = *found;
        // Its name ends its path: a name never holds a separator.
        const std::u16string name = source.path.substr(source.path.rfind(u'/') + 1);
        try {
            file.emplace(folder, name, source.path, flags);
            return std::nullopt;
        } catch (const MFCEx::CFileExceptionW& error) {
            file.reset();
            platform::FolderEntry entry;
            if (!source.throughLink && error.m_lOsError == static_cast<int32_t>(platform::kErrorCantResolveFilename) &&
                platform::LookUpEntry(folder, name, entry) && entry.kind == platform::EntryKind::SymbolicLink)
                return WarningReason::kSwappedForLink;
            platform::FileAttributeData data;
            if (!platform::GetFileAttributesAt(folder, name, data) ||
                (data.attributes & platform::kFileAttributeDirectory) != 0)
                return WarningReason::kGoneBeforeRead;
            throw;
        }
    }

    // Whether the file holds bytes now, asked where Open would open it.
    bool HoldsBytes(const std::u16string& path, const SourceItem* item)
    {
        platform::FileAttributeData data;
        if (!chain_ || item == nullptr || item->parentId == 0)
            return platform::GetFileAttributesEx(path, data) && data.size > 0;
        const platform::FolderHandle* folder = FolderOf(*item, path);
        return folder != nullptr && platform::GetFileAttributesAt(*folder, chain_->Tree().NameOf(*item), data) &&
               data.size > 0;
    }

private:
    // The folder of a tree's item, open; nullptr when a folder on the way was
    // removed, or something else, a link included, stands in its place: the
    // file is not there to read. Any other failure fails the job.
    const platform::FolderHandle* FolderOf(const SourceItem& item, const std::u16string& path)
    {
        const platform::FolderHandle& folder = chain_->MoveTo(item.parentId);
        if (folder) return &folder;
        switch (platform::GetLastError()) {
        case platform::kErrorFileNotFound:
        case platform::kErrorPathNotFound:
        case platform::kErrorAccessDenied:
        case platform::kErrorDirectory:
        case platform::kErrorCantResolveFilename: return nullptr;
        default: MFCEx::ThrowLastOsError(path);
        }
    }

    std::optional<FolderChain> chain_;  // for a tree's sources
    std::optional<SourcePaths> paths_;
};

struct SourcePrefetcher::Reader {
    explicit Reader(const SourceTree* tree) : folders(tree) {}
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
          workers, nullptr, sources->size(),
          [sources](size_t index) {
              return Listed{(*sources)[index].size, (*sources)[index].throughLink};
          },
          [sources](size_t index) { return (*sources)[index].path; }, std::move(options))
{
}

SourcePrefetcher::SourcePrefetcher(pipeline::Workers& workers, const SourceTree& tree, ListedOf listedOf,
                                   Options options)
    : SourcePrefetcher(
          workers, &tree, tree.Items().size(), std::move(listedOf),
          [&tree](size_t index) { return tree.PathOf(tree.Items()[index]); }, std::move(options))
{
}

SourcePrefetcher::SourcePrefetcher(pipeline::Workers& workers, const SourceTree* tree, size_t count, ListedOf listedOf,
                                   PathOf pathOf, Options options)
    : tree_(tree),
      count_(count),
      listedOf_(std::move(listedOf)),
      pathOf_(std::move(pathOf)),
      options_(std::move(options)),
      readsAhead_(workers.Count() > 0),
      ownFolders_(std::make_unique<Folders>(tree)),
      batches_(workers,
               {.bytes = options_.maxBufferedBytes,
                .items = kMostBatchesAhead,
                .atOnce = std::min(workers.Count() + 1, kMostReaders)},
               [this](Batch& batch, uint64_t) { return ReadBatch(batch); })
{
    ClaimAhead(false);
}

std::optional<WarningReason> SourcePrefetcher::OpenInPlace(std::optional<MFCEx::CFileW>& file, size_t index,
                                                           const std::u16string& path)
{
    const Listed listed = listedOf_(index);
    return ownFolders_->Open(file, {path, listed.size, listed.throughLink}, ItemAt(index));
}

SourcePrefetcher::Source SourcePrefetcher::At(size_t index) const
{
    const Listed listed = listedOf_(index);
    return {pathOf_(index), listed.size, listed.throughLink};
}

bool SourcePrefetcher::GrewSinceListedEmpty(size_t index, const std::u16string& path)
{
    return ownFolders_->HoldsBytes(path, ItemAt(index));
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
        reader = std::make_shared<Reader>(tree_);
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
    Source source;
    if (const SourceItem* item = ItemAt(index)) {
        const Listed listed = listedOf_(index);
        source = {folders.PathOf(*item), listed.size, listed.throughLink};
    } else {
        source = At(index);
    }
    Slot filled;
    try {
        std::optional<MFCEx::CFileW> file;
        const std::optional<WarningReason> unread = folders.Open(file, source, ItemAt(index));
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
    else if (size > 0) note_ = prefetcher.OpenInPlace(file_, index, path);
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
