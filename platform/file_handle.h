#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_system.h"
#include "platform/file_time.h"
#include "platform/win32_error.h"

// An open file with Windows behaviour: its access, sharing locks and errors.
namespace qxv::platform {

enum class FileAccess { Read, Write, ReadWrite };
// Advisory locks, not enforced on programs that do not ask: DenyNone takes
// none; a handle that may write (or truncates), or Exclusive, takes an
// exclusive lock; a read-only DenyWrite or DenyRead handle a shared one.
enum class FileShare { Exclusive, DenyWrite, DenyRead, DenyNone };
enum class FileDisposition { OpenExisting, CreateAlways, OpenAlways };

struct FileOpenOptions {
    FileAccess access = FileAccess::Read;
    FileShare share = FileShare::DenyWrite;
    FileDisposition disposition = FileDisposition::OpenExisting;
    bool inheritable = false;  // kept open across exec
    // False: a symbolic link at the last name is not followed but refused
    // (kErrorCantResolveFilename), for a file that was listed as the file itself.
    bool followLink = true;
};

class FileHandle {
public:
    FileHandle() = default;
    FileHandle(int descriptor, FileAccess access) : fd_(descriptor), access_(access) {}
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    bool IsValid() const { return fd_ >= 0; }
    explicit operator bool() const { return IsValid(); }
    int Descriptor() const { return fd_; }

    // Reads until count bytes or the end of the file; done 0 at the end is success.
    [[nodiscard]] bool Read(void* buffer, size_t count, size_t& done);
    // The same from offset, in one call where Seek and Read take two; the
    // position is left where it was.
    [[nodiscard]] bool ReadAt(uint64_t offset, void* buffer, size_t count, size_t& done);
    // Writes everything or fails (112 when the disk is full).
    [[nodiscard]] bool Write(const void* buffer, size_t count);
    // Writes count bytes of source, from offset, at this file's position: in
    // the kernel where it can (nothing passes through this process, and a file
    // system that shares blocks shares them), else through a large buffer.
    // Fails as Write does, or with 38 when source ends first.
    [[nodiscard]] bool CopyFrom(FileHandle& source, uint64_t offset, uint64_t count);
    // origin: 0 from the start, 1 from the current position, 2 from the end.
    // 131 when the result would lie before the start.
    [[nodiscard]] bool Seek(int64_t offset, int origin, uint64_t& newPosition);
    // Cuts or extends the file; the position stays where it is.
    [[nodiscard]] bool SetLength(uint64_t length);
    [[nodiscard]] bool GetLength(uint64_t& length) const;
    [[nodiscard]] bool Flush();
    // Asks the kernel to start writing the file's dirty pages back now, so that
    // the disk works while the caller computes and a later Flush waits less.
    // Advice only: a failure shows in the Flush that follows.
    void StartWriteBack() noexcept;
    // Closes even when it reports a failure (a late write error).
    [[nodiscard]] bool Close();
    [[nodiscard]] bool SetTimes(const FileTime* creation, const FileTime* lastAccess, const FileTime* lastWrite);

private:
    // From offset without moving the position, or from the position when there is none.
    [[nodiscard]] bool ReadFrom(std::optional<uint64_t> offset, void* buffer, size_t count, size_t& done);

    int fd_ = -1;
    FileAccess access_ = FileAccess::Read;
};

// Opens or creates a file. New files get 0666 less the umask. A folder fails
// with kErrorAccessDenied, a lock held elsewhere with kErrorSharingViolation,
// write access to a read-only file with kErrorAccessDenied. CreateAlways
// empties an existing file only once its lock is held. On success CreateAlways
// and OpenAlways leave kErrorAlreadyExists in GetLastError() when the file was
// already there, 0 when it was made.
[[nodiscard]] FileHandle OpenFile(const std::u16string& path, const FileOpenOptions& options);

}  // namespace qxv::platform
