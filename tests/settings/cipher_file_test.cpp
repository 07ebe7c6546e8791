#include "settings/cipher_file.h"

#include <gtest/gtest.h>

#include "settings/settings_file.h"
#include "tests/settings/settings_fixture.h"

namespace qxv::settings {
namespace {

constexpr int32_t kAesOnly[] = {crypto::CIPHER_AES};

using testing::ReferenceDecipher;
using testing::ReferenceEncipher;
namespace fs = std::filesystem;

crypto::UCryptor SettingsCryptor()
{
    crypto::UCryptor cryptor;
    qxv::crypto::CryptorFactory::Create(crypto::CIPHER_AES, crypto::MODE_ECB, cryptor, kAesOnly);
    cryptor.SetKey(kSettingsKey.data(), 16, 16);
    return cryptor;
}

constexpr platform::FileOpenOptions kReadWrite{.access = platform::FileAccess::ReadWrite,
                                               .share = platform::FileShare::DenyWrite,
                                               .disposition = platform::FileDisposition::OpenAlways};

class CipherFileTest : public testing::TempFolderTest {
protected:
    CipherFile OpenFile(const std::string& name) const
    {
        CipherFile file(SettingsCryptor());
        file.Open(Wide(name), kReadWrite);
        return file;
    }

    static std::string ReadAll(CipherFile& file, size_t count = 4096)
    {
        std::string out(count, '\0');
        out.resize(file.Read(out.data(), out.size()));
        return out;
    }
};

TEST_F(CipherFileTest, LengthIsTheContentBeforeTheFirstZeroOfTheLastBlock)
{
    const struct {
        size_t contentLength;
        size_t fileLength;
    } cases[] = {{0, 0}, {1, 16}, {15, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 48}};  // whole blocks get no padding
    for (const auto& c : cases) {
        const std::string content(c.contentLength, 'x');
        {
            CipherFile file = OpenFile("f");
            file.SetLength(content.size());
            file.Write(content.data(), content.size());
            file.Close();
        }
        EXPECT_EQ(ReadBytes("f").size(), c.fileLength) << c.contentLength;
        EXPECT_EQ(ReferenceDecipher(ReadBytes("f")).substr(0, content.size()), content);
        CipherFile file = OpenFile("f");
        EXPECT_EQ(file.GetLength(), c.contentLength);
        EXPECT_EQ(ReadAll(file), content);
        fs::remove(Path("f"));
    }
}

TEST_F(CipherFileTest, ReadsFromAnyPositionUpToTheLogicalEnd)
{
    const std::string content = "0123456789abcdefghijklmnopqrstuvwxyz";  // 36 bytes, 3 blocks
    WriteBytes("f", ReferenceEncipher(content));
    CipherFile file = OpenFile("f");
    const struct {
        int64_t position;
        size_t count;
        std::string expected;
    } cases[] = {{0, 4, "0123"}, {14, 4, "efgh"}, {30, 100, "uvwxyz"}, {36, 5, ""}, {50, 5, ""}, {5, 0, ""}};
    for (const auto& c : cases) {
        file.Seek(c.position, 0);
        EXPECT_EQ(ReadAll(file, c.count), c.expected) << c.position;
    }
    file.Seek(-3, 2);
    EXPECT_EQ(ReadAll(file), "xyz");
}

TEST_F(CipherFileTest, WriteInsideABlockKeepsItsLeadingBytes)
{
    WriteBytes("f", ReferenceEncipher("0123456789abcdefghijklmnopqrstuv"));  // 2 full blocks
    {
        CipherFile file = OpenFile("f");
        file.Seek(20, 0);
        file.Write("XY", 2);
        EXPECT_EQ(file.Seek(0, 1), 22u);
        file.Close();
    }
    // The rest of the rewritten block is zero, which now ends the content.
    EXPECT_EQ(ReferenceDecipher(ReadBytes("f")), std::string("0123456789abcdefghijXY") + std::string(10, '\0'));
    CipherFile file = OpenFile("f");
    EXPECT_EQ(file.GetLength(), 22u);
}

TEST_F(CipherFileTest, RefusesAFileOfPartBlocksAsAFormatFault)
{
    WriteBytes("f", std::string(20, 'x'));
    CipherFile file = OpenFile("f");
    try {
        file.GetLength();
        FAIL() << "no exception";
    } catch (const CipherFileException& e) {
        EXPECT_EQ(e.kind, CipherFileException::Kind::Format);
    }
}

TEST_F(CipherFileTest, FileFailuresCarryTheSystemError)
{
    CipherFile file(SettingsCryptor());
    try {
        file.Open(Wide("missing/f"), {.access = platform::FileAccess::Read});
        FAIL() << "no exception";
    } catch (const CipherFileException& e) {
        EXPECT_EQ(e.kind, CipherFileException::Kind::File);
        EXPECT_EQ(e.error, platform::kErrorPathNotFound);
    }
    CipherFile other = OpenFile("f");
    EXPECT_THROW(other.Seek(-1, 0), CipherFileException);
}

}  // namespace
}  // namespace qxv::settings
