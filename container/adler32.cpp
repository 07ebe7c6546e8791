#include "container/adler32.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qxv::container {
namespace {

constexpr uint32_t kBase = 65521;
// The largest n with 255 n (n + 1) / 2 + (n + 1) (kBase - 1) < 2^32: both sums
// stay in 32 bits for n bytes between reductions.
constexpr size_t kScalarStretch = 5552;

// a is the byte sum plus one, b the sum of every a after each byte, both
// modulo kBase.
uint32_t Portable(uint32_t a, uint32_t b, const uint8_t* bytes, size_t length)
{
    while (length > 0) {
        const size_t stretch = std::min(length, kScalarStretch);
        length -= stretch;
        for (const uint8_t* end = bytes + stretch; bytes != end; ++bytes) {
            a += *bytes;
            b += a;
        }
        a %= kBase;
        b %= kBase;
    }
    return b << 16 | a;
}

#if defined(__x86_64__)
constexpr size_t kBlock = 16;
// A weighted lane gains at most 255 * (16 + 15 + 14 + 13) = 14790 a block, so
// 2^16 blocks keep it below 2^32; the byte sums are kept in 64-bit lanes.
constexpr size_t kVectorStretch = size_t{1} << 16;

uint64_t LaneSum64(__m128i v)
{
    return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_add_epi64(v, _mm_unpackhi_epi64(v, v))));
}

uint64_t LaneSum32(__m128i v)
{
    const __m128i zero = _mm_setzero_si128();
    return LaneSum64(_mm_add_epi64(_mm_unpacklo_epi32(v, zero), _mm_unpackhi_epi32(v, zero)));
}

__attribute__((target("ssse3"))) uint32_t Vector(uint32_t a, uint32_t b, const uint8_t* bytes, size_t length)
{
    // Over one 16-byte block, a gains the byte sum and b gains 16 times the a
    // it started with plus each byte weighted by 16 down to 1; over many
    // blocks, the a each block starts with is the first a plus the byte sums
    // of the blocks before it.
    const __m128i weights = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    while (length >= kBlock) {
        const size_t blocks = std::min(length / kBlock, kVectorStretch);
        length -= blocks * kBlock;
        __m128i sums = zero;     // byte sums so far
        __m128i earlier = zero;  // the byte sums before each block, added up
        __m128i weighted = zero;
        for (const uint8_t* end = bytes + blocks * kBlock; bytes != end; bytes += kBlock) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
            earlier = _mm_add_epi64(earlier, sums);
            sums = _mm_add_epi64(sums, _mm_sad_epu8(v, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_maddubs_epi16(v, weights), ones));
        }
        const uint64_t wideB = b + kBlock * (blocks * a + LaneSum64(earlier)) + LaneSum32(weighted);
        a = static_cast<uint32_t>((a + LaneSum64(sums)) % kBase);
        b = static_cast<uint32_t>(wideB % kBase);
    }
    return Portable(a, b, bytes, length);
}

bool VectorAvailable()
{
    static const bool available = __builtin_cpu_supports("ssse3");
    return available;
}
#else
bool VectorAvailable() { return false; }
#endif

std::atomic<bool> vectorAllowed{true};

}  // namespace

bool SetAdler32VectorAllowed(bool allowed)
{
    vectorAllowed = allowed;
    return VectorAvailable();
}

uint32_t Adler32(uint32_t adler, std::span<const uint8_t> bytes)
{
    const uint32_t a = adler & 0xFFFF;
    const uint32_t b = adler >> 16;
#if defined(__x86_64__)
    if (vectorAllowed.load(std::memory_order_relaxed) && VectorAvailable())
        return Vector(a, b, bytes.data(), bytes.size());
#endif
    return Portable(a, b, bytes.data(), bytes.size());
}

}  // namespace qxv::container
