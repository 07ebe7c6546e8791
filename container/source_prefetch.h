#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "container/file_w.h"
#include "container/job_threads.h"
#include "container/job_warning.h"

namespace qxv::container {

struct PrefetchOptions {
    // Files up to maxFileSize are read ahead, holding at most
    // maxBufferedBytes (or one file) that the job has not taken yet.
    size_t maxFileSize = 256 * 1024;
    size_t maxBufferedBytes = 8 * 1024 * 1024;
    // Job threads: as many reading threads, up to a few; with one, nothing
    // is read ahead.
    unsigned threads = JobThreads();
    // A source's content, read whole.
    struct Content {
        size_t index;
        std::vector<uint8_t>* bytes;
    };
    // Applied on the reading thread to contents read whole, a few files at a
    // time, so that it can work on several at once (a cipher on several
    // streams); the taker gets what it made. What it throws fails them all.
    using Transform = std::function<void(std::span<const Content> batch)>;
    // Makes each reading thread's own transform, which may keep what it set up
    // from one file to the next (a keyed cipher). None: contents stay as read.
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
    using Options = PrefetchOptions;
    static constexpr unsigned kMostReaders = 4;

    explicit SourcePrefetcher(std::vector<Source> sources, Options options = {});
    // Stops reading ahead; waits for the reads in progress, which are small.
    ~SourcePrefetcher();
    SourcePrefetcher(const SourcePrefetcher&) = delete;
    SourcePrefetcher& operator=(const SourcePrefetcher&) = delete;

    // The content of source `index`, or nullopt when it is not read ahead
    // (empty or large: read it in place) or an index at or past it was taken
    // already. Throws what reading it threw. note: what the job says of it
    // afterwards (it grew, or was swapped for a link). Called from one thread.
    std::optional<std::vector<uint8_t>> Take(size_t index, std::optional<WarningReason>* note = nullptr);
    const Source& At(size_t index) const { return sources_[index]; }

private:
    struct Slot {
        bool ready = false;
        std::optional<WarningReason> note;
        std::vector<uint8_t> content;
        std::exception_ptr failure;
    };

    // How many sources the taker lets the readers get ahead before it is woken.
    static constexpr size_t kWakeBatch = 32;
    // How many sources in a row a reader takes on at once, for the transform.
    static constexpr size_t kReadBatch = 8;

    class Folders;              // a reading thread's own
    friend class SourceReader;  // opens the sources it reads in place as the readers do

    bool ReadsAhead(size_t index) const;
    // With the mutex held:
    void SkipToNextClaim();
    bool HasRoomFor(size_t index) const;
    void AdvanceFilled();
    bool TakerMayGo() const;  // the source it waits for is ready, and a batch or nothing more
    void Run();
    Slot Read(size_t index, Folders& folders) const;

    std::vector<Source> sources_;
    Options options_;
    unsigned readerCount_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable filled_;  // the taker waits here
    std::condition_variable room_;    // readers wait here
    size_t bufferedBytes_ = 0;
    size_t nextClaim_ = 0;   // the next source a reader reads, or past the end
    size_t filledUpTo_ = 0;  // every source before it that is read ahead is ready
    size_t nextTake_ = 0;    // the taking thread's own
    size_t takerWantsUpTo_ = 0;
    unsigned readersWaiting_ = 0;  // for room
    unsigned readersRunning_ = 0;
    bool takerWaiting_ = false;
    bool stopping_ = false;
    std::vector<std::thread> readers_;
};

// A file listed empty is never opened: true when it holds bytes by now,
// which the job does not store.
bool GrewSinceListedEmpty(const std::u16string& path);

// Reads one large source file ahead on a thread of its own, a piece at a
// time, so that the job's thread only enciphers while the next piece is
// read. Pieces are memory the caller recycles (the writing stage's spare
// pieces), so nothing is copied or allocated for each. Each piece, or the
// failure its read met, comes in order; a few wait at most.
class PieceReadAhead {
public:
    using Spare = std::function<std::vector<uint8_t>()>;  // memory for a piece, of any size
    static constexpr size_t kMostWaiting = 8;

    // Reads size bytes of file, open at its start, in pieces of pieceSize;
    // a file that ends early is end-of-file naming path, as read in place.
    PieceReadAhead(MFCEx::CFileW& file, const std::u16string& path, uint64_t size, size_t pieceSize, Spare spare);
    // Stops reading and waits for the read in progress.
    ~PieceReadAhead();
    PieceReadAhead(const PieceReadAhead&) = delete;
    PieceReadAhead& operator=(const PieceReadAhead&) = delete;

    // The next piece: pieceSize bytes, or the rest. Throws what reading it threw.
    std::vector<uint8_t> Next();
    // After the last piece: whether the file held more than size bytes.
    bool Grew() const { return grew_; }

private:
    struct Piece {
        std::vector<uint8_t> bytes;
        std::exception_ptr failure;
    };
    void Run();

    MFCEx::CFileW& file_;
    const std::u16string& path_;
    uint64_t unread_;  // the reading thread's own
    const size_t pieceSize_;
    Spare spare_;

    std::mutex mutex_;
    std::condition_variable ready_;  // the job's thread waits here
    std::condition_variable room_;   // the reading thread waits here
    std::deque<Piece> waiting_;
    bool jobWaiting_ = false;
    bool readerWaiting_ = false;
    bool stopping_ = false;
    bool grew_ = false;  // written before the last piece is queued
    std::thread thread_;
};

// One source's recorded size, piece by piece, from what was read ahead or
// from the file itself (opened with the deny-write share mode). Exactly the
// recorded size is stored: a file that grew is cut there and says so (Grew),
// and one that shrank throws end-of-file naming it rather than leave a
// container that lies.
class SourceReader {
public:
    // Files from this size on that are read in place are read ahead in pieces
    // (NextPiece) when the job may use more than one thread.
    static constexpr uint64_t kReadAheadInPiecesFrom = 1u << 20;

    SourceReader(SourcePrefetcher& prefetcher, size_t index, const std::u16string& path, uint64_t size);
    // Fills the buffer with the next `count` bytes, count <= Remaining().
    void ReadPiece(uint8_t* buffer, uint32_t count);
    // The next min(pieceSize, Remaining()) bytes in memory of their own,
    // taken from spare, to work on in place and hand on. pieceSize is the
    // same on every call, and ReadPiece is not mixed in.
    std::vector<uint8_t> NextPiece(size_t pieceSize, const PieceReadAhead::Spare& spare);
    uint64_t Remaining() const { return remaining_; }
    // Once everything was read: whether the file held more than its recorded size.
    void Close();
    // What the job says of the source afterwards: it held more than its
    // recorded size, or a link stood at its name (its size stored as zeros).
    std::optional<WarningReason> Note() const { return note_; }

private:
    const std::u16string& path_;
    uint64_t remaining_;
    std::optional<WarningReason> note_;  // before ahead_, which sets it
    std::optional<std::vector<uint8_t>> ahead_;
    size_t aheadTaken_ = 0;
    std::optional<MFCEx::CFileW> file_;
    std::optional<PieceReadAhead> piecesAhead_;  // after file_, which it reads
};

}  // namespace qxv::container
