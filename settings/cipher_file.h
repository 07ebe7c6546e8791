#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/cryptor.h"
#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "platform/win32_error.h"

namespace qxv::settings {

// Thrown by CipherFile. A file failure carries the system's error; a format
// failure is a file whose size is not a whole number of blocks, which no
// writer of ours leaves behind.
struct CipherFileException {
    enum class Kind { File, Format };
    Kind kind = Kind::File;
    platform::Win32Error error = platform::kErrorSuccess;
};

// A file enciphered block by block (the cryptor must be in ECB mode so that
// any block can be rewritten on its own). The logical content ends before the
// first zero byte of the last block, so the content itself must hold no zero
// byte in its last block. Cipher failures pass through as _tagENDECRYPTERROR.
class CipherFile {
public:
    // The cryptor is created and keyed.
    explicit CipherFile(crypto::UCryptor cryptor);
    ~CipherFile() = default;
    CipherFile(const CipherFile&) = delete;
    CipherFile& operator=(const CipherFile&) = delete;
    CipherFile(CipherFile&&) noexcept = default;
    CipherFile& operator=(CipherFile&&) noexcept = default;

    void Open(const std::u16string& path, const platform::FileOpenOptions& options);
    // The file becomes `length` rounded up to whole blocks.
    void SetLength(uint64_t length);
    // origin 0 start, 1 current position, 2 the logical end. Returns the new position.
    uint64_t Seek(int64_t offset, int origin);
    // Up to count bytes from the current position, never past the logical end.
    size_t Read(void* buffer, size_t count);
    // The block under a position inside a block keeps its bytes before the
    // position; the rest of the last block written becomes zero.
    void Write(const void* data, size_t count);
    // Physical size less one block plus the bytes before the first zero in
    // the deciphered last block; 0 for an empty file.
    uint64_t GetLength();
    void Close();

private:
    [[noreturn]] static void ThrowLastError();
    uint64_t PhysicalLength();
    // Reads the blocks [offset, offset + length) and deciphers them in place.
    void ReadBlocks(uint64_t offset, uint8_t* buffer, size_t length);

    crypto::UCryptor cryptor_;
    size_t blockLength_;
    platform::FileHandle file_;
    uint64_t position_ = 0;
};

}  // namespace qxv::settings
