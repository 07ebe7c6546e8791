/*
 * Writes a repeatable byte stream through BufferedOutput in pieces that both fit the buffer and
 * bypass it, until the total passes two write-back steps. It then seeks back to offset 16,
 * overwrites 40 bytes, flushes, and reads the file back. A mirror vector gets the same writes and
 * patch, and the file must match it byte for byte.
 */
#include "container/buffered_output.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/temp_folder.h"

namespace qxv::container {
namespace {

// Small writes through the buffer, large ones past it, a seek back over the
// start, and more than one write-back step: the file holds exactly what was written.
TEST(BufferedOutput, MixedWritesAndASeekBackLandWhereTheyWereWritten)
{
    qxv::testing::TempFolder root;
    const auto path = (root / "c.bin").string();
    std::vector<uint8_t> expected;
    {
        MFCEx::CFileW file(std::u16string(path.begin(), path.end()),
                           MFCEx::CFileW::modeCreate | MFCEx::CFileW::modeWrite);
        // BufferedOutput runs its write-back on these workers, which have a budget of two threads.
        pipeline::Workers workers{pipeline::ThreadBudget(2)};
        BufferedOutput out(file, workers);
        uint32_t state = 1;
        size_t piece = 7;
        while (expected.size() < BufferedOutput::kWriteBackStep * 2 + 12345) {
            std::vector<uint8_t> bytes(piece);
            // A linear congruential step keeps its top byte, so every run writes the same bytes
            // and a failure can be repeated.
            for (uint8_t& byte : bytes) byte = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
            out.Write(bytes);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
            // Piece sizes grow 7, 21, 63, … until they pass eight buffers, then restart at 5. This
            // mixes small and large writes.
            piece = piece < BufferedOutput::kBufferSize * 8 ? piece * 3 : 5;
        }
        const std::vector<uint8_t> header(40, 0xAB);
        out.Seek(16);
        out.Write(header);
        // BufferedOutput is flushed before the file's own Flush, so its buffered bytes reach the
        // file first.
        out.Flush();
        std::copy(header.begin(), header.end(), expected.begin() + 16);
        file.Flush();
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(written == expected) << written.size() << " bytes against " << expected.size();
}

}  // namespace
}  // namespace qxv::container
