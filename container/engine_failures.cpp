/*
 * Turns system error codes into the file exceptions the engines throw, and gives those exceptions
 * an empty message.
 */
#include "container/engine_failures.h"

#include "platform/win32_error.h"

namespace qxv::container::MFCEx {

bool CExceptionW::GetErrorMessage(char16_t* text, uint32_t maxLength, uint32_t* helpContext) const
{
    // Clears the caller's buffer and help context so a false return leaves no stale text behind.
    if (text != nullptr && maxLength > 0) text[0] = u'\0';
    if (helpContext != nullptr) *helpContext = 0;
    return false;
}

int32_t CFileExceptionW::OsErrorToCause(int32_t osError)
{
    using namespace platform;
    // Several system errors share one cause: an existing file or a write-protected one reads as
    // accessDenied, and any code not listed becomes genericException.
    switch (static_cast<Win32Error>(osError)) {
    case kErrorSuccess: return none;
    case kErrorFileNotFound: return fileNotFound;
    case kErrorPathNotFound:
    case kErrorInvalidName:
    case kErrorFilenameExceedsRange:
    case kErrorDirectory: return badPath;
    case kErrorTooManyOpenFiles: return tooManyOpenFiles;
    case kErrorAccessDenied:
    case kErrorWriteProtect:
    case kErrorFileExists:
    case kErrorAlreadyExists: return accessDenied;
    case kErrorInvalidHandle: return invalidFile;
    case kErrorDirNotEmpty: return removeCurrentDir;
    case kErrorNegativeSeek: return badSeek;
    case kErrorIoDevice: return hardIO;
    case kErrorSharingViolation: return sharingViolation;
    case kErrorLockViolation: return lockViolation;
    case kErrorHandleDiskFull:
    case kErrorDiskFull: return diskFull;
    case kErrorHandleEof: return endOfFile;
    default: return genericException;
    }
}

void ThrowOsError(int32_t osError, const std::u16string& fileName)
{
    // A failed call that set no error still becomes an exception with a nonzero code.
    if (osError == 0) osError = static_cast<int32_t>(platform::kErrorGenFailure);
    throw CFileExceptionW(CFileExceptionW::OsErrorToCause(osError), osError, fileName);
}

void ThrowLastOsError(const std::u16string& fileName)
{
    // Must run straight after the failing call, before another call can change the last error.
    ThrowOsError(static_cast<int32_t>(platform::GetLastError()), fileName);
}

}  // namespace qxv::container::MFCEx
