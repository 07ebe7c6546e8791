// AES rounds on the AES-NI instructions. Built with -maes; only reached after
// RijndaelHardwareAvailable() said yes.
#include <cpuid.h>
#include <wmmintrin.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "crypto/rijndael_core.h"

namespace qxv::crypto {
namespace {

constexpr size_t kLanes = 8;  // enough independent blocks to cover the instruction latency

struct RoundKeys {
    __m128i key[15];
    uint32_t rounds;

    explicit RoundKeys(const RijndaelContext& context) : rounds(context.rounds)
    {
        const auto* words = reinterpret_cast<const __m128i*>(context.keySchedule);
        for (uint32_t r = 0; r <= rounds; ++r) key[r] = _mm_loadu_si128(words + r);
    }
};

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

template <bool Encrypt>
inline __m128i Round(__m128i block, __m128i key)
{
    return Encrypt ? _mm_aesenc_si128(block, key) : _mm_aesdec_si128(block, key);
}

template <bool Encrypt>
inline __m128i LastRound(__m128i block, __m128i key)
{
    return Encrypt ? _mm_aesenclast_si128(block, key) : _mm_aesdeclast_si128(block, key);
}

// A fixed round count lets the compiler unroll the rounds and keep every lane in a register.
template <bool Encrypt, uint32_t Rounds>
void ProcessBlocks(const RoundKeys& keys, const uint8_t* in, uint8_t* out, size_t blockCount)
{
    size_t i = 0;
    for (; i + kLanes <= blockCount; i += kLanes) {
        __m128i b[kLanes];
#pragma GCC unroll 8
        for (size_t l = 0; l < kLanes; ++l) b[l] = _mm_xor_si128(Load(in + 16 * (i + l)), keys.key[0]);
#pragma GCC unroll 14
        for (uint32_t r = 1; r < Rounds; ++r) {
#pragma GCC unroll 8
            for (size_t l = 0; l < kLanes; ++l) b[l] = Round<Encrypt>(b[l], keys.key[r]);
        }
#pragma GCC unroll 8
        for (size_t l = 0; l < kLanes; ++l) Store(out + 16 * (i + l), LastRound<Encrypt>(b[l], keys.key[Rounds]));
    }
    for (; i < blockCount; ++i) {
        __m128i block = _mm_xor_si128(Load(in + 16 * i), keys.key[0]);
#pragma GCC unroll 14
        for (uint32_t r = 1; r < Rounds; ++r) block = Round<Encrypt>(block, keys.key[r]);
        Store(out + 16 * i, LastRound<Encrypt>(block, keys.key[Rounds]));
    }
}

template <uint32_t Rounds>
void EncryptChained(const RoundKeys& keys, const uint8_t* in, uint8_t* out, size_t blockCount, uint8_t* chain)
{
    __m128i value = Load(chain);
    for (size_t i = 0; i < blockCount; ++i) {
        // Folding the first round key into the plaintext first keeps one XOR off the chained path.
        value = _mm_xor_si128(value, _mm_xor_si128(Load(in + 16 * i), keys.key[0]));
#pragma GCC unroll 14
        for (uint32_t r = 1; r < Rounds; ++r) value = _mm_aesenc_si128(value, keys.key[r]);
        value = _mm_aesenclast_si128(value, keys.key[Rounds]);
        Store(out + 16 * i, value);
    }
    Store(chain, value);
}

// Streams in step, kStreamLanes at a time: each step enciphers the next block
// of every lane, so the lanes' rounds overlap. A lane whose stream ends takes
// the next one, longest first, so that few lanes are left with work at the
// end; a lane with nothing left enciphers a scratch block in step, for free.
template <uint32_t Rounds>
void EncryptChainedStreams(const RoundKeys& keys, std::span<const ChainedStream> streams)
{
    constexpr size_t kStreamLanes = 4;
    std::vector<const ChainedStream*> order;
    order.reserve(streams.size());
    for (const ChainedStream& stream : streams) {
        if (stream.blockCount > 0) order.push_back(&stream);
    }
    std::stable_sort(order.begin(), order.end(), [](auto a, auto b) { return a->blockCount > b->blockCount; });

    struct Lane {
        const uint8_t* in;
        uint8_t* out;
        size_t left;    // blocks; SIZE_MAX on a lane without a stream
        size_t stride;  // 16, or 0 on a lane without a stream
        uint8_t* chain;
    };
    uint8_t scratch[16] = {};
    Lane lanes[kStreamLanes];
    __m128i value[kStreamLanes];
    size_t next = 0, busy = 0;
    const auto fill = [&](size_t l) {
        if (next == order.size()) {
            lanes[l] = {scratch, scratch, SIZE_MAX, 0, scratch};
        } else {
            const ChainedStream& stream = *order[next++];
            lanes[l] = {stream.in, stream.out, stream.blockCount, 16, stream.chain};
            ++busy;
        }
        value[l] = Load(lanes[l].chain);
    };
    for (size_t l = 0; l < kStreamLanes; ++l) fill(l);
    while (busy > 0) {
        size_t steps = SIZE_MAX;
        for (const Lane& lane : lanes) steps = std::min(steps, lane.left);
        for (size_t step = 0; step < steps; ++step) {
#pragma GCC unroll 4
            for (size_t l = 0; l < kStreamLanes; ++l)
                value[l] = _mm_xor_si128(value[l], _mm_xor_si128(Load(lanes[l].in), keys.key[0]));
#pragma GCC unroll 14
            for (uint32_t r = 1; r < Rounds; ++r) {
#pragma GCC unroll 4
                for (size_t l = 0; l < kStreamLanes; ++l) value[l] = _mm_aesenc_si128(value[l], keys.key[r]);
            }
#pragma GCC unroll 4
            for (size_t l = 0; l < kStreamLanes; ++l) {
                value[l] = _mm_aesenclast_si128(value[l], keys.key[Rounds]);
                Store(lanes[l].out, value[l]);
                lanes[l].in += lanes[l].stride;
                lanes[l].out += lanes[l].stride;
            }
        }
        for (size_t l = 0; l < kStreamLanes; ++l) {
            if (lanes[l].stride == 0) continue;
            lanes[l].left -= steps;
            if (lanes[l].left > 0) continue;
            Store(lanes[l].chain, value[l]);
            --busy;
            fill(l);
        }
    }
}

// CBC decryption is parallel: the lanes decipher independent blocks, and each
// is XORed with the ciphertext before it while that is still in a register.
template <uint32_t Rounds>
void DecryptChained(const RoundKeys& keys, const uint8_t* in, uint8_t* out, size_t blockCount, uint8_t* chain)
{
    __m128i previous = Load(chain);
    size_t i = 0;
    for (; i + kLanes <= blockCount; i += kLanes) {
        __m128i c[kLanes], b[kLanes];
#pragma GCC unroll 8
        for (size_t l = 0; l < kLanes; ++l) {
            c[l] = Load(in + 16 * (i + l));
            b[l] = _mm_xor_si128(c[l], keys.key[0]);
        }
#pragma GCC unroll 14
        for (uint32_t r = 1; r < Rounds; ++r) {
#pragma GCC unroll 8
            for (size_t l = 0; l < kLanes; ++l) b[l] = _mm_aesdec_si128(b[l], keys.key[r]);
        }
        Store(out + 16 * i, _mm_xor_si128(_mm_aesdeclast_si128(b[0], keys.key[Rounds]), previous));
#pragma GCC unroll 8
        for (size_t l = 1; l < kLanes; ++l)
            Store(out + 16 * (i + l), _mm_xor_si128(_mm_aesdeclast_si128(b[l], keys.key[Rounds]), c[l - 1]));
        previous = c[kLanes - 1];
    }
    for (; i < blockCount; ++i) {
        const __m128i c = Load(in + 16 * i);
        __m128i block = _mm_xor_si128(c, keys.key[0]);
#pragma GCC unroll 14
        for (uint32_t r = 1; r < Rounds; ++r) block = _mm_aesdec_si128(block, keys.key[r]);
        Store(out + 16 * i, _mm_xor_si128(_mm_aesdeclast_si128(block, keys.key[Rounds]), previous));
        previous = c;
    }
    Store(chain, previous);
}

}  // namespace

bool RijndaelHardwareAvailable()
{
    static const bool available = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_AES) != 0;
    }();
    return available;
}

