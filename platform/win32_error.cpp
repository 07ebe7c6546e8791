#include "platform/win32_error.h"

#include <cerrno>

namespace qxv::platform {
namespace {

struct ErrnoMapping {
    int errnoValue;
    Win32Error error;
};

// Aliases (EWOULDBLOCK/EAGAIN, ENOTSUP/EOPNOTSUPP) may share a value; the first
// match wins, and both rows agree anyway.
constexpr ErrnoMapping kErrnoTable[] = {
    {0, kErrorSuccess},
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},  // Windows refuses file calls on a folder with 5
    {EBADF, kErrorInvalidHandle},
    {ENOMEM, kErrorNotEnoughMemory},
    {EXDEV, kErrorNotSameDevice},
    {EROFS, kErrorWriteProtect},
    // A lock we could not take without waiting is another process using the file.
    {EWOULDBLOCK, kErrorSharingViolation},
    {EAGAIN, kErrorSharingViolation},
    {ETXTBSY, kErrorSharingViolation},
    {EBUSY, kErrorSharingViolation},
    {ENOTSUP, kErrorNotSupported},
    {EOPNOTSUPP, kErrorNotSupported},
    {ENOSYS, kErrorNotSupported},
    {EINVAL, kErrorInvalidParameter},
    {ESPIPE, kErrorInvalidParameter},
    {ENOSPC, kErrorDiskFull},
    {EDQUOT, kErrorDiskFull},
    // Past the file system's largest file: Windows says "disk full" there too
    // (a file over 4 GiB on FAT32).
    {EFBIG, kErrorDiskFull},
    // A name the file system cannot store in its own encoding.
    {EILSEQ, kErrorInvalidName},
    {ENOTEMPTY, kErrorDirNotEmpty},
    {EEXIST, kErrorAlreadyExists},
    {ENAMETOOLONG, kErrorFilenameExceedsRange},
    {EIO, kErrorIoDevice},
    {ELOOP, kErrorCantResolveFilename},
};

struct MessageText {
    Win32Error error;
    const char16_t* text;
};

constexpr MessageText kMessages[] = {
    {kErrorSuccess, u"この操作を正しく終了しました。\r\n"},
    {kErrorFileNotFound, u"指定されたファイルが見つかりません。\r\n"},
    {kErrorPathNotFound, u"指定されたパスが見つかりません。\r\n"},
    {kErrorTooManyOpenFiles, u"ファイルを開くことができません。\r\n"},
    {kErrorAccessDenied, u"アクセスが拒否されました。\r\n"},
    {kErrorInvalidHandle, u"ハンドルが無効です。\r\n"},
    {kErrorNotEnoughMemory, u"このコマンドを実行するのに十分な記憶域がありません。\r\n"},
    {kErrorNotSameDevice, u"別のディスク ドライブにファイルを移動できません。\r\n"},
    {kErrorWriteProtect, u"メディアは書き込み禁止になっています。\r\n"},
    {kErrorGenFailure, u"システムに接続されたデバイスが機能していません。\r\n"},
    {kErrorSharingViolation, u"プロセスはファイルにアクセスできません。別のプロセスが使用中です。\r\n"},
    {kErrorLockViolation,
     u"プロセスはファイルにアクセスできません。別のプロセスがファイルの一部をロックしています。\r\n"},
    {kErrorHandleEof, u"ファイルの終わりに到達しました。\r\n"},
    {kErrorHandleDiskFull, u"ディスクがいっぱいです。\r\n"},
    {kErrorNotSupported, u"要求はサポートされていません。\r\n"},
    {kErrorFileExists, u"ファイルが存在します。\r\n"},
    {kErrorInvalidParameter, u"パラメーターが間違っています。\r\n"},
    {kErrorDiskFull, u"ディスクに十分な空き領域がありません。\r\n"},
    {kErrorInvalidName, u"ファイル名、ディレクトリ名、またはボリューム ラベルの構文が間違っています。\r\n"},
    {kErrorNegativeSeek, u"ファイルの先頭より前にファイル ポインターを移動しようとしました。\r\n"},
    {kErrorDirNotEmpty, u"ディレクトリが空ではありません。\r\n"},
    {kErrorAlreadyExists, u"既に存在するファイルを作成することはできません。\r\n"},
    {kErrorFilenameExceedsRange, u"ファイル名または拡張子が長すぎます。\r\n"},
    {kErrorDirectory, u"ディレクトリ名が無効です。\r\n"},
    {kErrorNoUnicodeTranslation,
     u"ターゲットのマルチバイト コード ページにユニコード文字のマッピングが存在しません。\r\n"},
    {kErrorIoDevice, u"I/O デバイス エラーが発生したため、要求を実行できませんでした。\r\n"},
    {kErrorCantResolveFilename, u"システムはファイル名を解決できません。\r\n"},
};

thread_local Win32Error lastError = kErrorSuccess;

}  // namespace

Win32Error Win32ErrorFromErrno(int e)
{
    for (const auto& row : kErrnoTable) {
        if (row.errnoValue == e) return row.error;
    }
    return kErrorGenFailure;
}

Win32Error GetLastError() { return lastError; }

void SetLastError(Win32Error error) { lastError = error; }

std::u16string SystemMessageText(Win32Error error)
{
    for (const auto& row : kMessages) {
        if (row.error == error) return row.text;
    }
    return {};
}

}  // namespace qxv::platform
