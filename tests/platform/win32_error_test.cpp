#include "platform/win32_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace qxv::platform {
namespace {

TEST(Win32ErrorFromErrno, MapsEachKernelFailureToTheWindowsNumber)
{
    const struct {
        int errnoValue;
        Win32Error expected;
    } cases[] = {
        {0, 0},
        {ENOENT, 2},
        {ENOTDIR, 3},
        {EMFILE, 4},
        {ENFILE, 4},
        {EACCES, 5},
        {EPERM, 5},
        {EISDIR, 5},
        {EBADF, 6},
        {ENOMEM, 8},
        {EXDEV, 17},
        {EROFS, 19},
        {EWOULDBLOCK, 32},
        {ETXTBSY, 32},
        {EBUSY, 32},
        {EOPNOTSUPP, 50},
        {ENOSYS, 50},
        {EINVAL, 87},
        {ENOSPC, 112},
        {EDQUOT, 112},
        {EFBIG, 112},
        {EILSEQ, 123},
        {ENOTEMPTY, 145},
        {EEXIST, 183},
        {ENAMETOOLONG, 206},
        {EIO, 1117},
        {ELOOP, 1921},
        // Nothing on Windows matches these: the generic device failure.
        {ENXIO, 31},
        {ESTALE, 31},
        {12345, 31},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Win32ErrorFromErrno(c.errnoValue), c.expected) << "errno " << c.errnoValue;
    }
}

TEST(LastError, IsKeptPerThread)
{
    SetLastError(kErrorSharingViolation);
    Win32Error seenByOther = 1;
    std::thread other([&] {
        seenByOther = GetLastError();
        SetLastError(kErrorDiskFull);
    });
    other.join();
    EXPECT_EQ(seenByOther, kErrorSuccess);
    EXPECT_EQ(GetLastError(), kErrorSharingViolation);
    SetLastError(kErrorSuccess);
}

TEST(SystemMessageText, GivesTheSystemWordingWithItsLineBreak)
{
    EXPECT_EQ(SystemMessageText(kErrorFileNotFound), u"指定されたファイルが見つかりません。\r\n");
    EXPECT_EQ(SystemMessageText(kErrorSharingViolation),
              u"プロセスはファイルにアクセスできません。別のプロセスが使用中です。\r\n");
    EXPECT_EQ(SystemMessageText(kErrorAlreadyExists), u"既に存在するファイルを作成することはできません。\r\n");
    EXPECT_EQ(SystemMessageText(kErrorDirectory), u"ディレクトリ名が無効です。\r\n");
}

TEST(SystemMessageText, CoversEveryNumberWeProduceAndNothingElse)
{
    const Win32Error named[] = {
        kErrorSuccess,
        kErrorFileNotFound,
        kErrorPathNotFound,
        kErrorTooManyOpenFiles,
        kErrorAccessDenied,
        kErrorInvalidHandle,
        kErrorNotEnoughMemory,
        kErrorNotSameDevice,
        kErrorWriteProtect,
        kErrorGenFailure,
        kErrorSharingViolation,
        kErrorLockViolation,
        kErrorHandleEof,
        kErrorHandleDiskFull,
        kErrorNotSupported,
        kErrorFileExists,
        kErrorInvalidParameter,
        kErrorDiskFull,
        kErrorInvalidName,
        kErrorNegativeSeek,
        kErrorDirNotEmpty,
        kErrorAlreadyExists,
        kErrorFilenameExceedsRange,
        kErrorDirectory,
        kErrorNoUnicodeTranslation,
        kErrorIoDevice,
        kErrorCantResolveFilename,
    };
    for (Win32Error error : named) {
        const std::u16string text = SystemMessageText(error);
        ASSERT_GT(text.size(), 2u) << error;
        EXPECT_EQ(text.substr(text.size() - 2), u"\r\n") << error;
        EXPECT_EQ(text.find(u'\r'), text.size() - 2) << "one line only: " << error;
    }
    // Whatever errno turns into must have a text to show.
    for (int e = 0; e < 200; ++e) {
        EXPECT_FALSE(SystemMessageText(Win32ErrorFromErrno(e)).empty()) << "errno " << e;
    }
    EXPECT_TRUE(SystemMessageText(9999).empty());
    EXPECT_TRUE(SystemMessageText(1).empty());
}

}  // namespace
}  // namespace qxv::platform
