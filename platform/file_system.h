#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_time.h"
#include "platform/win32_error.h"

// File services with Windows behaviour on Linux. Every call comes in two forms:
// UTF-16 paths (std::u16string) and code page 932 paths (std::string, as the
// legacy format carries names). Both run the same UTF-16 code; the kernel sees
// UTF-8. On failure a call returns false (or an invalid value) and leaves a
// Win32 error number in GetLastError(); reporting the path is the caller's job.
// A 932 path whose bytes are not valid 932 fails with kErrorInvalidName.
namespace qxv::platform {

inline constexpr uint32_t kFileAttributeReadOnly = 0x01;
inline constexpr uint32_t kFileAttributeHidden = 0x02;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeArchive = 0x20;
inline constexpr uint32_t kFileAttributeNormal = 0x80;
inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

// The most one read or write system call is asked to move; the kernel moves
// at most a little under 2 GiB a call, and a 32-bit count holds it.
inline constexpr size_t kLargestIoChunk = size_t{1} << 30;

// Longest path, in UTF-8 bytes with its terminator, the kernel takes.
inline constexpr size_t kMaxPathBytes = 4096;

struct FileAttributeData {
    uint32_t attributes = 0;
    FileTime creationTime = 0;  // birth time where the file system keeps one, else lastWriteTime
    FileTime lastAccessTime = 0;
    FileTime lastWriteTime = 0;
    uint64_t size = 0;  // 0 for folders
};

// Attributes: folder (0x10) and archive (0x20, regular files) from the file
// type, read-only (0x01) when the owner may not write, hidden (0x02) when the
// name begins with a dot, normal (0x80) only when none of these applies.
// Both follow symbolic links.
[[nodiscard]] uint32_t GetFileAttributes(const std::u16string& path);
[[nodiscard]] uint32_t GetFileAttributes(const std::string& path);
[[nodiscard]] bool GetFileAttributesEx(const std::u16string& path, FileAttributeData& data);
[[nodiscard]] bool GetFileAttributesEx(const std::string& path, FileAttributeData& data);

// Read-only set removes every write bit; read-only clear gives the owner back
// the write bit. Hidden comes from the name and cannot be set here: it and all
// other bits are ignored without error.
[[nodiscard]] bool SetFileAttributes(const std::u16string& path, uint32_t attributes);
[[nodiscard]] bool SetFileAttributes(const std::string& path, uint32_t attributes);

// A null time is left as it is. Linux cannot set a birth time, so creation is
// accepted and ignored.
[[nodiscard]] bool SetFileTimes(const std::u16string& path, const FileTime* creation, const FileTime* lastAccess,
                                const FileTime* lastWrite);
[[nodiscard]] bool SetFileTimes(const std::string& path, const FileTime* creation, const FileTime* lastAccess,
                                const FileTime* lastWrite);

// Linux has no short names, so this only checks that something is at the path
// (2, or 3 when a parent folder is missing) and hands the path back unchanged.
[[nodiscard]] bool GetLongPathName(const std::u16string& path, std::u16string& out);
[[nodiscard]] bool GetLongPathName(const std::string& path, std::string& out);

// Absolute and lexically normalised against the current folder: ".", ".." and
// repeated '/' resolved, a final '/' kept, nothing on disk looked at. 206 when
// the result needs kMaxPathBytes or more; the 932 form fails with 1113 when the
// result has a character 932 cannot hold.
[[nodiscard]] bool GetFullPathName(const std::u16string& path, std::u16string& out);
[[nodiscard]] bool GetFullPathName(const std::string& path, std::string& out);
// Where GetFullPathName would hand path back as it is, without looking at the
// current folder, the place of its last '/'; nullopt otherwise. Such a path
// is '/' and names, none empty, "." or "..", with no trailing '/', no NUL or
// surrogate (so its kernel bytes are its UTF-8), of any length.
std::optional<size_t> LastSlashOfFullPath(const std::u16string& path);

// 183 when anything is already at the path.
[[nodiscard]] bool CreateDirectory(const std::u16string& path);
[[nodiscard]] bool CreateDirectory(const std::string& path);
// 145 when not empty, 267 when the path is not a folder.
[[nodiscard]] bool RemoveDirectory(const std::u16string& path);
[[nodiscard]] bool RemoveDirectory(const std::string& path);
// Removes a file or a symbolic link; 5 for a folder or a read-only file.
[[nodiscard]] bool DeleteFile(const std::u16string& path);
[[nodiscard]] bool DeleteFile(const std::string& path);
// Renames, replacing an existing file at `to` in one step: how a finished
// temporary file is put in place. 5 when `to` is a folder or read-only, 17
// when the two are on different file systems.
[[nodiscard]] bool MoveFileReplace(const std::u16string& from, const std::u16string& to);
[[nodiscard]] bool MoveFileReplace(const std::string& from, const std::string& to);
// True when anything is at the path, a dangling symbolic link included.
bool PathExists(const std::u16string& path);
bool PathExists(const std::string& path);

template <class String>
struct FindData {
    String name;
    FileAttributeData data;  // of the link's target for a symbolic link
    bool isSymbolicLink = false;
    bool danglingLink = false;  // the target is missing; data is all zero
    // 932 listing only: the name had characters 932 cannot hold and shows '?'
    // in their place, so it does not lead back to the file.
    bool lostCharacters = false;
};

// Every entry but "." and "..", sorted by UTF-16 name. A missing folder is 3
// (as in a Windows search), a path that is not a folder 267.
[[nodiscard]] bool EnumerateFolder(const std::u16string& path, std::vector<FindData<std::u16string>>& entries);
[[nodiscard]] bool EnumerateFolder(const std::string& path, std::vector<FindData<std::string>>& entries);

// Which file a path leads to (links followed): two paths name the same file
// exactly when their identities are equal.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
[[nodiscard]] bool GetFileIdentity(const std::u16string& path, FileIdentity& identity);
[[nodiscard]] bool GetFileIdentity(const std::string& path, FileIdentity& identity);
// True when a symbolic link itself stands at the path (false when nothing does).
bool IsSymbolicLink(const std::u16string& path);
bool IsSymbolicLink(const std::string& path);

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
    // (1921), for a file that was listed as the file itself.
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
// with 5, a lock held elsewhere with 32, write access to a read-only file with
// 5. CreateAlways empties an existing file only once its lock is held. On
// success CreateAlways and OpenAlways leave 183 in GetLastError() when the file
// was already there, 0 when it was made.
[[nodiscard]] FileHandle OpenFile(const std::u16string& path, const FileOpenOptions& options);
[[nodiscard]] FileHandle OpenFile(const std::string& path, const FileOpenOptions& options);

}  // namespace qxv::platform
