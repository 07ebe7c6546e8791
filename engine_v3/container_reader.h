#pragma once
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "container/byte_sink.h"
#include "container/engine_interface.h"
#include "container/file_w.h"
#include "container/pipeline/ordered_queue.h"
#include "container/read_window.h"
#include "container/restoring_reader.h"
#include "engine_v3/chunk_workers.h"
#include "engine_v3/container_format.h"
#include "engine_v3/key_slots.h"
#include "jobservice/container_inventory.h"

namespace qxv::engine_v3 {

// How a reader's refusal leaves the engine: the problem kept for whoever
// wants to word it, thrown as the job service knows it.
[[noreturn]] void ThrowProblem(Problem problem);
// A key file that cannot serve leaves as a file failure that names it.
[[noreturn]] void ThrowKeyFileError(const KeyFileError& error);

// The header of an open container of fileLength bytes, read from its start
// and judged whole (checksum, fields, cost); throws as ThrowProblem does.
Header ReadContainerHeader(container::MFCEx::CFileW& file, uint64_t fileLength);
// Whether an open file is a container of this format, from its
// magic and version byte: a version it reads; any other is taken for a newer one.
container::HeaderMatch ProbeHeader(container::MFCEx::CFileW& file);

// Restores the files and folders of one third-format container. The
// container is hostile input: the header's cost is judged before any key is
// derived, every length is checked before anything is allocated, and a file
// is given its name only once its last chunk has opened.
class ContainerReader : public container::RestoringReader<std::u16string> {
public:
    ContainerReader(container::DecryptionJob<std::u16string> job, container::ThrottleClock& clock);
    ~ContainerReader() override;

    void OpenContainer() override;
    void ReadRecords() override;
    bool CheckKeyRecord() override;
    bool UnlockDataKey() override;
    void CreateExtractor() override;
    uint64_t ParseEntryList() override;
    void ExtractAll() override;
    container::UnrestoredEntries Unrestored() const override;

    // Read-only inspection (jobservice::TakeInventory): the header, which
    // needs no key; the index; every chunk of every stream opened, and every
    // compressed one inflated, into nothing.
    void DescribeRecords(jobservice::ContainerInventory& inventory) const;
    void DescribeEntries(jobservice::ContainerInventory& inventory) const;
    size_t EntryCount() const { return table_.Size(); }
    jobservice::EntryPlace PlaceOf(size_t index, bool withName = true) const;
    void TestAll(jobservice::ContainerInventory& inventory);

private:
    // A container on standard input is read once from front to end: each
    // entry's record, then its stream, then the next; the index and trailer
    // last, which must list exactly the entries read.
    bool FromInput() const { return job_.fromStandardInput; }
    // Whether entry index has arrived: the one after the last is read from the
    // input (the stream before it passed over as far as it was not read);
    // when there is none, the input's end is judged. False once it ended.
    bool Arrived(size_t index);
    // No record opens at `at`: what follows must be the index of exactly the
    // entries read and the trailer, and then nothing.
    void JudgeEndOfEntries(uint64_t at);
    bool InputEnds(container::UnrestoredReason reason, uint64_t offset);
    // Each file checked into nothing as it arrives, every entry described.
    void TestArriving(jobservice::ContainerInventory& inventory);
    // One entry of a test, named by inventory.currentEntry: read to nothing, a damaged file noted.
    void TestEntry(size_t index, const IndexEntry& entry, const std::u16string& name, container::ByteSink& nothing,
                   jobservice::ContainerInventory& inventory);
    void DescribeEntry(size_t index, const IndexEntry& entry, std::u16string name,
                       jobservice::InventoryEntries& entries, jobservice::ContainerInventory& inventory) const;

