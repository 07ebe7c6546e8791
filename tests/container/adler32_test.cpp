#include "container/adler32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <random>
#include <span>
#include <vector>

namespace qxv::container {
namespace {

// The vector path and the portable one against zlib, on lengths around the
// block and reduction sizes, from starting values with large sums, and on
// all-0xFF bytes (the largest sums, so the first to overflow).
TEST(Adler32, MatchesZlibOnEveryPath)
{
    const std::vector<uint8_t> random = [] {
        std::vector<uint8_t> bytes(8 * 1024 * 1024 + 5);  // past where an unreduced vector lane would overflow
        std::mt19937 generator(13);
        for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(generator());
        return bytes;
    }();
    const std::vector<uint8_t> ones(random.size(), 0xFF);
    const size_t lengths[] = {0, 1, 15, 16, 31, 32, 33, 63, 64, 5551, 5552, 5553, 65536 + 7, random.size()};
    const uint32_t starts[] = {1, 0, 0xFFF0FFF0, 0xFFF00001, 0x0001FFF0, 0x8C3D2A17};

    const bool vector = SetAdler32VectorAllowed(true);
    if (!vector) std::cout << "no vector path on this processor: only the portable one runs\n";
    for (const bool allowed : {true, false}) {
        SetAdler32VectorAllowed(allowed);
        for (const auto* data : {&random, &ones})
            for (const size_t length : lengths)
                for (const uint32_t start : starts) {
                    const auto bytes = std::span(*data).first(length);
                    const auto expected = adler32(start, bytes.data(), static_cast<uInt>(length));
                    EXPECT_EQ(Adler32(start, bytes), expected)
                        << (allowed && vector ? "vector" : "portable") << ", " << (data == &ones ? "0xFF" : "random")
                        << " bytes, length " << length << ", from " << std::hex << start;
                }
        // Continuing across odd cuts gives the value of the whole.
        uint32_t pieces = 1;
        for (size_t at = 0, cut = 1; at < random.size(); at += cut, cut = cut * 3 + 1)
            pieces = Adler32(pieces, std::span(random).subspan(at, std::min(cut, random.size() - at)));
        EXPECT_EQ(pieces, adler32(1, random.data(), static_cast<uInt>(random.size())));
    }
    SetAdler32VectorAllowed(true);
}

}  // namespace
}  // namespace qxv::container
