// Input: an operation byte, two u32 parameters, then a plaintext.
//
// The plaintext (repeated to the length the first parameter asks: up to three
// chunks and a few bytes for one input in sixteen, a few KiB for the rest, so
// that most runs are quick) is sealed as one file's stream with a fixed key, then changed as
// the operation says: cut, a byte flipped, two chunks swapped, a chunk
// repeated, opened as another entry, or the input itself taken as the sealed
// bytes. The stream must open to the plaintext exactly when nothing was
// changed, and be refused with a FormatError otherwise.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "fuzz_v3.h"

namespace {

using namespace qxv::fuzz::v3;
using qxv::fuzz::Violation;

constexpr size_t kMaxPlain = 3 * kChunkLength + 100;

uint32_t U32(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9) return 0;
    const uint8_t operation = data[0] % 7;
    const uint32_t first = U32(data + 1);
    const uint32_t second = U32(data + 5);
    const std::span<const uint8_t> seed(data + 9, size - 9);

    static const qxv::crypto::SecretBytes key = DataKey();
    const StreamId id{3, {9, 8, 7}};
    const size_t longest = (first & 0xF) == 0 ? kMaxPlain : 4096;
    Bytes plain(seed.empty() ? 0 : (first >> 4) % (longest + 1));
    // The seed, then what is there so far, doubling: a few copies, not one a seed.
    for (size_t filled = 0; filled < plain.size();) {
        const size_t length = std::min(filled == 0 ? seed.size() : filled, plain.size() - filled);
        std::memcpy(plain.data() + filled, filled == 0 ? seed.data() : plain.data(), length);
        filled += length;
    }
    Bytes sealed = SealStream(plain, id, key.View());
    const uint64_t chunks = ChunkCount(plain.size());
    uint64_t claimed = plain.size();
    StreamId openAs = id;
    bool changed = true;

    switch (operation) {
    case 0: changed = false; break;
    case 1: {  // cut, the length told to match whatever is left
        const size_t cut = second % sealed.size();
        sealed.resize(cut);
        const uint64_t whole = cut / kSealedChunkLength;
        const size_t part = cut % kSealedChunkLength;
        claimed = whole * kChunkLength + (part > kTagLength ? part - kTagLength : 0);
        break;
    }
    case 2: sealed[second % sealed.size()] ^= static_cast<uint8_t>(1u << (first % 8)); break;
    case 3:
    case 4: {  // swap two chunks, or put one in place of another
        const uint64_t a = (first >> 24) % chunks, b = second % chunks;
        if (a == b || std::max(a, b) + 1 == chunks) return 0;  // whole chunks only
        auto chunkAt = [&](uint64_t i) { return sealed.begin() + static_cast<ptrdiff_t>(i * kSealedChunkLength); };
        // Whole-range copies: swap_ranges goes byte by byte, each byte traced.
        const Bytes moved(chunkAt(a), chunkAt(a + 1));
        if (operation == 3) std::copy(chunkAt(b), chunkAt(b + 1), chunkAt(a));
        std::copy(moved.begin(), moved.end(), chunkAt(b));
        break;
    }
    case 5: openAs = {id.entry + 1 + second % 3, (second & 4) ? id.prefix : NoncePrefix{1}}; break;
    case 6:
        sealed.assign(seed.begin(), seed.end());
        claimed = second % (kMaxPlain + 1);
        break;
    }

    Bytes opened;
    const bool refused = Refused([&] { opened = OpenStream(sealed, claimed, openAs, key.View()); });
    if (!changed && (refused || opened != plain)) Violation("a sound stream did not open to its plaintext");
    if (changed && !refused) Violation("a changed stream opened");
    return 0;
}