    // Opens entry's stream chunk by chunk and hands its bytes on; throws
    // UESF_FORMAT before the last of them when any chunk does not open.
    // Each entry is decoded once for all this: index is its place, entry what it says.
    void RestoreBytes(size_t index, const IndexEntry& entry, container::ByteSink& sink);
    void RestoreStream(size_t index, const IndexEntry& entry, container::ByteSink& sink);
    void OpenStream(size_t index, const IndexEntry& entry, const std::function<void(std::span<const uint8_t>)>& plain);
    // The same into the sink's own pieces, without a copy; false, with
    // nothing done, when the sink keeps no pieces.
    bool OpenStreamIntoPieces(size_t index, const IndexEntry& entry, container::ByteSink& sink);
    // Chunks first to first + count - 1 opened into pieces of pieceLength
    // bytes (a whole number of chunks) from spare.
    std::vector<Bytes> OpenIntoPieces(size_t index, const IndexEntry& entry, uint64_t first, size_t count,
                                      size_t pieceLength, const std::function<Bytes()>& spare);
    // Opens the first batch of the next entry with a stream after index, and
    // more while sink is still writing.
    void OpenNextAhead(size_t index, size_t pieceLength, const std::function<Bytes()>& spare,
                       container::ByteSink& sink);
    // Hands on what was opened ahead of entry index, if anything, and returns
    // the chunks it covers; throws what opening them met.
    uint64_t HandOnOpenedAhead(size_t index, const std::function<void(Bytes&&)>& handOn);
    // One chunk of a large file read into the piece where its plain bytes go
    // and opened there, on the job's threads.
    struct ChunkInPlace {
        std::span<uint8_t> text;  // its sealed bytes less the tag, then its plain bytes
        std::array<uint8_t, kTagLength> tag{};
        uint64_t offset = 0;  // of its sealed bytes in the container
        uint64_t counter = 0;
        bool last = false;
        StreamId id;
    };
    bool OpenInPlace(ChunkInPlace& chunk);
    // A piece of a file's plain bytes to the sink, counted as written.
    void HandOnPiece(container::ByteSink& sink, Bytes&& piece);
    // A file's chunks opened into the sink's pieces, a batch put on the
    // workers before the one before it is handed on; false when the sink keeps
    // no pieces or the container is read only forward.
    bool OpenStreamAhead(size_t index, const IndexEntry& entry, container::ByteSink& sink);
    // Where chunk i of a batch opens: its plain bytes, length long.
    using ChunkPlace = std::function<std::span<uint8_t>(size_t i, size_t length)>;
    // Reads and opens chunks first to first + count - 1 of an entry's stream
    // on the job's threads; throws a read's failure, then kAuthenticationFailed.
    void OpenChunks(size_t index, const IndexEntry& entry, uint64_t first, size_t count, const ChunkPlace& place);
    // Every entry's record says what the index says of it; throws
    // UESF_FORMAT for a file's, kAuthenticationFailed for a folder's.
    void CheckRecord(size_t index, const IndexEntry& entry);
    void CheckFolderRecords();

    std::optional<Header> header_;
    crypto::SecretBytes dataKey_;
    IndexLocation index_;
    IndexTable table_;                     // the entries, each decoded when used; from standard input, as they arrive
    std::vector<uint64_t> recordOffsets_;  // where each entry's record starts, where there are records
    std::optional<RecordWalk> walk_;       // a salvage's: what the walk from the front found
    ChunkWorkers workers_;                 // on the job's workers
    Bytes sealed_;                         // a batch of chunks as stored
    Bytes plain_;                          // the same opened, when the sink keeps no pieces
    struct OpenedAhead {
        size_t index = SIZE_MAX;  // the entry
        size_t chunks = 0;        // its first chunks, opened into pieces
        std::vector<Bytes> pieces;
        std::exception_ptr failure;
    };
    OpenedAhead ahead_;
    // Read from standard input:
    std::optional<RecordWalker> walker_;
    bool inputOver_ = false;
    std::optional<container::UnrestoredEntry> inputEnd_;  // why the end did not prove the entries complete
    // Last: its steps read the container with the key above.
    container::pipeline::OrderedQueue<ChunkInPlace, bool> chunksAhead_;
};

// The incoming record an entry offers the overwrite question and the output tree.
container::FileAttributeRecord IncomingRecord(const IndexEntry& entry);

}  // namespace qxv::engine_v3
