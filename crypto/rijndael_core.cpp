#include "crypto/rijndael_core.h"

#include <array>
#include <bit>
#include <cstring>

#include "crypto/rijndael_tables.h"

namespace qxv::crypto {
namespace {

using namespace rijndael_tables;

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

inline uint32_t LoadWord(const uint8_t* p)
{
    if constexpr (kLittleEndian) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        return w;
    }
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void StoreWord(uint32_t w, uint8_t* p)
{
    if constexpr (kLittleEndian) {
        std::memcpy(p, &w, 4);
        return;
    }
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
    p[2] = static_cast<uint8_t>(w >> 16);
    p[3] = static_cast<uint8_t>(w >> 24);
}

inline uint32_t Byte(uint32_t w, int row) { return (w >> (8 * row)) & 0xff; }

inline uint32_t SubWord(uint32_t w)
{
    return kForwardLast[0][Byte(w, 0)] ^ kForwardLast[1][Byte(w, 1)] ^ kForwardLast[2][Byte(w, 2)] ^
           kForwardLast[3][Byte(w, 3)];
}

inline uint32_t InvMixColumn(uint32_t w)
{
    return kInvMixColumns[0][Byte(w, 0)] ^ kInvMixColumns[1][Byte(w, 1)] ^ kInvMixColumns[2][Byte(w, 2)] ^
           kInvMixColumns[3][Byte(w, 3)];
}

// Fills the encryption schedule; returns the round count, or 0 for a key
// length the cipher has no schedule for.
uint32_t ExpandKey(const uint8_t* key, uint32_t keyLength, uint32_t* schedule)
{
    const uint32_t keyWords = keyLength / 4;
    if (keyWords < 4 || keyWords > 8) return 0;
    const uint32_t rounds = keyWords + 6;
    const uint32_t total = 4 * (rounds + 1);
    for (uint32_t i = 0; i < keyWords; ++i) schedule[i] = LoadWord(key + 4 * i);
    for (uint32_t i = keyWords; i < total; ++i) {
        uint32_t temp = schedule[i - 1];
        if (i % keyWords == 0) {
            // RotWord moves byte 1 to byte 0: a right rotation of a little-endian word.
            temp = SubWord((temp >> 8) | (temp << 24)) ^ kRoundConstants[i / keyWords - 1];
        } else if (keyWords > 6 && i % keyWords == 4) {
            temp = SubWord(temp);
        }
        schedule[i] = schedule[i - keyWords] ^ temp;
    }
    return rounds;
}

// Row r of output column c comes from column c + Step * r (mod 4): Step 1
// for encryption (ShiftRows), 3 for the equivalent inverse cipher. s holds the
// state after the first round key; on return, the output block's words.
// Always inlined: at -O2 GCC kept these rounds out of line in the CBC loop,
// which put the state through memory every block and cost about 15%.
template <uint32_t Rounds, int Step>
[[gnu::always_inline]] inline void RunRounds(const std::array<Table, 4>& round, const std::array<Table, 4>& last,
                                             const uint32_t* rk, uint32_t* s)
{
    constexpr int c1 = Step, c2 = (2 * Step) % 4, c3 = (3 * Step) % 4;
    const auto column = [&](const uint32_t* from, int c, const std::array<Table, 4>& t, uint32_t key) {
        return t[0][Byte(from[c], 0)] ^ t[1][Byte(from[(c + c1) % 4], 1)] ^ t[2][Byte(from[(c + c2) % 4], 2)] ^
               t[3][Byte(from[(c + c3) % 4], 3)] ^ key;
    };
    uint32_t t[4];
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) t[c] = column(s, c, round, rk[4 + c]);
#pragma GCC unroll 16
    for (uint32_t r = 2; r < Rounds; ++r) {
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) s[c] = t[c];
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) t[c] = column(s, c, round, rk[4 * r + static_cast<uint32_t>(c)]);
    }
    const uint32_t* k = rk + 4 * Rounds;
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) s[c] = column(t, c, last, k[c]);
}

template <uint32_t Rounds, int Step>
inline void RunBlock(const std::array<Table, 4>& round, const std::array<Table, 4>& last, const uint32_t* rk,
                     const uint8_t* in, uint8_t* out)
{
    uint32_t s[4];
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) s[c] = LoadWord(in + 4 * c) ^ rk[c];
    RunRounds<Rounds, Step>(round, last, rk, s);
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) StoreWord(s[c], out + 4 * c);
}

template <uint32_t Rounds>
void EncryptRounds(const uint32_t* rk, const uint8_t* in, uint8_t* out)
{
    RunBlock<Rounds, 1>(kForward, kForwardLast, rk, in, out);
}

// Equivalent inverse cipher: row r of an output column comes from the column r places to the left.
template <uint32_t Rounds>
void DecryptRounds(const uint32_t* rk, const uint8_t* in, uint8_t* out)
{
    RunBlock<Rounds, 3>(kInverse, kInverseLast, rk, in, out);
}

// CBC encryption is serial: the chain stays in registers from one block to
// the next instead of going through memory, with one loop per round count.
template <uint32_t Rounds>
void EncryptChainedRounds(const uint32_t* rk, const uint8_t* in, uint8_t* out, size_t blockCount, uint8_t* chain)
{
    uint32_t s[4];
    for (int c = 0; c < 4; ++c) s[c] = LoadWord(chain + 4 * c);
    for (size_t i = 0; i < blockCount; ++i, in += 16, out += 16) {
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) s[c] ^= LoadWord(in + 4 * c) ^ rk[c];
        RunRounds<Rounds, 1>(kForward, kForwardLast, rk, s);
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) StoreWord(s[c], out + 4 * c);
    }
    for (int c = 0; c < 4; ++c) StoreWord(s[c], chain + 4 * c);
}

