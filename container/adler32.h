#pragma once
#include <cstdint>
#include <span>

namespace qxv::container {

// Adler-32 of bytes, continued from adler (1 to start): the value zlib's
// adler32() gives, with vector instructions where the processor has them.
uint32_t Adler32(uint32_t adler, std::span<const uint8_t> bytes);

// Test and benchmark seam: when false, Adler32 takes the portable path even on
// a processor with the vector instructions. Returns whether it had them.
bool SetAdler32VectorAllowed(bool allowed);

}  // namespace qxv::container
