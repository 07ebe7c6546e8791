#include "container/source_prefetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>

#include "container/engine_failures.h"
#include "platform/fault_injection.h"
#include "platform/win32_error.h"
#include "tests/support/temp_folder.h"

namespace qxv::container {
namespace {

namespace fs = std::filesystem;
using MFCEx::CFileExceptionW;

std::vector<uint8_t> Content(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

void Write(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What Take gave: the bytes, or nothing.
std::optional<std::vector<uint8_t>> Taken(SourcePrefetcher& prefetcher, size_t index)
{
    std::optional<SourcePrefetcher::Prefetched> taken = prefetcher.Take(index);
    if (!taken) return std::nullopt;
    return std::move(taken->bytes);
}

// One reading worker or several: the same bytes and failures, in turn.
class SourcePrefetcherTest : public ::testing::TestWithParam<unsigned> {
protected:
    static SourcePrefetcher::Options Limits(size_t maxFileSize, size_t maxBufferedBytes)
    {
        return {maxFileSize, maxBufferedBytes, {}, 0};
    }
    pipeline::Workers workers_{pipeline::ThreadBudget(GetParam() + 1)};
};

INSTANTIATE_TEST_SUITE_P(Readers, SourcePrefetcherTest, ::testing::Values(2u, 4u),
                         [](const auto& param) { return std::to_string(param.param) + "Readers"; });

// Each source's bytes or failure arrives at its own turn, whatever the readers
// met before or after it.
TEST_P(SourcePrefetcherTest, GivesEachSourceItsBytesOrItsFailureInTurn)
{
    qxv::testing::TempFolder root;
    Write(root.Path() / "a", Content(1000, 1));
    Write(root.Path() / "short", Content(10, 2));  // recorded as 20: it shrank
    Write(root.Path() / "big", Content(5000, 3));
    Write(root.Path() / "c", Content(300, 4));
    const auto path = [&](const char* name) { return (root.Path() / name).u16string(); };
    SourcePrefetcher prefetcher(workers_,
                                {{path("a"), 1000},
                                 {path("missing"), 40},
                                 {path("short"), 20},
                                 {path("big"), 5000},
                                 {path("folder"), 0},
                                 {path("c"), 300}},
                                Limits(4096, 2048));

    EXPECT_EQ(Taken(prefetcher, 0), Content(1000, 1));
    // Gone, or shorter than listed: the listed size, zeros where nothing was read, and a note.
    const std::optional<SourcePrefetcher::Prefetched> missing = prefetcher.Take(1);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->bytes, std::vector<uint8_t>(40, 0));
    EXPECT_EQ(missing->note, WarningReason::kGoneBeforeRead);
    const std::optional<SourcePrefetcher::Prefetched> shrunk = prefetcher.Take(2);
    ASSERT_TRUE(shrunk.has_value());
    std::vector<uint8_t> madeUp = Content(10, 2);
    madeUp.resize(20, 0);
    EXPECT_EQ(shrunk->bytes, madeUp);
    EXPECT_EQ(shrunk->note, WarningReason::kShrankWhileRead);
    EXPECT_EQ(Taken(prefetcher, 3), std::nullopt);  // larger than read-ahead: read in place
    EXPECT_EQ(Taken(prefetcher, 4), std::nullopt);
    EXPECT_EQ(Taken(prefetcher, 5), Content(300, 4));
}

// A source longer than its recorded size is read only that far, read ahead
// or in place, and says it grew; one of exactly that size does not. With one
// job thread nothing is read ahead.
TEST(SourceReader, ReadsTheRecordedSizeAndTellsWhetherTheFileGrew)
{
    for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        qxv::testing::TempFolder root;
        const auto path = [&](const char* name) { return (root.Path() / name).u16string(); };
        Write(root.Path() / "small", Content(1000, 1));
        Write(root.Path() / "small-grown", Content(1001, 2));
        Write(root.Path() / "big", Content(9000, 3));
        Write(root.Path() / "big-grown", Content(9001, 4));
        const std::vector<SourcePrefetcher::Source> sources{
            {path("small"), 1000}, {path("small-grown"), 1000}, {path("big"), 9000}, {path("big-grown"), 9000}};
        pipeline::Workers workers{pipeline::ThreadBudget(threads)};
        SourcePrefetcher prefetcher(workers, sources, {4096, 8192, {}, 0});
        for (size_t index = 0; index < sources.size(); ++index) {
            SCOPED_TRACE(index);
            SourceReader reader(prefetcher, index, sources[index].path, sources[index].size);
            std::vector<uint8_t> bytes(sources[index].size);
            for (size_t done = 0; reader.Remaining() > 0; done += 500)
                reader.ReadPiece(bytes.data() + done,
                                 static_cast<uint32_t>(std::min<uint64_t>(500, reader.Remaining())));
            reader.Close();
            EXPECT_EQ(bytes, Content(sources[index].size, static_cast<uint8_t>(index + 1)));
            EXPECT_EQ(reader.Note() == WarningReason::kGrewWhileRead, index % 2 == 1);
        }
    }
}

// A large file taken in pieces: read in place with one job thread, ahead on
// a worker with more. Either way the same pieces in the spare
// memory given, the same growth; a file that shrank is made up with zeros and
// noted, and a read that failed stops it at the piece concerned, naming the file.
TEST(SourcePieceReader, PiecesOfALargeFileComeInTurnReadAheadOrInPlace)
{
    constexpr size_t kPiece = 64 * 1024;
    constexpr uint64_t kSize = SourcePieceReader::kReadAheadInPiecesFrom + 1000;
    qxv::testing::TempFolder root;
    const fs::path file = root.Path() / "large";
    const std::u16string path = file.u16string();  // the reader keeps a reference
    for (const unsigned threads : {1u, 2u}) {
        pipeline::Workers workers{pipeline::ThreadBudget(threads)};
        struct Case {
            const char* name;
            size_t onDisk;
            std::optional<platform::InjectedFault> fault;
            std::optional<size_t> failsAtPiece;
        };
        const Case cases[] = {
            {"exact", kSize, {}, {}},
            {"grown", kSize + 1, {}, {}},
            {"shrunk", kSize - 70'000, {}, {}},  // made up with zeros, and noted
            {"a read fails", kSize, platform::InjectedFault{platform::FileOperation::Read, 3, EIO}, 2},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            Write(file, Content(c.onDisk, 5));
            SourcePrefetcher prefetcher(workers, {{path, kSize}}, {4096, 8192, {}, 0});
            std::vector<platform::InjectedFault> faults;
            if (c.fault) faults.push_back(*c.fault);
            platform::FaultInjection plan(faults);
            std::atomic<size_t> spares{0};
            SourcePieceReader reader(
                prefetcher, 0, path, kSize, kPiece,
                [&] {
                    ++spares;
                    return std::vector<uint8_t>(7, 0xEE);
                },
                workers);
            std::vector<uint8_t> bytes;
            size_t pieces = 0;
            try {
                while (reader.Remaining() > 0) {
                    const std::vector<uint8_t> piece = reader.NextPiece();
                    EXPECT_EQ(piece.size(), std::min<uint64_t>(kPiece, kSize - bytes.size()));
                    bytes.insert(bytes.end(), piece.begin(), piece.end());
                    ++pieces;
                }
                reader.Close();
                EXPECT_FALSE(c.failsAtPiece.has_value());
                std::vector<uint8_t> expected = Content(std::min<uint64_t>(c.onDisk, kSize), 5);
                expected.resize(kSize, 0);
                EXPECT_EQ(bytes, expected);
                EXPECT_EQ(reader.Note() == WarningReason::kGrewWhileRead, c.onDisk > kSize);
                EXPECT_EQ(reader.Note() == WarningReason::kShrankWhileRead, c.onDisk < kSize);
                EXPECT_EQ(spares.load(), pieces);
            } catch (const CFileExceptionW& failure) {
                EXPECT_EQ(pieces, c.failsAtPiece.value_or(~size_t{0}));
                EXPECT_EQ(failure.m_strFileName, path);
                const std::vector<uint8_t> whole = Content(kSize, 5);
                EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), whole.begin()));
            }
        }
    }
}

