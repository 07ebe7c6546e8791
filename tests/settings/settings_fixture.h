/*
 * Helpers shared by the settings tests. ReferenceEncipher and ReferenceDecipher run AES-128-ECB
 * through OpenSSL with a key written out here, so reference files never pass through the code
 * under test. TempFolderTest gives each test a fresh folder, removes it afterwards, and reads or
 * writes raw bytes in it by relative name.
 */
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/text_encoding.h"
#include "tests/support/hex.h"
#include "tests/support/openssl_reference.h"

namespace qxv::settings::testing {

namespace fs = std::filesystem;

// The fixed key spelled out here, apart from the program's constant, so the
// reference files below are made without any of the code under test.
inline std::vector<uint8_t> ReferenceKey()
{
    // Sixteen bytes, the AES-128 key size; tests that load reference files pass only if this
    // equals the program's key.
    return qxv::testing::FromHex("10 52 25 39 24 33 18 75 91 42 68 78 68 63 65 12");
}

// Zero-padded to whole blocks and enciphered with OpenSSL's AES-128-ECB.
inline std::string ReferenceEncipher(std::string plain)
{
    // Rounds the size up to whole 16-byte blocks with zeros: 66 bytes become 80, and 80 stay 80.
    plain.resize((plain.size() + 15) / 16 * 16, '\0');
    const auto out = qxv::testing::EvpCrypt(EVP_aes_128_ecb(), true, ReferenceKey(), {},
                                            std::vector<uint8_t>(plain.begin(), plain.end()));
    return std::string(out.begin(), out.end());
}

inline std::string ReferenceDecipher(const std::string& file)
{
    // Returns the zero padding along with the text; LogicalContent cuts it off.
    const auto out = qxv::testing::EvpCrypt(EVP_aes_128_ecb(), false, ReferenceKey(), {},
                                            std::vector<uint8_t>(file.begin(), file.end()));
    return std::string(out.begin(), out.end());
}

// A fresh folder, removed with everything in it.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id, a counter and a random number keep folder names apart across tests,
        // parallel test processes and reruns.
        static std::atomic<int> counter{0};
        root_ = fs::temp_directory_path() / ("qxv_settings_test_" + std::to_string(getpid()) + "_" +
                                             std::to_string(counter++) + "_" + std::to_string(std::random_device{}()));
        // create_directory gives false when the folder already exists, so an old folder is never
        // reused.
        ASSERT_TRUE(fs::create_directory(root_));
    }

    void TearDown() override
    {
        std::error_code ignored;
        // Gives the owner its rights back on the root folder, in case a test took them away, so
        // removal can proceed; errors are ignored so teardown never throws.
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root_, ignored);
    }

    std::string Path(const std::string& name) const { return (root_ / name).string(); }
    // Dereferences the conversion result, which requires the temporary path to be valid UTF-8.
    std::u16string Wide(const std::string& name) const { return *platform::Utf16FromUtf8(Path(name)); }

    void WriteBytes(const std::string& name, const std::string& bytes) const
    {
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the next line runs.
        std::ofstream(Path(name), std::ios::binary | std::ios::trunc) << bytes;
    }

    std::string ReadBytes(const std::string& name) const
    {
        std::ifstream in(Path(name), std::ios::binary);
        // A missing file yields an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path root_;
};

}  // namespace qxv::settings::testing
