#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "container/file_w.h"
#include "container/job_warning.h"
#include "container/pipeline/ordered_queue.h"
#include "container/pipeline/spares.h"
#include "container/pipeline/workers.h"
#include "container/source_tree.h"

namespace qxv::container {

struct PrefetchOptions {
    // Files up to maxFileSize are read ahead, holding at most
    // maxBufferedBytes (or one file) that the job has not taken yet.
    size_t maxFileSize = 256 * 1024;
    size_t maxBufferedBytes = 8 * 1024 * 1024;
    // A source's content, read whole.
    struct Content {
        size_t index;
        std::vector<uint8_t>* bytes;
    };
    // Applied on a worker to contents read whole, a few files at a time, so
    // that it can work on several at once (a cipher on several streams); the
    // taker gets what it made. What it throws fails them all.
    using Transform = std::function<void(std::span<const Content> batch)>;
    // Makes a reader's own transform, which may keep what it set up from one
    // file to the next (a keyed cipher); at most one a worker reading at once
    // is made. None: contents stay as read.
    std::function<Transform()> transformOfEachReader;
    // How much the transform may grow a content by: room kept for it when the
    // content is read, so that growing it moves nothing.
    size_t transformGrowth = 0;
};

// Reads small source files ahead on threads of their own, so that opening
// and reading the next files overlaps enciphering and writing the current one
// (a tree of many small files is mostly system calls). A transform, such as
// enciphering, may run on the reading thread too, so several files are worked
// on at once. Each file's content, or the failure its read met, waits for its
// turn: the job sees the same bytes and the same errors in the same order as
// reading in place.
//
// A source listed as the file itself is opened without following a link at
// its name: a link put there since the listing is not read through, and the
// source's recorded size is stored as zeros with a warning instead.
class SourcePrefetcher {
public:
    struct Source {
        std::u16string path;
        uint64_t size = 0;         // exactly this much is read; 0 reads nothing
        bool throughLink = false;  // listed through a symbolic link at its name
    };
    // A source of a tree, by its item's place in the tree's items: its path
    // is made when it is opened (on any thread), so a deep tree's paths are
    // never all held at once.
    struct Listed {
        uint64_t size = 0;
        bool throughLink = false;
    };
    // Sources are asked of the job by number, on any thread, from its own
    // list: nothing is kept for each source, however many there are.
    using ListedOf = std::function<Listed(size_t index)>;
    using PathOf = std::function<std::u16string(size_t index)>;
    using Options = PrefetchOptions;
    // A source's content as read ahead (and transformed).
    struct Prefetched {
        std::vector<uint8_t> bytes;
        // What the job says of it afterwards: it grew, or was swapped for a link.
        std::optional<WarningReason> note;
    };
    static constexpr unsigned kMostReaders = 4;

    // Reads ahead on the job's workers, up to kMostReaders of them at once;
    // without workers nothing is read ahead. A tree's files are opened in
    // their folders, held open as the readers go (FolderChain), never by
    // their paths; sources given by path are opened by it. listedOf: each of
    // the tree's items as the job reads it.
    SourcePrefetcher(pipeline::Workers& workers, const SourceTree& tree, ListedOf listedOf, Options options = {});
    SourcePrefetcher(pipeline::Workers& workers, std::vector<Source> sources, Options options = {});
    // Stops reading ahead; waits for the reads in progress, which are small.
    ~SourcePrefetcher();
    SourcePrefetcher(const SourcePrefetcher&) = delete;
    SourcePrefetcher& operator=(const SourcePrefetcher&) = delete;

    // The content of source `index`, or nullopt when it is not read ahead
    // (empty or large: read it in place) or an index at or past it was taken
    // already. Waits for it to be read; throws what reading it threw. Called
    // from the job's thread.
    std::optional<Prefetched> Take(size_t index);
    Source At(size_t index) const;
    // Whether a file listed empty (at path) holds bytes by now, which the job
    // does not store. Called from the job's thread.
    bool GrewSinceListedEmpty(size_t index, const std::u16string& path);

private:
    struct Slot {
        Prefetched content;
        std::exception_ptr failure;
    };
    // Sources read together, in a row: one item of the queue.
    struct Batch {
        size_t first = 0;  // the batch covers sources [first, end)
        size_t end = 0;
        std::vector<size_t> indices;  // those read ahead
    };
    struct Claimed {
        uint64_t order;
        Batch batch;
    };
    class Folders;             // a reader's own
    friend class SourceInput;  // opens the sources it reads in place as the readers do
    struct Reader;             // what a worker reading a batch keeps for the next one

    // How many sources in a row a reader takes on at once, for the transform.
    static constexpr size_t kReadBatch = 8;
    // Batches read and not taken yet, at most: tiny files would fill the room
    // in bytes by the hundred thousand, each holding several times its bytes
    // besides; a few hundred keep the readers busy.
    static constexpr size_t kMostBatchesAhead = 64;

    SourcePrefetcher(pipeline::Workers& workers, std::shared_ptr<const std::vector<Source>> sources, Options options);
    SourcePrefetcher(pipeline::Workers& workers, const SourceTree* tree, size_t count, ListedOf listedOf, PathOf pathOf,
                     Options options);
    // The tree's item of a source; none for sources given by path.
    const SourceItem* ItemAt(size_t index) const { return tree_ != nullptr ? &tree_->Items()[index] : nullptr; }
    bool ReadsAhead(size_t index) const;
    // Opens a source the job reads in place, as the readers open theirs.
    std::optional<WarningReason> OpenInPlace(std::optional<MFCEx::CFileW>& file, size_t index,
                                             const std::u16string& path);
    // Hands the workers the next batches while there is room for them.
    void ClaimAhead(bool evenWithoutRoom);
    std::vector<Slot> ReadBatch(const Batch& batch);
    Slot Read(size_t index, Folders& folders) const;

