#pragma once
#include <cstdint>
#include <exception>
#include <string>

// The only forms in which an engine reports failure to the job service.
namespace qxv::container {

struct UESFile {
    enum _tagEroor : int32_t {
        UESF_CANCELLED = 1,  // a notification reply asked to stop
        UESF_COMPRESSION = 0x1000,
        UESF_FORMAT = 0x2000,
    };
};

// Legacy library: a name with a character that code page 932 cannot hold.
struct UUnicodeUtility {
    enum _ThrowCode : int32_t { kNoSystemCodePageForm = 1 };
};

namespace MFCEx {

class CExceptionW : public std::exception {
public:
    // Exceptions here carry no message of their own; callers word the error.
    virtual bool GetErrorMessage(char16_t* text, uint32_t maxLength, uint32_t* helpContext = nullptr) const;
    const char* what() const noexcept override { return "file layer exception"; }
};

class CFileExceptionW : public CExceptionW {
public:
    enum Cause : int32_t {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
    };

    CFileExceptionW() = default;
    CFileExceptionW(int32_t cause, int32_t osError, std::u16string fileName)
        : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName))
    {
    }

    static int32_t OsErrorToCause(int32_t osError);

    int32_t m_cause = none;
    int32_t m_lOsError = -1;  // -1: no system error
    std::u16string m_strFileName;
};

// The one way a file failure leaves the engines: a CFileExceptionW for the
// system error, a general failure for 0 (a failed call that left no error
// still failed).
[[noreturn]] void ThrowOsError(int32_t osError, const std::u16string& fileName);
// The same for the calling thread's last system error.
[[noreturn]] void ThrowLastOsError(const std::u16string& fileName);

}  // namespace MFCEx
}  // namespace qxv::container
