#pragma once
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "container/file_w.h"
#include "container/job_threads.h"

namespace qxv::container {

struct PrefetchOptions {
    // Files up to maxFileSize are read ahead, holding at most
    // maxBufferedBytes (or one file) that the job has not taken yet.
    size_t maxFileSize = 256 * 1024;
    size_t maxBufferedBytes = 8 * 1024 * 1024;
    // Job threads: as many reading threads, up to a few; with one, nothing
    // is read ahead.
    unsigned threads = JobThreads();
    // Applied to a source's content on the reading thread once it is read
    // whole; the taker gets what it made.
    std::function<void(size_t index, std::vector<uint8_t>& content)> transform;
};

// Reads small source files ahead on threads of their own, so that opening
// and reading the next files overlaps enciphering and writing the current one
// (a tree of many small files is mostly system calls). A transform, such as
// enciphering, may run on the reading thread too, so several files are worked
// on at once. Each file's content, or the failure its read met, waits for its
// turn: the job sees the same bytes and the same errors in the same order as
// reading in place.
class SourcePrefetcher {
public:
    struct Source {
        std::u16string path;
        uint64_t size = 0;  // exactly this much is read; 0 reads nothing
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
    // already. Throws what reading it threw. grew: the file had more than its
    // recorded size. Called from one thread.
    std::optional<std::vector<uint8_t>> Take(size_t index, bool* grew = nullptr);

private:
    struct Slot {
        bool ready = false;
        bool grew = false;
        std::vector<uint8_t> content;
        std::exception_ptr failure;
    };

    // How many sources the taker lets the readers get ahead before it is woken.
    static constexpr size_t kWakeBatch = 32;

    bool ReadsAhead(size_t index) const;
    // With the mutex held:
    void SkipToNextClaim();
    bool HasRoomFor(size_t index) const;
    void AdvanceFilled();
    bool TakerMayGo() const;  // the source it waits for is ready, and a batch or nothing more
    void Run();
    Slot Read(size_t index) const;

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

// One source's recorded size, piece by piece, from what was read ahead or
// from the file itself (opened with the deny-write share mode). Exactly the
// recorded size is stored: a file that grew is cut there and says so (Grew),
// and one that shrank throws end-of-file naming it rather than leave a
// container that lies.
class SourceReader {
public:
    SourceReader(SourcePrefetcher& prefetcher, size_t index, const std::u16string& path, uint64_t size);
    // Fills the buffer with the next `count` bytes, count <= Remaining().
    void ReadPiece(uint8_t* buffer, uint32_t count);
    uint64_t Remaining() const { return remaining_; }
    // Once everything was read: whether the file held more than its recorded size.
    void Close();
    bool Grew() const { return grew_; }

private:
    const std::u16string& path_;
    uint64_t remaining_;
    bool grew_ = false;  // before ahead_, which sets it
    std::optional<std::vector<uint8_t>> ahead_;
    size_t aheadTaken_ = 0;
    std::optional<MFCEx::CFileW> file_;
};

}  // namespace qxv::container
