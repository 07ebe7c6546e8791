/*
 * Wraps a POSIX descriptor so that it behaves like a Windows file handle. Each method returns
 * false through Fail with a Win32 error code, and access_ refuses reads on write-only handles and
 * writes on read-only ones before any system call is made. Reads, writes, copies, truncation,
 * flush, time changes and the opening calls go through FailOr so tests can fail them; seeks, stat
 * calls and locking do not. OpenFileAt keeps a fixed order: create or open to learn whether the
 * file existed, check its type and read-only attribute, clear O_NONBLOCK, take the lock, and only
 * then truncate.
 */
#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/kernel_path.h"

namespace qxv::platform {

FileHandle::~FileHandle()
{
    if (fd_ >= 0) close(fd_);  // a failure here has no one to tell, so no fault is planned for it
}

// The source is left at -1, so only one of the two destructors closes the descriptor.
FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(other.fd_), access_(other.access_) { other.fd_ = -1; }

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    // Without the self check, the descriptor being taken over would be closed first.
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        access_ = other.access_;
        other.fd_ = -1;
    }
    return *this;
}

bool FileHandle::Read(void* buffer, size_t count, size_t& done) { return ReadFrom(std::nullopt, buffer, count, done); }

bool FileHandle::ReadAt(uint64_t offset, void* buffer, size_t count, size_t& done)
{
    // As Seek would: an offset past what off_t holds reads as one before the start.
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        done = 0;
        return Fail(kErrorNegativeSeek);
    }
    return ReadFrom(offset, buffer, count, done);
}

// read and pread may return fewer bytes than asked, so the loop continues until count is reached
// or a call returns 0. Example: a 10-byte file with count 16 gets 10, then 0, and succeeds with
// done 10. pread at *offset + done leaves the file position untouched.
bool FileHandle::ReadFrom(std::optional<uint64_t> offset, void* buffer, size_t count, size_t& done)
{
    done = 0;
    if (fd_ < 0) return Fail(kErrorInvalidHandle);
    if (access_ == FileAccess::Write) return Fail(kErrorAccessDenied);
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (done < count) {
        const size_t chunk = std::min<size_t>(count - done, kLargestIoChunk);
        const ssize_t got = FailOr(FileOperation::Read, [&] {
            return offset ? pread(fd_, bytes + done, chunk, static_cast<off_t>(*offset + done))
                          : read(fd_, bytes + done, chunk);
        });
        if (got < 0) {
            // An interrupted call retries the same chunk; done has not moved.
            if (errno == EINTR) continue;
            return Fail(Win32ErrorFromErrno(errno));
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool FileHandle::Write(const void* buffer, size_t count)
{
    if (fd_ < 0) return Fail(kErrorInvalidHandle);
    if (access_ == FileAccess::Read) return Fail(kErrorAccessDenied);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    size_t written = 0;
    // A short write is not an error: the loop resumes at written. Under a planned short write,
    // write() is asked for half the chunk, and the next loop turn is counted as the next Write
    // call, which a DiskFullAtWrite plan then fails with ENOSPC.
    while (written < count) {
        const size_t chunk = std::min<size_t>(count - written, kLargestIoChunk);
        const ssize_t put =
            FailOr(FileOperation::Write, [&] { return write(fd_, bytes + written, InjectedWriteLength(chunk)); });
        if (put < 0) {
            if (errno == EINTR) continue;
            return Fail(Win32ErrorFromErrno(errno));
        }
        if (put == 0) return Fail(kErrorDiskFull);  // no progress and no reason: treat as no room
        written += static_cast<size_t>(put);
    }
    return true;
}

bool FileHandle::CopyFrom(FileHandle& source, uint64_t offset, uint64_t count)
{
    if (fd_ < 0 || source.fd_ < 0) return Fail(kErrorInvalidHandle);
    if (access_ == FileAccess::Read) return Fail(kErrorAccessDenied);
    // offset + count must fit in off_t. Example: offset INT64_MAX - 5 with count 10 is refused
    // because 10 > 5.
    if (offset > static_cast<uint64_t>(INT64_MAX) || count > static_cast<uint64_t>(INT64_MAX) - offset)
        return Fail(kErrorNegativeSeek);
    auto from = static_cast<off_t>(offset);
    uint64_t left = count;
    // copy_file_range advances from; a null destination offset makes it write at this file's
    // position and advance it. Each kernel copy is counted as a Write for fault injection.
    while (left > 0) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, kLargestIoChunk));
        const ssize_t copied =
            FailOr(FileOperation::Write, [&] { return copy_file_range(source.fd_, &from, fd_, nullptr, chunk, 0); });
        if (copied < 0 && errno == EINTR) continue;
        // These errors mean the kernel cannot copy between these files. The loop stops, and from
        // and left keep whatever was already copied, so the buffered loop below resumes there.
        if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) break;
        if (copied < 0) return Fail(Win32ErrorFromErrno(errno));
        if (copied == 0) return Fail(kErrorHandleEof);
        left -= static_cast<uint64_t>(copied);
    }
    // Where the kernel cannot copy between these two files: large blocks through here.
    constexpr size_t kBlock = size_t{8} << 20;
    // Sized to at most 8 MiB; empty when the kernel copied everything.
    std::vector<uint8_t> block(left > 0 ? static_cast<size_t>(std::min<uint64_t>(left, kBlock)) : 0);
    while (left > 0) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        size_t got = 0;
        // ReadFrom with an offset uses pread, so the source's own position does not move. A short
        // read means the source ended first.
        if (!source.ReadFrom(static_cast<uint64_t>(from), block.data(), chunk, got)) return false;
        if (got < chunk) return Fail(kErrorHandleEof);
        if (!Write(block.data(), chunk)) return false;
        from += static_cast<off_t>(chunk);
        left -= chunk;
    }
    return true;
}

