/*
 * Checks the wide-path file wrapper against a real temporary folder: 64-bit lengths and positions,
 * the cause, system error number and name each failure carries, refusal of over-long paths, and
 * how the create, no-truncate and plain-open modes treat an existing file. The fixture makes a
 * per-process folder under the system temp directory before each test and deletes it afterwards.
 * Path turns a name in that folder into the UTF-16 path the wrapper takes. Thrown runs an action
 * and hands back the file exception it raised, if any.
 */
#include "container/file_w.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

namespace qxv::container::MFCEx {
namespace {

namespace fs = std::filesystem;

// Widens each byte to one char16_t unit with no decoding, which gives the matching UTF-16 text
// only for ASCII input.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Returns a copy of the CFileExceptionW the action threw, or nullopt when it finished normally;
// any other exception type passes on to the test.
std::optional<CFileExceptionW> Thrown(const std::function<void()>& action)
{
    try {
        action();
    } catch (const CFileExceptionW& error) {
        return error;
    }
    return std::nullopt;
}

class FileW : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the name keeps parallel test processes apart, and removing first
        // clears anything already at that path.
        root_ = fs::temp_directory_path() / ("qxv-filew-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    std::u16string Path(const std::string& name) const { return Wide((root_ / name).string()); }

    fs::path root_;
};

TEST_F(FileW, LengthQueriesKeepThePositionAndSetLengthCutsOrExtends)
{
    CFileW file(Path("data"), CFileW::modeCreate | CFileW::modeReadWrite | CFileW::shareDenyWrite);
    file.Write("0123456789", 10);
    // Seek returns the new position counted from the file start, here 3.
    EXPECT_EQ(file.Seek(3, CFileW::begin), 3u);
    // GetLength must not move the position: the next check still expects 3.
    EXPECT_EQ(file.GetLength(), 10u);
    EXPECT_EQ(file.GetPosition(), 3u);

    file.SetLength(0);
    EXPECT_EQ(file.GetLength(), 0u);
    file.SetLength(5000000000ull);  // past 4 GiB: sizes are 64-bit
    EXPECT_EQ(file.GetLength(), 5000000000ull);
    // Seeking -1 from the end of a 5,000,000,000-byte file lands on 4,999,999,999, the last byte.
    EXPECT_EQ(file.Seek(-1, CFileW::end), 4999999999ull);
    char last = 'x';
    // The byte added by extending reads as zero; a read at the end then returns 0 rather than
    // throwing, and so does a zero-length read.
    EXPECT_EQ(file.Read(&last, 1), 1u);
    EXPECT_EQ(last, '\0');
    EXPECT_EQ(file.Read(&last, 1), 0u);
    EXPECT_EQ(file.Read(&last, 0), 0u);
    file.SetLength(4);
    file.Close();
    // Shrinking to 4 and closing must leave exactly 4 bytes, checked through std::filesystem
    // rather than the wrapper.
    EXPECT_EQ(fs::file_size(root_ / "data"), 4u);
}

TEST_F(FileW, FailuresCarryTheCauseTheSystemErrorAndTheName)
{
    const auto full = Thrown([] {
        // /dev/full opens for writing but refuses the data; Flush is called too, so the failure is
        // raised inside the lambda whether Write or Flush reports it.
        CFileW file(u"/dev/full", CFileW::modeWrite | CFileW::shareDenyNone);
        char block[4096] = {};
        file.Write(block, sizeof block);
        file.Flush();
    });
    ASSERT_TRUE(full);
    EXPECT_EQ(full->m_cause, CFileExceptionW::diskFull);
    EXPECT_EQ(full->m_strFileName, u"/dev/full");

    const auto missing = Thrown([&] { CFileW file(Path("missing"), CFileW::modeRead | CFileW::shareDenyWrite); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->m_cause, CFileExceptionW::fileNotFound);
    // The raw system number is kept alongside the mapped cause, and the name is the full path
    // exactly as passed.
    EXPECT_EQ(missing->m_lOsError, 2);
    EXPECT_EQ(missing->m_strFileName, Path("missing"));

    const auto seek = Thrown([&] {
        CFileW file(Path("seek"), CFileW::modeCreate | CFileW::modeReadWrite);
        // A target position before the start of the file must throw with cause badSeek.
        file.Seek(-1, CFileW::begin);
    });
    ASSERT_TRUE(seek);
    EXPECT_EQ(seek->m_cause, CFileExceptionW::badSeek);
}

TEST_F(FileW, AFailureThatLeftNoSystemErrorStillThrows)
{
    // Both helpers cannot return: a call that failed without a number must not pass for success.
    platform::SetLastError(0);
    // With the last error cleared, ThrowLastOsError finds no number; both helpers are expected to
    // put kErrorGenFailure in its place and still keep the name.
    for (const auto& thrower : std::initializer_list<std::function<void()>>{[] { ThrowOsError(0, u"/x"); },
                                                                            [] { ThrowLastOsError(u"/x"); }}) {
        const auto failure = Thrown(thrower);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->m_lOsError, static_cast<int32_t>(platform::kErrorGenFailure));
        EXPECT_EQ(failure->m_strFileName, u"/x");
    }
}

TEST_F(FileW, PathsAtThePlatformLimitAreRefusedBeforeAnySystemCall)
{
    // Built from the temp folder so the full path is exactly the length wanted.
    const std::string base = (root_ / "").string();
    // Builds a path of exactly the given length below root_: letters 'n', with a '/' after every
    // 199 letters so no folder name exceeds 199 characters, and a final '/' turned back into 'n'.
    const auto pathOfLength = [&](size_t length) {
        std::string path = base;
        while (path.size() < length) path += (path.size() - base.size()) % 200 == 199 ? '/' : 'n';
        if (path.back() == '/') path.back() = 'n';
        return Wide(path);
    };
    CFileW file;
    // Pre-filled with values Open would overwrite, so the checks below can tell whether Open
    // touched the object.
    CFileExceptionW error(CFileExceptionW::genericException, 77, u"untouched");
    EXPECT_FALSE(file.Open(pathOfLength(4096), CFileW::modeCreate | CFileW::modeWrite, &error));
    EXPECT_EQ(error.m_cause, CFileExceptionW::genericException);  // not filled in
    EXPECT_EQ(error.m_lOsError, 77);

    // One shorter passes the length rule and fails only on the missing folders.
    EXPECT_FALSE(file.Open(pathOfLength(4095), CFileW::modeCreate | CFileW::modeWrite, &error));
    // At 4095 the system is reached; it fails because the 199-character folders do not exist, and
    // the object is filled in with number 3.
    EXPECT_EQ(error.m_lOsError, 3);

    // The throwing constructor reports an over-long path with cause none and system number -1
    // instead of a system error.
    const auto thrown = Thrown([&] { CFileW longFile(pathOfLength(5000), CFileW::modeRead); });
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->m_cause, CFileExceptionW::none);
    EXPECT_EQ(thrown->m_lOsError, -1);
}

TEST_F(FileW, CreateReplacesButNoTruncateKeepsAndOpenNeedsAnExistingFile)
{
    {
        CFileW file(Path("keep"), CFileW::modeCreate | CFileW::modeWrite);
        file.Write("abcdef", 6);
    }
    {
        // modeNoTruncate alongside modeCreate opens the existing file and keeps its 6 bytes.
        CFileW file(Path("keep"), CFileW::modeCreate | CFileW::modeNoTruncate | CFileW::modeReadWrite);
        EXPECT_EQ(file.GetLength(), 6u);
    }
    {
        // modeCreate alone empties the existing file.
        CFileW file(Path("keep"), CFileW::modeCreate | CFileW::modeReadWrite);
        EXPECT_EQ(file.GetLength(), 0u);
    }
    CFileW file;
    EXPECT_TRUE(file.Open(Path("keep"), CFileW::modeRead));
    EXPECT_FALSE(file.IsOpen() && file.GetFilePath() != Path("keep"));
}

}  // namespace
}  // namespace qxv::container::MFCEx