    const SourceTree* tree_;  // none for sources given by path
    const size_t count_;
    ListedOf listedOf_;
    PathOf pathOf_;
    Options options_;
    const bool readsAhead_;
    // The job's thread's own:
    size_t nextClaim_ = 0;         // the first source not in a batch yet
    std::deque<Claimed> claimed_;  // batches handed on, in order
    std::vector<Slot> current_;    // the batch being taken, by index - currentFirst_
    size_t currentFirst_ = 0;
    size_t nextTake_ = 0;
    std::unique_ptr<Folders> ownFolders_;  // for what the job's thread opens
    pipeline::Spares<std::shared_ptr<Reader>> readers_{kMostReaders};
    pipeline::OrderedQueue<Batch, std::vector<Slot>> batches_;  // last: its steps use the above
};

// Reads one large source file ahead on the job's workers, a piece at a time,
// so that the job's thread only enciphers while the next piece is read.
// Pieces are memory the caller recycles (the writing stage's spare pieces),
// so nothing is copied or allocated for each. Each piece, or the failure its
// read met, comes in order; a few wait at most.
class PieceReadAhead {
public:
    using Spare = std::function<std::vector<uint8_t>()>;  // memory for a piece, of any size
    static constexpr size_t kMostWaiting = 8;

    // Reads size bytes of file, open at its start, in pieces of pieceSize;
    // a file that ends early gives zeros for the rest and says it shrank.
    PieceReadAhead(pipeline::Workers& workers, MFCEx::CFileW& file, uint64_t size, size_t pieceSize, Spare spare);
    // Stops reading and waits for the read in progress.
    ~PieceReadAhead() = default;
    PieceReadAhead(const PieceReadAhead&) = delete;
    PieceReadAhead& operator=(const PieceReadAhead&) = delete;

    // The next piece: pieceSize bytes, or the rest; waits for it to be read.
    // Throws what reading it threw.
    std::vector<uint8_t> Next();
    // After the last piece: whether the file held more than size bytes.
    bool Grew() const { return grew_; }
    // Whether it ended before size bytes (the rest came as zeros).
    bool Shrank() const { return shrank_; }

private:
    struct Piece {
        std::vector<uint8_t> bytes;
        bool last = false;
        bool grew = false;
        bool shrank = false;
    };
    Piece ReadNext();  // a worker's step; the steps run one after the other

    MFCEx::CFileW& file_;
    const size_t pieceSize_;
    Spare spare_;
    uint64_t unread_;  // the steps' own
    // The job's thread's own:
    uint64_t pieces_;  // in the whole file
    uint64_t put_ = 0;
    uint64_t taken_ = 0;
    bool grew_ = false;
    bool shrank_ = false;
    pipeline::OrderedQueue<uint64_t, Piece> reads_;  // last: its steps use the above
};

// One source's recorded size, from what was read ahead or from the file itself
// (opened with the deny-write share mode). Exactly the recorded size is
// stored: a file that grew is cut there, and one that shrank, was removed or
// became a folder since it was listed gets zeros where it could not be read;
// each says so (Note), and the job goes on with the other files. Read
// it one way: into the caller's buffer (SourceReader) or in pieces of memory
// of their own (SourcePieceReader).
class SourceInput {
public:
    uint64_t Remaining() const { return remaining_; }
    // What the job says of the source afterwards: it held more or less than
    // its recorded size, or a link, nothing or a folder stood at its name
    // (its size stored as zeros).
    std::optional<WarningReason> Note() const { return note_; }

protected:
    SourceInput(SourcePrefetcher& prefetcher, size_t index, const std::u16string& path, uint64_t size);
    void ReadInto(uint8_t* buffer, uint32_t count);
    // Once everything was read: whether the file held more than its recorded size.
    void CloseFile();

    const std::u16string& path_;
    uint64_t remaining_;
    std::optional<WarningReason> note_;
    std::optional<SourcePrefetcher::Prefetched> ahead_;
    size_t aheadTaken_ = 0;
    std::optional<MFCEx::CFileW> file_;
};

// Reads a source into the caller's buffer, a piece at a time.
class SourceReader : public SourceInput {
public:
    SourceReader(SourcePrefetcher& prefetcher, size_t index, const std::u16string& path, uint64_t size)
        : SourceInput(prefetcher, index, path, size)
    {
    }
    // Fills the buffer with the next `count` bytes, count <= Remaining().
    void ReadPiece(uint8_t* buffer, uint32_t count) { ReadInto(buffer, count); }
    void Close() { CloseFile(); }
};

// Reads a source in pieces of memory of their own, taken from spare, to work
// on in place and hand on; a large file read in place is read ahead on the
// job's workers.
class SourcePieceReader : public SourceInput {
public:
    // Files from this size on that are read in place are read ahead in pieces
    // when the job has workers.
    static constexpr uint64_t kReadAheadInPiecesFrom = 1u << 20;

    SourcePieceReader(SourcePrefetcher& prefetcher, size_t index, const std::u16string& path, uint64_t size,
                      size_t pieceSize, PieceReadAhead::Spare spare, pipeline::Workers& workers);
    // The next min(pieceSize, Remaining()) bytes.
    std::vector<uint8_t> NextPiece();
    void Close();

private:
    const size_t pieceSize_;
    PieceReadAhead::Spare spare_;
    std::optional<PieceReadAhead> piecesAhead_;  // after file_, which it reads
};

}  // namespace qxv::container