bool FileHandle::Seek(int64_t offset, int origin, uint64_t& newPosition)
{
    if (fd_ < 0) return Fail(kErrorInvalidHandle);
    int64_t base = 0;
    if (origin == 1) {
        const off_t current = lseek(fd_, 0, SEEK_CUR);
        if (current < 0) return Fail(Win32ErrorFromErrno(errno));
        base = current;
    } else if (origin == 2) {
        struct stat st {};
        if (fstat(fd_, &st) != 0) return Fail(Win32ErrorFromErrno(errno));
        base = st.st_size;
    } else if (origin != 0) {
        return Fail(kErrorInvalidParameter);
    }
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target)) return Fail(kErrorInvalidParameter);
    // Checked here: lseek says only EINVAL, which would read as 87.
    if (target < 0) return Fail(kErrorNegativeSeek);
    const off_t reached = lseek(fd_, target, SEEK_SET);
    if (reached < 0) return Fail(Win32ErrorFromErrno(errno));
    newPosition = static_cast<uint64_t>(reached);
    return true;
}

bool FileHandle::SetLength(uint64_t length)
{
    if (fd_ < 0) return Fail(kErrorInvalidHandle);
    if (access_ == FileAccess::Read) return Fail(kErrorAccessDenied);
    // off_t is signed, so lengths above INT64_MAX are refused rather than wrapped.
    if (length > static_cast<uint64_t>(INT64_MAX)) return Fail(kErrorInvalidParameter);
    // ftruncate is retried only on EINTR; any other error ends the call.
    while (FailOr(FileOperation::Truncate, [&] { return ftruncate(fd_, static_cast<off_t>(length)); }) != 0) {
        if (errno != EINTR) return Fail(Win32ErrorFromErrno(errno));
    }
    return true;
}

bool FileHandle::GetLength(uint64_t& length) const
{
    if (fd_ < 0) return Fail(kErrorInvalidHandle);
    struct stat st {};
    if (fstat(fd_, &st) != 0) return Fail(Win32ErrorFromErrno(errno));
    length = static_cast<uint64_t>(st.st_size);
    return true;
}

bool FileHandle::Flush()
{
    if (fd_ < 0) return Fail(kErrorInvalidHandle);
    if (FailOr(FileOperation::Flush, [&] { return fsync(fd_); }) != 0) return Fail(Win32ErrorFromErrno(errno));
    return true;
}

