/*
 * Tests that ParallelDeflater, which compresses fixed-size blocks on worker threads, still emits
 * one zlib stream that a single plain uncompress call reads back. Deflate drives either deflater
 * the same way: it feeds pieces, marks the last one, and collects output through a callback that
 * must get full buffers until one short final buffer. Results are compared across thread counts
 * and piece sizes, against the single-threaded Deflater, and with a sink that throws partway
 * through.
 */
#include "container/parallel_deflater.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "container/deflater.h"

namespace qxv::container {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kBlock = ParallelDeflater::kBlockSize;

// A linear congruential step that updates state in place; fixed seeds make every generated input
// the same on each run.
uint32_t Next(uint32_t& state) { return state = state * 1664525u + 1013904223u; }

// Words from a small vocabulary in varying order: compresses about as text does.
Bytes TextLike(size_t size)
{
    static const char* const kWords[] = {"the ",   "file ",   "key ",    "folder ", "is ",      "written ",
                                         "and ",   "read ",   "again\n", "with ",   "a ",       "stream ",
                                         "block ", "cipher ", "of ",     "data ",   "sixteen ", "bytes, "};
    Bytes bytes;
    // The loop can overshoot by at most one word, under 16 bytes, before resize trims the input to
    // size.
    bytes.reserve(size + 16);
    uint32_t state = 7;
    while (bytes.size() < size) {
        // Uses the high bits, since the low bits of this kind of generator repeat with short
        // periods.
        const char* word = kWords[(Next(state) >> 16) % std::size(kWords)];
        bytes.insert(bytes.end(), word, word + std::char_traits<char>::length(word));
    }
    bytes.resize(size);
    return bytes;
}

Bytes Random(size_t size)
{
    Bytes bytes(size);
    uint32_t state = 11;
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(Next(state) >> 24);
    return bytes;
}

// Feeds `plain` in pieces of `piece` bytes and checks that only the last output piece is short.
template <typename D>
Bytes Deflate(D& deflater, const Bytes& plain, size_t bufferSize, size_t piece)
{
    Bytes packed;
    bool ended = false;
    // Every buffer must be full, non-empty and come before any short one; ended is set by the
    // first short buffer and any later call fails the check.
    const auto keep = [&](std::span<uint8_t> room, size_t length) {
        EXPECT_FALSE(ended) << "output after a short piece";
        EXPECT_EQ(room.size(), bufferSize);
        EXPECT_GT(length, 0u);
        ended = length < bufferSize;
        packed.insert(packed.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(length));
    };
    size_t at = 0;
    // A do-while so even empty input makes one Put with the last-piece flag set, which the "empty"
    // case needs.
    do {
        const size_t length = std::min(piece, plain.size() - at);
        deflater.Put(std::span(plain).subspan(at, length), at + length == plain.size(), keep);
        at += length;
    } while (at < plain.size());
    return packed;
}

Bytes Parallel(const Bytes& plain, unsigned threads, size_t bufferSize = 8192, size_t piece = 50000)
{
    pipeline::Workers workers{pipeline::ThreadBudget(threads)};
    ParallelDeflater deflater(bufferSize, workers);
    return Deflate(deflater, plain, bufferSize, piece);
}

Bytes Single(const Bytes& plain, size_t bufferSize = 8192)
{
    Deflater deflater(bufferSize);
    return Deflate(deflater, plain, bufferSize, 50000);
}

// Plain zlib, in one call: what any reader of the format does.
Bytes Inflate(const Bytes& packed, size_t size)
{
    // One spare byte, so a stream that inflates to even one byte too many shows up in the
    // comparison.
    Bytes plain(size + 1);
    uLongf length = static_cast<uLongf>(plain.size());
    EXPECT_EQ(uncompress(plain.data(), &length, packed.data(), static_cast<uLong>(packed.size())), Z_OK);
    plain.resize(length);
    return plain;
}

TEST(ParallelDeflater, PlainZlibInflatesTheSameBytesWhateverTheThreadsAndPieces)
{
    struct Case {
        const char* name;
        Bytes plain;
    };
    const Case cases[] = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"exactly one block", TextLike(kBlock)},
        {"one block and a byte", TextLike(kBlock + 1)},
        {"text, many blocks", TextLike(20 * kBlock + 12345)},
        {"random, many blocks", Random(9 * kBlock + 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The one-thread output is the reference every other thread count and piece size must
        // match byte for byte.
        const Bytes reference = Parallel(c.plain, 1);
        EXPECT_EQ(Inflate(reference, c.plain.size()), c.plain);
        // Blocks and dictionaries follow the input alone, so every count writes the same stream.
        for (unsigned threads : {2u, 8u}) {
            // A piece size that divides nothing, exactly one block, and three blocks plus 5, so
            // block edges fall inside, at and between pieces.
            for (size_t piece : {size_t{4093}, kBlock, 3 * kBlock + 5}) {
                EXPECT_EQ(Parallel(c.plain, threads, 8192, piece), reference) << threads << " threads, " << piece;
            }
        }
    }
}

TEST(ParallelDeflater, OneBlockIsTheDeflatersStreamAndManyStayWithinOnePercentOfIt)
{
    const Bytes small = TextLike(kBlock - 100);
    EXPECT_EQ(Parallel(small, 2), Single(small));

    for (const Bytes& plain : {TextLike(4 << 20), Random(4 << 20)}) {
        const Bytes single = Single(plain);
        const Bytes parallel = Parallel(plain, 2);
        // Integer form of "at most 1% larger": parallel × 100 ≤ single × 101.
        EXPECT_LE(parallel.size() * 100, single.size() * 101) << "single " << single.size();
        EXPECT_EQ(Inflate(parallel, plain.size()), plain);
    }
}

// A sink that fails (a full disk, a cancelled job) leaves through the caller,
// with blocks still being compressed; the workers are stopped and joined.
TEST(ParallelDeflater, AFailingSinkLeavesCleanlyWhileBlocksAreInFlight)
{
    const Bytes plain = Random(24 * kBlock);
    for (unsigned threads : {2u, 8u}) {
        size_t calls = 0;
        const auto failing = [&](std::span<uint8_t>, size_t) {
            // Throws on the third buffer, while later blocks are still queued on the workers.
            if (++calls == 3) throw std::runtime_error("disk full");
        };
        pipeline::Workers workers{pipeline::ThreadBudget(threads)};
        ParallelDeflater deflater(4096, workers);
        // Each block goes in as its own Put, and the last one is flagged; the exception must come
        // out through Put, not stay on a worker thread.
        EXPECT_THROW(for (size_t at = 0; at < plain.size(); at += kBlock)
                         deflater.Put(std::span(plain).subspan(at, kBlock), at + kBlock == plain.size(), failing),
                     std::runtime_error);
    }
}

}  // namespace
}  // namespace qxv::container