// A job that skips sources, or stops before taking them, must neither wait
// for ever nor keep the readers waiting for room.
TEST_P(SourcePrefetcherTest, SkippedAndUntakenSourcesNeverBlock)
{
    qxv::testing::TempFolder root;
    std::vector<SourcePrefetcher::Source> sources;
    for (int i = 0; i < 50; ++i) {
        const fs::path file = root.Path() / ("f" + std::to_string(i));
        Write(file, Content(1000, static_cast<uint8_t>(i)));
        sources.push_back({file.u16string(), 1000});
    }
    const auto start = std::chrono::steady_clock::now();
    {
        SourcePrefetcher prefetcher(workers_, sources, Limits(4096, 3000));  // room for three at a time
        EXPECT_EQ(Taken(prefetcher, 40), Content(1000, 40));
        EXPECT_EQ(Taken(prefetcher, 10), std::nullopt);  // already passed over
        EXPECT_EQ(Taken(prefetcher, 41), Content(1000, 41));
    }
    {
        SourcePrefetcher untaken(workers_, sources, Limits(4096, 3000));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The transform runs on the readers, a few files at once, and each file
// comes out made from its own content, in turn; a file gone since it was
// listed comes out made from zeros of its size.
TEST_P(SourcePrefetcherTest, TransformedContentComesInTurn)
{
    qxv::testing::TempFolder root;
    std::vector<SourcePrefetcher::Source> sources;
    const auto missing = [](size_t i) { return i % 50 == 18; };
    for (size_t i = 0; i < 200; ++i) {
        const fs::path file = root.Path() / ("f" + std::to_string(i));
        const size_t size = i % 7 == 3 ? 0 : 100 + i * 13;
        if (!missing(i)) Write(file, Content(size, static_cast<uint8_t>(i)));
        sources.push_back({file.u16string(), size});
    }
    std::atomic<size_t> transformed{0};
    SourcePrefetcher::Options options = Limits(4096, 10'000);
    std::atomic<size_t> made{0};
    options.transformOfEachReader = [&] {
        ++made;
        return [&](std::span<const SourcePrefetcher::Options::Content> batch) {
            EXPECT_LE(batch.size(), 8u);
            for (const auto& content : batch) {
                std::reverse(content.bytes->begin(), content.bytes->end());
                content.bytes->push_back(static_cast<uint8_t>(content.index));
                ++transformed;
            }
        };
    };
    SourcePrefetcher prefetcher(workers_, sources, options);
    for (size_t index = 0; index < sources.size(); ++index) {
        SCOPED_TRACE(index);
        std::vector<uint8_t> expected = Content(sources[index].size, static_cast<uint8_t>(index));
        std::reverse(expected.begin(), expected.end());
        expected.push_back(static_cast<uint8_t>(index));
        if (missing(index)) {
            // Gone since it was listed: zeros of its size, made like the rest.
            expected.assign(sources[index].size, 0);
            expected.push_back(static_cast<uint8_t>(index));
        }
        if (sources[index].size == 0) EXPECT_EQ(Taken(prefetcher, index), std::nullopt);
        else EXPECT_EQ(Taken(prefetcher, index), expected);
    }
    EXPECT_EQ(transformed.load(), 171u);
    EXPECT_LE(made.load(), SourcePrefetcher::kMostReaders);  // once a reader, not once a file
}

// A reader that cannot make its transform (a cipher it cannot key) fails the
// files it reads; the job hears it at their turn instead of being ended.
TEST_P(SourcePrefetcherTest, AReaderWithoutItsTransformFailsItsFiles)
{
    qxv::testing::TempFolder root;
    std::vector<SourcePrefetcher::Source> sources;
    for (int i = 0; i < 20; ++i) {
        const fs::path file = root.Path() / ("f" + std::to_string(i));
        Write(file, Content(100, static_cast<uint8_t>(i)));
        sources.push_back({file.u16string(), 100});
    }
    SourcePrefetcher::Options options = Limits(4096, 10'000);
    options.transformOfEachReader = []() -> SourcePrefetcher::Options::Transform { throw std::bad_alloc(); };
    SourcePrefetcher prefetcher(workers_, sources, options);
    for (size_t index = 0; index < sources.size(); ++index) EXPECT_THROW(Taken(prefetcher, index), std::bad_alloc);
}

}  // namespace
}  // namespace qxv::container