void FileHandle::StartWriteBack() noexcept
{
    // Pages already on their way are skipped, so asking for the whole file costs little.
    if (fd_ >= 0) sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// fd_ is cleared before the result is examined, so a failed Close never leaves a descriptor to
// close again; a second Close reports kErrorInvalidHandle.
bool FileHandle::Close()
{
    if (fd_ < 0) return Fail(kErrorInvalidHandle);
    int result = close(fd_);
    fd_ = -1;
    if (const int injected = InjectedError(FileOperation::Close)) {
        errno = injected;
        result = -1;
    }
    // After EINTR Linux has closed the descriptor all the same.
    if (result != 0 && errno != EINTR) return Fail(Win32ErrorFromErrno(errno));
    return true;
}

// The creation time is not used. With neither of the other two times given, no system call is made
// and the call succeeds.
bool FileHandle::SetTimes(const FileTime*, const FileTime* lastAccess, const FileTime* lastWrite)
{
    if (fd_ < 0) return Fail(kErrorInvalidHandle);
    if (!lastAccess && !lastWrite) return true;
    const timespec times[2] = {TimeOrOmit(lastAccess), TimeOrOmit(lastWrite)};
    if (FailOr(FileOperation::SetAttributes, [&] { return futimens(fd_, times); }) != 0)
        return Fail(Win32ErrorFromErrno(errno));
    return true;
}

FileHandle OpenFile(const std::u16string& path, const FileOpenOptions& options)
{
    // On failure KernelPath and FailPath leave the error and an invalid handle is returned; the
    // openError lambda reports open failures together with the kernel path.
    const auto kernel = KernelPath(path);
    if (!kernel) return {};
    const PathAt at(*kernel);
    if (!at.Reached()) {
        FailPath(at.Error(), *kernel);
        return {};
    }
    return OpenFileAt(at.Folder(), at.Name(), options, [&](int error) { return PathError(error, *kernel); });
}

FileHandle OpenFileAt(int folder, const std::string& name, const FileOpenOptions& options,
                      const std::function<Win32Error(int error)>& openError)
{
    // CreateAlways counts as writing even with read access, so it gets the exclusive lock and the
    // read-only check.
    const bool truncates = options.disposition == FileDisposition::CreateAlways;
    const bool writes = options.access != FileAccess::Read || truncates;
    int flags = options.access == FileAccess::Read ? O_RDONLY : options.access == FileAccess::Write ? O_WRONLY : O_RDWR;
    if (truncates) flags = O_RDWR;  // emptying needs a writable description; access_ still guards Write
    // O_NONBLOCK keeps a FIFO from hanging the open; it is cleared again below.
    flags |= O_NONBLOCK | O_NOCTTY | (options.inheritable ? 0 : O_CLOEXEC) | (options.followLink ? 0 : O_NOFOLLOW);
    const char* at = name.c_str();

    bool existed = true;
    int fd = -1;
    // existed starts true and becomes false only when this call made the file; the read-only
    // check, the truncation and the final error code all depend on it.
    if (options.disposition == FileDisposition::OpenExisting) {
        fd = FailOr(FileOperation::Open, [&] { return openat(folder, at, flags); });
    } else {
        // Try to make it first so we know whether it was there (Windows reports 183 then).
        fd = FailOr(FileOperation::Create, [&] { return openat(folder, at, flags | O_CREAT | O_EXCL, 0666); });
        if (fd >= 0) {
            existed = false;
        } else if (errno == EEXIST) {
            fd = FailOr(FileOperation::Open, [&] { return openat(folder, at, flags); });
            if (fd < 0 && errno == ENOENT) {  // a dangling link, or removed meanwhile
                fd = FailOr(FileOperation::Create, [&] { return openat(folder, at, flags | O_CREAT, 0666); });
                existed = false;
            }
        }
    }
    // errno comes from the last openat that was tried.
    if (fd < 0) {
        Fail(openError(errno));
        return {};
    }
    // The handle owns fd from here, so every early return below closes it through the destructor.
    FileHandle handle(fd, options.access);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        Fail(Win32ErrorFromErrno(errno));
        return {};
    }
    // A folder can be opened read-only by openat, so it is refused here with kErrorAccessDenied.
    if (S_ISDIR(st.st_mode)) {
        Fail(kErrorAccessDenied);
        return {};
    }
    // Root may write to anything; the read-only attribute still holds, as on Windows.
    if (writes && existed && IsReadOnlyFile(st)) {
        Fail(kErrorAccessDenied);
        return {};
    }
    // Regular files ignore O_NONBLOCK, so only other kinds pay for clearing it.
    if (!S_ISREG(st.st_mode)) {
        const int statusFlags = fcntl(fd, F_GETFL);
        if (statusFlags < 0 || fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
            Fail(Win32ErrorFromErrno(errno));
            return {};
        }
    }
    // LOCK_NB makes a lock held elsewhere fail at once rather than wait. Example: Read with
    // DenyWrite takes LOCK_SH; ReadWrite with DenyWrite, or Read with Exclusive, takes LOCK_EX.
    if (options.share != FileShare::DenyNone) {
        const int lock = (writes || options.share == FileShare::Exclusive) ? LOCK_EX : LOCK_SH;
        int result;
        while ((result = flock(fd, lock | LOCK_NB)) != 0 && errno == EINTR) {}
        if (result != 0) {
            Fail(Win32ErrorFromErrno(errno));
            return {};
        }
    }
    // Only now, with the lock held, may an existing file be emptied.
    if (truncates && existed) {
        int result;
        while ((result = FailOr(FileOperation::Truncate, [&] { return ftruncate(fd, 0); })) != 0 && errno == EINTR) {}
        if (result != 0) {
            Fail(Win32ErrorFromErrno(errno));
            return {};
        }
    }
    // Set on success too. OpenExisting always leaves kErrorSuccess; the other two leave
    // kErrorAlreadyExists only when the file was already there.
    SetLastError(existed && options.disposition != FileDisposition::OpenExisting ? kErrorAlreadyExists : kErrorSuccess);
    return handle;
}

}  // namespace qxv::platform