// CBC decryption in one pass: each block's ciphertext is read whole before its
// output is written, and kept as the next block's chain value.
template <uint32_t Rounds>
void DecryptChainedRounds(const uint32_t* rk, const uint8_t* in, uint8_t* out, size_t blockCount, uint8_t* chain)
{
    uint32_t previous[4];
    for (int c = 0; c < 4; ++c) previous[c] = LoadWord(chain + 4 * c);
    for (size_t i = 0; i < blockCount; ++i, in += 16, out += 16) {
        uint32_t cipherText[4], s[4];
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) {
            cipherText[c] = LoadWord(in + 4 * c);
            s[c] = cipherText[c] ^ rk[c];
        }
        RunRounds<Rounds, 3>(kInverse, kInverseLast, rk, s);
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) {
            StoreWord(s[c] ^ previous[c], out + 4 * c);
            previous[c] = cipherText[c];
        }
    }
    for (int c = 0; c < 4; ++c) StoreWord(previous[c], chain + 4 * c);
}

}  // namespace

int RijndaelSetEncryptKey(const uint8_t* key, uint32_t keyLength, RijndaelContext* context)
{
    std::memset(context, 0, sizeof *context);
    const uint32_t rounds = ExpandKey(key, keyLength, context->keySchedule);
    if (rounds == 0) return 0;
    context->rounds = rounds;
    context->blockAndDirection = 16 | kRijndaelEncryptBit;
    return 1;
}

int RijndaelSetDecryptKey(const uint8_t* key, uint32_t keyLength, RijndaelContext* context)
{
    std::memset(context, 0, sizeof *context);
    uint32_t forward[64] = {};
    const uint32_t rounds = ExpandKey(key, keyLength, forward);
    if (rounds == 0) return 0;
    uint32_t* schedule = context->keySchedule;
    for (uint32_t round = 0; round <= rounds; ++round) {
        const uint32_t* source = forward + 4 * (rounds - round);
        const bool outer = round == 0 || round == rounds;
        for (uint32_t j = 0; j < 4; ++j) schedule[4 * round + j] = outer ? source[j] : InvMixColumn(source[j]);
    }
    std::memset(forward, 0, sizeof forward);
    context->rounds = rounds;
    context->blockAndDirection = 16 | kRijndaelDecryptBit;
    return 1;
}

int RijndaelEncryptBlock(const uint8_t* in, uint8_t* out, const RijndaelContext* context)
{
    if ((context->blockAndDirection & kRijndaelEncryptBit) == 0) return 0;
    const uint32_t* rk = context->keySchedule;
    const bool known = WithRoundCount(context->rounds, [&]<uint32_t Rounds>() { EncryptRounds<Rounds>(rk, in, out); });
    return known ? 1 : 0;
}

int RijndaelDecryptBlock(const uint8_t* in, uint8_t* out, const RijndaelContext* context)
{
    if ((context->blockAndDirection & kRijndaelDecryptBit) == 0) return 0;
    const uint32_t* rk = context->keySchedule;
    const bool known = WithRoundCount(context->rounds, [&]<uint32_t Rounds>() { DecryptRounds<Rounds>(rk, in, out); });
    return known ? 1 : 0;
}

int RijndaelEncryptChained(const uint8_t* in, uint8_t* out, size_t blockCount, uint8_t* chain,
                           const RijndaelContext* context)
{
    if ((context->blockAndDirection & kRijndaelEncryptBit) == 0) return 0;
    const uint32_t* rk = context->keySchedule;
    const bool known = WithRoundCount(
        context->rounds, [&]<uint32_t Rounds>() { EncryptChainedRounds<Rounds>(rk, in, out, blockCount, chain); });
    return known ? 1 : 0;
}

int RijndaelDecryptChained(const uint8_t* in, uint8_t* out, size_t blockCount, uint8_t* chain,
                           const RijndaelContext* context)
{
    if ((context->blockAndDirection & kRijndaelDecryptBit) == 0) return 0;
    const uint32_t* rk = context->keySchedule;
    const bool known = WithRoundCount(
        context->rounds, [&]<uint32_t Rounds>() { DecryptChainedRounds<Rounds>(rk, in, out, blockCount, chain); });
    return known ? 1 : 0;
}

#ifndef QXV_HAVE_AESNI
bool RijndaelHardwareAvailable() { return false; }
void RijndaelHardwareEncryptBlocks(const RijndaelContext&, const uint8_t*, uint8_t*, size_t) {}
void RijndaelHardwareDecryptBlocks(const RijndaelContext&, const uint8_t*, uint8_t*, size_t) {}
void RijndaelHardwareEncryptChained(const RijndaelContext&, const uint8_t*, uint8_t*, size_t, uint8_t*) {}
void RijndaelHardwareDecryptChained(const RijndaelContext&, const uint8_t*, uint8_t*, size_t, uint8_t*) {}
void RijndaelHardwareEncryptChainedStreams(const RijndaelContext&, std::span<const ChainedStream>) {}
#endif

}  // namespace qxv::crypto
