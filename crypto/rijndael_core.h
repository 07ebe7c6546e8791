#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/block_cipher.h"

namespace qxv::crypto {

// One key schedule for one direction. Words hold bytes little-endian (byte 0
// of a block is the low byte of word 0), so on a little-endian machine the
// schedule is also the byte layout the AES instructions expect.
struct RijndaelContext {
    uint32_t keySchedule[64];
    uint32_t rounds;
    // Block length in bytes, plus 1 for an encryption schedule, 2 for decryption.
    uint32_t blockAndDirection;
};

inline constexpr uint32_t kRijndaelEncryptBit = 1;
inline constexpr uint32_t kRijndaelDecryptBit = 2;

// Core functions: 1 for success, 0 for refusal. Keys of 16, 20, 24, 28 and 32
// bytes are accepted (other lengths are rounded down to a multiple of 4 and
// refused unless that lands on one of these). In and out may be the same buffer.
int RijndaelSetEncryptKey(const uint8_t* key, uint32_t keyLength, RijndaelContext* context);
int RijndaelSetDecryptKey(const uint8_t* key, uint32_t keyLength, RijndaelContext* context);
int RijndaelEncryptBlock(const uint8_t* in, uint8_t* out, const RijndaelContext* context);
int RijndaelDecryptBlock(const uint8_t* in, uint8_t* out, const RijndaelContext* context);
// CBC encryption of whole blocks; chain holds the previous ciphertext block (the IV) and is updated.
int RijndaelEncryptChained(const uint8_t* in, uint8_t* out, size_t blockCount, uint8_t* chain,
                           const RijndaelContext* context);
// CBC decryption of whole blocks; chain ends as the last ciphertext block. In and out are the same buffer or apart.
int RijndaelDecryptChained(const uint8_t* in, uint8_t* out, size_t blockCount, uint8_t* chain,
                           const RijndaelContext* context);

// Runs body.operator()<Rounds>() with the round count as a constant, so each
// count gets rounds of its own, unrolled; false for a count no schedule has.
template <typename Body>
bool WithRoundCount(uint32_t rounds, Body&& body)
{
    switch (rounds) {
    case 10: body.template operator()<10>(); return true;
    case 11: body.template operator()<11>(); return true;
    case 12: body.template operator()<12>(); return true;
    case 13: body.template operator()<13>(); return true;
    case 14: body.template operator()<14>(); return true;
    default: return false;
    }
}

// The same rounds on the AES instructions, over the same schedules. Callers
// check the direction bit; these only compute.
bool RijndaelHardwareAvailable();
void RijndaelHardwareEncryptBlocks(const RijndaelContext& context, const uint8_t* in, uint8_t* out, size_t blockCount);
void RijndaelHardwareDecryptBlocks(const RijndaelContext& context, const uint8_t* in, uint8_t* out, size_t blockCount);
void RijndaelHardwareEncryptChained(const RijndaelContext& context, const uint8_t* in, uint8_t* out, size_t blockCount,
                                    uint8_t* chain);
void RijndaelHardwareDecryptChained(const RijndaelContext& context, const uint8_t* in, uint8_t* out, size_t blockCount,
                                    uint8_t* chain);
// Several streams at once, a few in step: one stream's rounds wait on each
// other, the streams' rounds do not.
void RijndaelHardwareEncryptChainedStreams(const RijndaelContext& context, std::span<const ChainedStream> streams);

}  // namespace qxv::crypto
