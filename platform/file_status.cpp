/*
 * Maps kernel file status to the Windows attribute record and back. StatAt fills a statx record,
 * falling back to fstatat where statx is missing, and DataFromStatx turns it into attributes,
 * permission bits, times and size, with the hidden flag supplied by the caller (for example from
 * IsHiddenName). ModeWithAttributes goes the other way for the read-only bit, and IsRegularFile
 * tests a descriptor or a path.
 */
#include "platform/file_status.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/text_encoding.h"

namespace qxv::platform {
namespace {

FileTime FromStatx(const struct statx_timestamp& t)
{
    timespec ts{};
    ts.tv_sec = t.tv_sec;
    ts.tv_nsec = t.tv_nsec;
    return FileTimeFromTimespec(ts);
}

// Normal is given only when no other attribute applies. Example: a FIFO with mode 0644 and no
// hidden flag gives 0, so it becomes Normal.
uint32_t AttributesFromMode(mode_t mode, bool hidden)
{
    uint32_t attributes = 0;
    if (S_ISDIR(mode)) attributes |= kFileAttributeDirectory;
    if (S_ISREG(mode)) attributes |= kFileAttributeArchive;
    if (!(mode & S_IWUSR)) attributes |= kFileAttributeReadOnly;
    if (hidden) attributes |= kFileAttributeHidden;
    return attributes != 0 ? attributes : kFileAttributeNormal;
}

}  // namespace

int StatAt(int dirFd, const char* path, int flags, struct statx& sx)
{
    // statx is retried on EINTR; ENOSYS falls through to fstatat, and any other errno is returned.
    for (;;) {
        if (statx(dirFd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != ENOSYS) return errno;
        break;
    }
    // Kernels or sandboxes without statx.
    struct stat st {};
    // Only the two flags fstatat shares with statx are passed on.
    if (fstatat(dirFd, path, &st, flags & (AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH)) != 0) return errno;
    sx = {};
    // STATX_BTIME is left out of the mask, so DataFromStatx uses the last write time as the
    // creation time.
    sx.stx_mask = STATX_BASIC_STATS;
    sx.stx_mode = static_cast<uint16_t>(st.st_mode);
    sx.stx_size = static_cast<uint64_t>(st.st_size);
    sx.stx_atime = {st.st_atim.tv_sec, static_cast<uint32_t>(st.st_atim.tv_nsec), 0};
    sx.stx_mtime = {st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec), 0};
    sx.stx_ctime = {st.st_ctim.tv_sec, static_cast<uint32_t>(st.st_ctim.tv_nsec), 0};
    return 0;
}

// Example: ".profile" is hidden, while ".", ".." and "" are not.
bool IsHiddenName(std::string_view name) { return name.size() > 0 && name[0] == '.' && name != "." && name != ".."; }

FileAttributeData DataFromStatx(const struct statx& sx, bool hidden)
{
    FileAttributeData data;
    data.attributes = AttributesFromMode(sx.stx_mode, hidden);
    data.permissionBits = sx.stx_mode & 07777u;
    data.lastWriteTime = FromStatx(sx.stx_mtime);
    data.lastAccessTime = FromStatx(sx.stx_atime);
    data.creationTime = (sx.stx_mask & STATX_BTIME) ? FromStatx(sx.stx_btime) : data.lastWriteTime;
    // Folders report size 0 whatever the kernel gives.
    data.size = S_ISDIR(sx.stx_mode) ? 0 : sx.stx_size;
    return data;
}

mode_t ModeWithAttributes(mode_t mode, uint32_t attributes)
{
    // Example: 0644 marked read-only becomes 0444; 0444 without read-only becomes 0644.
    return (attributes & kFileAttributeReadOnly) ? mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)
                                                 : mode | S_IWUSR;
}

bool IsRegularFile(int descriptor)
{
    struct stat st {};
    return fstat(descriptor, &st) == 0 && S_ISREG(st.st_mode);
}

bool IsRegularFile(const std::u16string& path)
{
    // A path with an embedded NUL is refused before conversion, because c_str would cut it short.
    // A failed conversion also yields false, and stat follows links.
    const auto bytes = path.find(u'\0') == std::u16string::npos ? FileNameBytesFromUtf16(path) : std::nullopt;
    struct stat st {};
    return bytes && stat(bytes->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace qxv::platform
