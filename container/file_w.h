#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "container/engine_failures.h"
#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "platform/file_time.h"
#include "platform/folder_handle.h"

namespace qxv::container::MFCEx {

// The engines' file: UTF-16 paths, every failure but Open thrown as a
// CFileExceptionW with the system error and the file's name.
class CFileW {
public:
    enum OpenFlags : uint32_t {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        // Ours: a symbolic link at the last name is refused (kErrorCantResolveFilename), not followed.
        modeNoFollowLink = 0x01000000,
    };
    enum SeekPosition : int32_t { begin = 0, current = 1, end = 2 };

    CFileW() = default;
    // Opens or throws.
    CFileW(const std::u16string& path, uint32_t openFlags);
    // Opens the file name in folder, the file at fullPath, or throws, exactly
    // as the constructor above does for fullPath; fullPath must be a full path
    // already (GetFullPathName leaves it as it is). A file deeper than the path
    // limit is reached this way.
    CFileW(const platform::FolderHandle& folder, std::u16string_view name, const std::u16string& fullPath,
           uint32_t openFlags);
    ~CFileW();
    CFileW(const CFileW&) = delete;
    CFileW& operator=(const CFileW&) = delete;

    // False on failure. A path that is too long or has no full form leaves the
    // exception untouched (cause 0, no system error); a system failure fills it.
    bool Open(const std::u16string& path, uint32_t openFlags, CFileExceptionW* error = nullptr);
    // Takes over a file opened elsewhere; failures name it as name, the file
    // the user knows (a container's unnamed temporary file has no name of its own).
    void Attach(platform::FileHandle handle, const std::u16string& name);
    // Hands the file back, open, without closing it.
    platform::FileHandle Detach();

    uint32_t Read(void* buffer, uint32_t count);
    // Reads exactly count bytes or throws endOfFile.
    void ReadExactly(void* buffer, uint64_t count);
    // From offset, leaving the position alone: up to count bytes (fewer only
    // at the end of the file), or exactly count or throws endOfFile.
    uint32_t ReadAt(uint64_t offset, void* buffer, uint32_t count);
    void ReadExactlyAt(uint64_t offset, void* buffer, uint64_t count);
    // The same for bytes that go to two places, first then second: one system call where it can.
    void ReadExactlyAt(uint64_t offset, std::span<uint8_t> first, std::span<uint8_t> second);
    void Write(const void* buffer, uint32_t count);
    // Writes count bytes of source, from offset, at this file's position,
    // copied by the kernel where it can; see platform::FileHandle::CopyFrom.
    void CopyFrom(CFileW& source, uint64_t offset, uint64_t count);
    uint64_t Seek(int64_t offset, int32_t from);
    uint64_t SeekToBegin() { return Seek(0, begin); }
    uint64_t SeekToEnd() { return Seek(0, end); }
    uint64_t GetPosition();
    void SetLength(uint64_t length);
    uint64_t GetLength();
    void SetFileTimes(const platform::FileTime* creation, const platform::FileTime* lastAccess,
                      const platform::FileTime* lastWrite);
    void Flush();
    void StartWriteBack() noexcept { handle_.StartWriteBack(); }
    void Close();
    void Abort();  // closes, ignoring failures

    bool IsOpen() const { return handle_.IsValid(); }
    // FIFOs, sockets and devices are not: reading them may wait for ever.
    bool IsRegularFile() const;
    // Which file is open, whatever its name now; false when none is.
    bool Identity(platform::FileIdentity& identity) const
    {
        return handle_.IsValid() && platform::IdentityOf(handle_.Descriptor(), identity);
    }
    const std::u16string& GetFilePath() const { return fileName_; }

private:
    // Takes what OpenFile gave for path, which the user named as `named`.
    bool Opened(platform::FileHandle handle, const std::u16string& named, const std::u16string& path,
                CFileExceptionW* error);
    [[noreturn]] void ThrowLastError() const;
    [[noreturn]] void ThrowEndOfFile() const;

    platform::FileHandle handle_;
    bool closeOnDelete_ = false;
    std::u16string fileName_;
};

}  // namespace qxv::container::MFCEx