void RijndaelHardwareEncryptBlocks(const RijndaelContext& context, const uint8_t* in, uint8_t* out, size_t blockCount)
{
    const RoundKeys keys(context);
    WithRoundCount(keys.rounds, [&]<uint32_t Rounds>() { ProcessBlocks<true, Rounds>(keys, in, out, blockCount); });
}

void RijndaelHardwareDecryptBlocks(const RijndaelContext& context, const uint8_t* in, uint8_t* out, size_t blockCount)
{
    const RoundKeys keys(context);
    WithRoundCount(keys.rounds, [&]<uint32_t Rounds>() { ProcessBlocks<false, Rounds>(keys, in, out, blockCount); });
}

void RijndaelHardwareEncryptChained(const RijndaelContext& context, const uint8_t* in, uint8_t* out, size_t blockCount,
                                    uint8_t* chain)
{
    const RoundKeys keys(context);
    WithRoundCount(keys.rounds, [&]<uint32_t Rounds>() { EncryptChained<Rounds>(keys, in, out, blockCount, chain); });
}

void RijndaelHardwareEncryptChainedStreams(const RijndaelContext& context, std::span<const ChainedStream> streams)
{
    const RoundKeys keys(context);
    WithRoundCount(keys.rounds, [&]<uint32_t Rounds>() { EncryptChainedStreams<Rounds>(keys, streams); });
}

void RijndaelHardwareDecryptChained(const RijndaelContext& context, const uint8_t* in, uint8_t* out, size_t blockCount,
                                    uint8_t* chain)
{
    const RoundKeys keys(context);
    WithRoundCount(keys.rounds, [&]<uint32_t Rounds>() { DecryptChained<Rounds>(keys, in, out, blockCount, chain); });
}

}  // namespace qxv::crypto
