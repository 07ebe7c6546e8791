/*
 * Round-trips data through the container's Deflater and Inflater. Deflated feeds plain bytes in
 * chunks of 1000 and gathers every buffer the deflater hands back, while Inflated feeds a stored
 * stream in small pieces until the inflater ends, then calls Finish. The first test checks that
 * buffers come out full and that zlib itself can unpack the result. The second checks that only
 * the packed length is inflated, and that every length or trailer mismatch fails with the
 * compression error.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "container/deflater.h"
#include "container/engine_failures.h"
#include "container/inflater.h"

namespace qxv::container {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Sample(size_t length)
{
    Bytes bytes(length);
    // The pattern repeats every 13 bytes and shifts by one every 1000 bytes; at i = 1000, 7000 %
    // 13 is 6, plus 1, giving 7.
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>((i * 7) % 13 + (i / 1000));
    return bytes;
}

Bytes Deflated(const Bytes& plain, size_t bufferSize, std::vector<size_t>* pieceLengths = nullptr)
{
    Deflater deflater(bufferSize);
    Bytes packed;
    const auto keep = [&](std::span<uint8_t> room, size_t length) {
        // Each call hands over the whole buffer, and only its first length bytes are stream data.
        EXPECT_EQ(room.size(), bufferSize);
        packed.insert(packed.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(length));
        if (pieceLengths) pieceLengths->push_back(length);
    };
    for (size_t at = 0; at < plain.size(); at += 1000) {
        const size_t length = std::min<size_t>(1000, plain.size() - at);
        // Only the final chunk flags the end, so the deflater flushes its last partial buffer
        // there; for 5000 bytes that is the call at 4000.
        deflater.Put(std::span(plain).subspan(at, length), at + length == plain.size(), keep);
    }
    return packed;
}

// Feeds the stored stream in pieces of `piece` bytes until the inflater ends.
Bytes Inflated(const Bytes& stored, uint64_t packedLength, uint64_t size, size_t piece, size_t buffer)
{
    Inflater inflater(packedLength, size, buffer);
    Bytes out;
    // Feeding stops once the inflater has ended, so padding after the packed length may never be
    // passed in.
    for (size_t at = 0; at < stored.size() && !inflater.Ended(); at += piece)
        inflater.Put(
            std::span(stored).subspan(at, std::min(piece, stored.size() - at)),
            [&](std::span<const uint8_t> produced) { out.insert(out.end(), produced.begin(), produced.end()); });
    // Finish runs whether or not the inflater ended, so a stream that stops short still reaches
    // it.
    inflater.Finish();
    return out;
}

TEST(StreamStages, DeflaterHandsOnOnlyFullBuffersUntilTheEnd)
{
    const Bytes plain = Sample(200000);
    std::vector<size_t> pieces;
    const Bytes packed = Deflated(plain, 256, &pieces);
    ASSERT_GT(pieces.size(), 2u);
    // Every piece but the last must be a full 256-byte buffer.
    for (size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i], 256u);

    Bytes unpacked(plain.size());
    uLongf length = static_cast<uLongf>(unpacked.size());
    // uncompress checks the zlib header and the Adler-32 trailer, so this proves packed is a whole
    // zlib stream.
    ASSERT_EQ(uncompress(unpacked.data(), &length, packed.data(), static_cast<uLong>(packed.size())), Z_OK);
    EXPECT_EQ(unpacked, plain);
}

TEST(StreamStages, InflaterKeepsTheReadersRules)
{
    const Bytes plain = Sample(5000);
    const Bytes packed = Deflated(plain, 512);
    Bytes padded = packed;
    padded.resize(packed.size() + 15, 0xEE);  // padding that is not zlib's

    // Only the packed length reaches inflate, however the pieces fall (the
    // smallest split the Adler-32 trailer).
    // A buffer larger than the size is cut to it, and judges the same.
    constexpr size_t kBuffers[] = {64, 1 << 20};
    for (size_t buffer : kBuffers)
        for (size_t piece : {1u, 3u, 16u, 64u, 4096u})
            EXPECT_EQ(Inflated(padded, packed.size(), plain.size(), piece, buffer), plain)
                << "pieces of " << piece << ", buffer " << buffer;
    const Bytes one = Sample(1);
    const Bytes packedOne = Deflated(one, 512);
    // One byte with a 1 MiB buffer tests the cut to the size at its smallest.
    EXPECT_EQ(Inflated(packedOne, packedOne.size(), 1, 64, 1 << 20), one);

    struct Case {
        const char* name;
        uint64_t packedLength;
        uint64_t size;
        size_t flipped = SIZE_MAX;  // a byte of the stream with its low bit flipped
    };
    // The trailer is the last 4 bytes, so packed.size() - 4 and - 1 are its first and last bytes,
    // and a length 4 short leaves it out entirely.
    const Case failures[] = {
        {"more output than the size", packed.size(), plain.size() - 1},
        {"stream ends short of the size", packed.size(), plain.size() + 1},
        {"stream cut before its end", packed.size() - 4, plain.size()},
        {"first trailer byte wrong", packed.size(), plain.size(), packed.size() - 4},
        {"last trailer byte wrong", packed.size(), plain.size(), packed.size() - 1},
    };
    for (const Case& c : failures)
        for (size_t buffer : kBuffers)
            for (size_t piece : {1u, 64u}) {
                Bytes stored = padded;
                if (c.flipped != SIZE_MAX) stored[c.flipped] ^= 1;
                try {
                    Inflated(stored, c.packedLength, c.size, piece, buffer);
                    ADD_FAILURE() << c.name << ", pieces of " << piece << ", buffer " << buffer;
                } catch (UESFile::_tagEroor error) {
                    // Each case must fail as a compression error, whatever the buffer and piece
                    // size.
                    EXPECT_EQ(error, UESFile::UESF_COMPRESSION) << c.name;
                }
            }
}

}  // namespace
}  // namespace qxv::container
