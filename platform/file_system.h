#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_time.h"
#include "platform/win32_error.h"

// Calls on paths with Windows behaviour on Linux; folder_listing.h lists a
// folder, file_handle.h opens a file. Paths are UTF-16; the kernel sees UTF-8.
// On failure a call returns false (or an invalid value) and leaves a Win32
// error number in GetLastError(); reporting the path is the caller's job.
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
    uint32_t permissionBits = 0;  // the mode's low twelve bits
    FileTime creationTime;        // birth time where the file system keeps one, else lastWriteTime
    FileTime lastAccessTime;
    FileTime lastWriteTime;
    uint64_t size = 0;  // 0 for folders
};

// Attributes: folder (0x10) and archive (0x20, regular files) from the file
// type, read-only (0x01) when the owner may not write, hidden (0x02) when the
// name begins with a dot, normal (0x80) only when none of these applies.
// Both follow symbolic links.
[[nodiscard]] uint32_t GetFileAttributes(const std::u16string& path);
[[nodiscard]] bool GetFileAttributesEx(const std::u16string& path, FileAttributeData& data);
// The code page 932 forms kept are those the legacy library's paths need; a
// path whose bytes are not valid 932 fails with 123.
[[nodiscard]] bool GetFileAttributesEx(const std::string& path, FileAttributeData& data);

// Read-only set removes every write bit; read-only clear gives the owner back
// the write bit. Hidden comes from the name and cannot be set here: it and all
// other bits are ignored without error.
[[nodiscard]] bool SetFileAttributes(const std::u16string& path, uint32_t attributes);

// A null time is left as it is. Linux cannot set a birth time, so creation is
// accepted and ignored.
[[nodiscard]] bool SetFileTimes(const std::u16string& path, const FileTime* creation, const FileTime* lastAccess,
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
// Where GetFullPathName would hand path back as it is, without looking at the
// current folder, the place of its last '/'; nullopt otherwise. Such a path
// is '/' and names, none empty, "." or "..", with no trailing '/', no NUL or
// surrogate (so its kernel bytes are its UTF-8), of any length.
std::optional<size_t> LastSlashOfFullPath(const std::u16string& path);

// 183 when anything is already at the path.
[[nodiscard]] bool CreateDirectory(const std::u16string& path);
// 145 when not empty, 267 when the path is not a folder.
[[nodiscard]] bool RemoveDirectory(const std::u16string& path);
// Removes a file or a symbolic link; 5 for a folder or a read-only file.
[[nodiscard]] bool DeleteFile(const std::u16string& path);
// Renames, replacing an existing file at `to` in one step: how a finished
// temporary file is put in place. 5 when `to` is a folder or read-only, 17
// when the two are on different file systems.
[[nodiscard]] bool MoveFileReplace(const std::u16string& from, const std::u16string& to);
// True when anything is at the path, a dangling symbolic link included.
bool PathExists(const std::u16string& path);
bool PathExists(const std::string& path);

// Which file a path leads to (links followed): two paths name the same file
// exactly when their identities are equal.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
[[nodiscard]] bool GetFileIdentity(const std::u16string& path, FileIdentity& identity);
// True when a symbolic link itself stands at the path (false when nothing does).
bool IsSymbolicLink(const std::u16string& path);

}  // namespace qxv::platform
