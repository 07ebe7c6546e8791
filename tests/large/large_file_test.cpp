// A file over 4 GiB through a whole encryption and decryption: sizes,
// offsets and progress counts must be 64-bit everywhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine_v2/library.h"
#include "platform/text_encoding.h"

namespace {

namespace fs = std::filesystem;

// Execute takes UTF-16 command text, so the UTF-8 command built below is converted first.
std::u16string Wide(const std::string& text) { return *qxv::platform::Utf16FromUtf8(text); }

TEST(LargeFile, OverFourGiBRoundTrips)
{
    // The folder name carries the process id, and it is cleared first so a leftover from an
    // earlier run cannot be mistaken for this run's output.
    const fs::path root = fs::temp_directory_path() / ("qxv-large-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    // 4,294,967,296 + 12,345 = 4,294,979,641 bytes, more than 32 bits can count.
    const uint64_t size = (uint64_t{4} << 30) + 12345;
    const fs::path source = root / "big.bin";
    {
        // Sparse, with a few marks that must come back where they were.
        std::ofstream out(source, std::ios::binary);
        out << "head";
        // Offset 2^32 wraps to 0 in 32 bits, so a narrowed offset would overwrite "head" instead
        // of landing here.
        out.seekp(static_cast<std::streamoff>(uint64_t{1} << 32));
        out << "past four GiB";
        // "tail" ends exactly at size, which makes the file's length size without writing the hole
        // between.
        out.seekp(static_cast<std::streamoff>(size - 4));
        out << "tail";
    }
    ASSERT_EQ(fs::file_size(source), size);

    auto& service = QVTRLibV2::Library::TheJobService();
    const std::string container = (root / "big.lock").string();
    // The "a" command seals source into container; each path is quoted so spaces survive, and 0
    // means success.
    ASSERT_EQ(
        service.Execute(0, Wide("a -p\"pw\" -etAES -ekl32 -ebl16 \"" + container + "\" \"" + source.string() + "\"")),
        0);
    fs::create_directories(root / "out");
    // The "e" command restores into out, named by -edir.
    ASSERT_EQ(service.Execute(
                  0, Wide("e -p\"pw\" -edir\"" + (root / "out").string() + "\" -ao1 -edo0 \"" + container + "\"")),
              0);
    const fs::path restored = root / "out" / "big.bin";
    // A length kept in 32 bits would come back as 12,345 here.
    ASSERT_EQ(fs::file_size(restored), size);

    std::ifstream in(restored, std::ios::binary);
    char buffer[16] = {};
    in.read(buffer, 4);
    EXPECT_EQ(std::string(buffer, 4), "head");
    in.seekg(static_cast<std::streamoff>(uint64_t{1} << 32));
    in.read(buffer, 13);
    EXPECT_EQ(std::string(buffer, 13), "past four GiB");
    in.seekg(static_cast<std::streamoff>(size - 4));
    in.read(buffer, 4);
    EXPECT_EQ(std::string(buffer, 4), "tail");
    // Reached only when every ASSERT above passed, since a failed ASSERT returns from the test
    // early.
    fs::remove_all(root);
}

}  // namespace
