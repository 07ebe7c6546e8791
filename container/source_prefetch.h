#pragma once
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "container/file_w.h"

namespace qxv::container {

// Reads small source files ahead on a second thread, so that opening and
// reading the next files overlaps enciphering and writing the current one (a
// tree of many small files is mostly system calls). Each file's content, or
// the failure its read met, waits for its turn: the job sees the same bytes
// and the same errors in the same order as reading in place.
class SourcePrefetcher {
public:
    struct Source {
        std::u16string path;
        uint64_t size = 0;  // exactly this much is read; 0 reads nothing
    };

    static constexpr size_t kDefaultMaxFileSize = 256 * 1024;
    static constexpr size_t kDefaultMaxBufferedBytes = 8 * 1024 * 1024;

    // Files up to maxFileSize are read ahead, holding at most maxBufferedBytes
    // (or one file) that the job has not taken yet.
    explicit SourcePrefetcher(std::vector<Source> sources, size_t maxFileSize = kDefaultMaxFileSize,
                              size_t maxBufferedBytes = kDefaultMaxBufferedBytes);
    // Stops reading ahead; waits for the read in progress, which is small.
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

    // How many sources the taker lets the reader get ahead before it is woken.
    static constexpr size_t kWakeBatch = 32;

    bool ReadsAhead(size_t index) const;
    bool HasRoomForReader() const;  // with the mutex held
    void Run();

    std::vector<Source> sources_;
    size_t maxFileSize_;
    size_t maxBufferedBytes_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable filled_;  // the taker waits here
    std::condition_variable room_;    // the reader waits here
    size_t bufferedBytes_ = 0;
    size_t filledUpTo_ = 0;  // every source before it that is read ahead is ready
    size_t nextTake_ = 0;    // the taking thread's own
    size_t takerWantsUpTo_ = 0;
    uint64_t readerWantsBytes_ = 0;
    bool takerWaiting_ = false;
    bool readerWaiting_ = false;
    bool stopping_ = false;
    std::thread reader_;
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
