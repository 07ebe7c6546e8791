#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>

#include "platform/fault_injection.h"
#include "platform/file_open_at.h"
#include "platform/file_status.h"
#include "platform/text_encoding.h"

namespace qxv::platform {
namespace {

bool Fail(Win32Error error)
{
    SetLastError(error);
    return false;
}

// Calls a UTF-16 entry point for a 932 path.
template <class Result, class Call>
Result WithWidePath(const std::string& path, Result failure, Call call)
{
    auto wide = Utf16FromCp932(path);
    if (!wide) {
        SetLastError(kErrorInvalidName);
        return failure;
    }
    return call(*wide);
}

// The path's last name: trailing '/' ignored, "" for the root.
std::string_view LastName(std::string_view path)
{
    const size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return {};
    const size_t slash = path.rfind('/', end);
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    return path.substr(start, end + 1 - start);
}

bool ParentIsFolder(const std::string& path)
{
    const size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return true;
    const size_t slash = path.rfind('/', end);
    if (slash == std::string::npos) return true;     // a name in the current folder
    const PathAt parent(path.substr(0, slash + 1));  // the '/' makes stat insist on a folder
    struct stat st {};
    return parent.Reached() && fstatat(parent.Folder(), parent.Name().c_str(), &st, 0) == 0;
}

// Windows tells a missing file (kErrorFileNotFound) from a missing folder on
// the way (kErrorPathNotFound); the kernel says ENOENT for both.
Win32Error PathError(int error, const std::string& path)
{
    if (error == ENOENT && !ParentIsFolder(path)) return kErrorPathNotFound;
    return Win32ErrorFromErrno(error);
}

bool FailPath(int error, const std::string& path) { return Fail(PathError(error, path)); }

timespec TimeOrOmit(const FileTime* time)
{
    if (time) return TimespecFromFileTime(*time);
    timespec omit{};
    omit.tv_nsec = UTIME_OMIT;
    return omit;
}

bool IsReadOnlyFile(const struct stat& st) { return S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR); }

// "." ".." and repeated '/' resolved on the text alone.
std::u16string NormalisePath(const std::u16string& absolute)
{
    std::vector<std::u16string_view> parts;
    std::u16string_view rest(absolute);
    while (!rest.empty()) {
        const size_t slash = rest.find(u'/');
        const std::u16string_view part = rest.substr(0, slash);
        rest = slash == std::u16string_view::npos ? std::u16string_view() : rest.substr(slash + 1);
        if (part.empty() || part == u".") continue;
        if (part == u"..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::u16string result;
    for (const auto& part : parts) {
        result += u'/';
        result += part;
    }
    if (result.empty() || absolute.back() == u'/') result += u'/';
    return result;
}

bool CurrentFolder(std::u16string& folder)
{
    std::string buffer(kMaxPathBytes, '\0');
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return Fail(Win32ErrorFromErrno(errno));
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(buffer.find('\0'));
    folder = Utf16FromFileNameBytes(buffer);
    return true;
}

}  // namespace

PathAt::PathAt(const std::string& kernelPath) : folder_(AT_FDCWD), name_(kernelPath)
{
    if (kernelPath.size() < kMaxPathBytes) return;
    folder_ = -1;
    const size_t end = kernelPath.find_last_not_of('/');
    const size_t slash = end == std::string::npos ? std::string::npos : kernelPath.rfind('/', end);
    if (slash == std::string::npos) {
        error_ = ENAMETOOLONG;  // a single name longer than any path
        return;
    }
    name_ = kernelPath.substr(slash + 1);
    std::string_view rest(kernelPath.data(), slash + 1);
    int current = AT_FDCWD;
    if (rest.front() == '/') current = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (current != -1) {
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        if (rest.empty()) break;
        // The longest piece under the limit that ends with a whole name.
        size_t cut = rest.size();
        if (cut >= kMaxPathBytes) {
            const size_t last = rest.rfind('/', kMaxPathBytes - 2);
            cut = last == std::string_view::npos ? 0 : last + 1;
        }
        int next = -1;
        if (cut == 0) {
            errno = ENAMETOOLONG;
        } else {
            const std::string piece(rest.substr(0, cut));
            next = openat(current, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        const int error = errno;
        if (current != AT_FDCWD) close(current);
        current = next;
        if (current == -1) errno = error;
        rest.remove_prefix(cut);
    }
    if (current == -1) error_ = errno;
    else folder_ = current;
}

PathAt::~PathAt()
{
    if (folder_ >= 0) close(folder_);
}

std::optional<std::string> KernelPath(const std::u16string& path)
{
    if (path.empty()) {
        SetLastError(kErrorPathNotFound);
        return std::nullopt;
    }
    auto bytes = path.find(u'\0') == std::u16string::npos ? FileNameBytesFromUtf16(path) : std::nullopt;
    if (!bytes) SetLastError(kErrorInvalidName);
    return bytes;
}

// ---- attributes and times ----

bool GetFileAttributesEx(const std::u16string& path, FileAttributeData& data)
{
    const auto kernel = KernelPath(path);
    if (!kernel) return false;
    const PathAt at(*kernel);
    if (!at.Reached()) return FailPath(at.Error(), *kernel);
    struct statx sx {};
    if (const int error = StatAt(at.Folder(), at.Name().c_str(), 0, sx)) return FailPath(error, *kernel);
    data = DataFromStatx(sx, IsHiddenName(LastName(*kernel)));
    return true;
}

bool GetFileAttributesEx(const std::string& path, FileAttributeData& data)
{
    return WithWidePath(path, false, [&](const std::u16string& wide) { return GetFileAttributesEx(wide, data); });
}

uint32_t GetFileAttributes(const std::u16string& path)
{
    FileAttributeData data;
    return GetFileAttributesEx(path, data) ? data.attributes : kInvalidFileAttributes;
}

uint32_t GetFileAttributes(const std::string& path)
{
    return WithWidePath(path, kInvalidFileAttributes,
                        [&](const std::u16string& wide) { return GetFileAttributes(wide); });
}

bool SetFileAttributes(const std::u16string& path, uint32_t attributes)
{
    const auto kernel = KernelPath(path);
    if (!kernel) return false;
    struct stat st {};
    if (stat(kernel->c_str(), &st) != 0) return FailPath(errno, *kernel);
    const mode_t mode = st.st_mode & 07777;
    const mode_t wanted = ModeWithAttributes(mode, attributes);
    // Only touch the mode when it changes: a file we do not own may still be listed.
    if (wanted != mode && FailOr(FileOperation::SetAttributes, [&] { return chmod(kernel->c_str(), wanted); }) != 0)
        return FailPath(errno, *kernel);
    return true;
}

bool SetFileAttributes(const std::string& path, uint32_t attributes)
{
    return WithWidePath(path, false, [&](const std::u16string& wide) { return SetFileAttributes(wide, attributes); });
}

bool SetFileTimes(const std::u16string& path, const FileTime*, const FileTime* lastAccess, const FileTime* lastWrite)
{
    const auto kernel = KernelPath(path);
    if (!kernel) return false;
    if (!lastAccess && !lastWrite) {
        struct stat st {};
        if (stat(kernel->c_str(), &st) != 0) return FailPath(errno, *kernel);
        return true;
    }
    const timespec times[2] = {TimeOrOmit(lastAccess), TimeOrOmit(lastWrite)};
    if (FailOr(FileOperation::SetAttributes, [&] { return utimensat(AT_FDCWD, kernel->c_str(), times, 0); }) != 0)
        return FailPath(errno, *kernel);
    return true;
}

bool SetFileTimes(const std::string& path, const FileTime* creation, const FileTime* lastAccess,
                  const FileTime* lastWrite)
{
    return WithWidePath(
        path, false, [&](const std::u16string& wide) { return SetFileTimes(wide, creation, lastAccess, lastWrite); });
}

// ---- names ----

bool GetLongPathName(const std::u16string& path, std::u16string& out)
{
    if (!PathExists(path)) return false;
    out = path;
    return true;
}

bool GetLongPathName(const std::string& path, std::string& out)
{
    if (!PathExists(path)) return false;
    out = path;
    return true;
}

bool GetFullPathName(const std::u16string& path, std::u16string& out)
{
    if (path.empty() || path.find(u'\0') != std::u16string::npos) return Fail(kErrorInvalidName);
    std::u16string absolute;
    if (path[0] != u'/') {
        if (!CurrentFolder(absolute)) return false;
        absolute += u'/';
    }
    absolute += path;
    std::u16string result = NormalisePath(absolute);
    const auto bytes = FileNameBytesFromUtf16(result);
    if (!bytes) return Fail(kErrorInvalidName);
    if (bytes->size() >= kMaxPathBytes) return Fail(kErrorFilenameExceedsRange);
    out = std::move(result);
    return true;
}

bool GetFullPathName(const std::string& path, std::string& out)
{
    return WithWidePath(path, false, [&](const std::u16string& wide) {
        std::u16string full;
        if (!GetFullPathName(wide, full)) return false;
        // A '?' in place of a lost character could name some other file.
        NarrowText narrow = Cp932FromUtf16(full);
        if (narrow.lostCharacters) return Fail(kErrorNoUnicodeTranslation);
        out = std::move(narrow.bytes);
        return true;
    });
}

std::optional<size_t> LastSlashOfFullPath(const std::u16string& path)
{
    if (path.empty() || path[0] != u'/') return std::nullopt;
    size_t nameStart = 1;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == u'/') {
            const std::u16string_view name(path.data() + nameStart, i - nameStart);
            if (name.empty() || name == u"." || name == u"..") return std::nullopt;
            if (i == path.size()) break;
            nameStart = i + 1;
            continue;
        }
        const char16_t c = path[i];
        if (c == u'\0' || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    }
    return nameStart - 1;
}

// ---- folders and files ----

bool CreateDirectory(const std::u16string& path)
{
    const auto kernel = KernelPath(path);
    if (!kernel) return false;
    if (FailOr(FileOperation::MakeFolder, [&] { return mkdir(kernel->c_str(), 0777); }) != 0)
        return FailPath(errno, *kernel);
    return true;
}

bool CreateDirectory(const std::string& path)
{
    return WithWidePath(path, false, [](const std::u16string& wide) { return CreateDirectory(wide); });
}

bool RemoveDirectory(const std::u16string& path)
{
    const auto kernel = KernelPath(path);
    if (!kernel) return false;
    if (FailOr(FileOperation::Remove, [&] { return rmdir(kernel->c_str()); }) == 0) return true;
    const int error = errno;
    if (error == ENOTEMPTY || error == EEXIST) return Fail(kErrorDirNotEmpty);
    if (error == ENOTDIR) {
        struct stat st {};
        const bool isSomethingElse = lstat(kernel->c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
        return Fail(isSomethingElse ? kErrorDirectory : kErrorPathNotFound);
    }
    return FailPath(error, *kernel);
}

bool RemoveDirectory(const std::string& path)
{
    return WithWidePath(path, false, [](const std::u16string& wide) { return RemoveDirectory(wide); });
}

bool DeleteFile(const std::u16string& path)
{
    const auto kernel = KernelPath(path);
    if (!kernel) return false;
    struct stat st {};
    if (lstat(kernel->c_str(), &st) != 0) return FailPath(errno, *kernel);
    // Windows will not delete a folder or a read-only file through this call.
    if (S_ISDIR(st.st_mode) || IsReadOnlyFile(st)) return Fail(kErrorAccessDenied);
    if (FailOr(FileOperation::Remove, [&] { return unlink(kernel->c_str()); }) != 0) return FailPath(errno, *kernel);
    return true;
}

bool DeleteFile(const std::string& path)
{
    return WithWidePath(path, false, [](const std::u16string& wide) { return DeleteFile(wide); });
}

bool MoveFileReplace(const std::u16string& from, const std::u16string& to)
{
    const auto kernelFrom = KernelPath(from);
    if (!kernelFrom) return false;
    const auto kernelTo = KernelPath(to);
    if (!kernelTo) return false;
    struct stat st {};
    if (lstat(kernelFrom->c_str(), &st) != 0) return FailPath(errno, *kernelFrom);
    // rename would replace an empty folder or a read-only file; Windows refuses both.
    if (lstat(kernelTo->c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || IsReadOnlyFile(st))) {
        return Fail(kErrorAccessDenied);
    }
    if (FailOr(FileOperation::Rename, [&] { return rename(kernelFrom->c_str(), kernelTo->c_str()); }) != 0)
        return FailPath(errno, *kernelTo);
    return true;
}

bool MoveFileReplace(const std::string& from, const std::string& to)
{
    return WithWidePath(from, false, [&](const std::u16string& wideFrom) {
        return WithWidePath(to, false, [&](const std::u16string& wideTo) { return MoveFileReplace(wideFrom, wideTo); });
    });
}

bool PathExists(const std::u16string& path)
{
    const auto kernel = KernelPath(path);
    if (!kernel) return false;
    const PathAt at(*kernel);
    struct stat st {};
    if (!at.Reached()) return FailPath(at.Error(), *kernel);
    if (fstatat(at.Folder(), at.Name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FailPath(errno, *kernel);
    return true;
}

bool PathExists(const std::string& path)
{
    return WithWidePath(path, false, [](const std::u16string& wide) { return PathExists(wide); });
}

bool GetFileIdentity(const std::u16string& path, FileIdentity& identity)
{
    const auto kernel = KernelPath(path);
    if (!kernel) return false;
    const PathAt at(*kernel);
    if (!at.Reached()) return FailPath(at.Error(), *kernel);
    struct stat st {};
    if (fstatat(at.Folder(), at.Name().c_str(), &st, 0) != 0) return FailPath(errno, *kernel);
    identity.device = static_cast<uint64_t>(st.st_dev);
    identity.inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool GetFileIdentity(const std::string& path, FileIdentity& identity)
{
    return WithWidePath(path, false, [&](const std::u16string& wide) { return GetFileIdentity(wide, identity); });
}

bool IsSymbolicLink(const std::u16string& path)
{
    const auto kernel = KernelPath(path);
    if (!kernel) return false;
    const PathAt at(*kernel);
    struct stat st {};
    return at.Reached() && fstatat(at.Folder(), at.Name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(st.st_mode);
}

bool IsSymbolicLink(const std::string& path)
{
    return WithWidePath(path, false, [](const std::u16string& wide) { return IsSymbolicLink(wide); });
}

// ---- listing ----

bool EnumerateFolder(const std::u16string& path, std::vector<FindData<std::u16string>>& entries)
{
    entries.clear();
    const auto kernel = KernelPath(path);
    if (!kernel) return false;
    const PathAt at(*kernel);
    const int fd =
        at.Reached()
            ? FailOr(FileOperation::Open,
                     [&] { return openat(at.Folder(), at.Name().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); })
            : (errno = at.Error(), -1);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return Fail(kErrorPathNotFound);
        if (error == ENOTDIR) {
            struct stat st {};
            return Fail(at.Reached() && fstatat(at.Folder(), at.Name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                            ? kErrorDirectory
                            : kErrorPathNotFound);
        }
        return FailPath(error, *kernel);
    }
    DIR* dir = fdopendir(fd);
    if (!dir) {
        const int error = errno;
        close(fd);
        return Fail(Win32ErrorFromErrno(error));
    }
    std::vector<FindData<std::u16string>> found;
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        struct statx link {};
        if (const int e = StatAt(fd, entry->d_name, AT_SYMLINK_NOFOLLOW, link)) {
            if (e == ENOENT) continue;  // removed while we were listing
            error = e;
            break;
        }
        FindData<std::u16string> item;
        item.name = Utf16FromFileNameBytes(name);
        item.isSymbolicLink = S_ISLNK(link.stx_mode);
        struct statx target {};
        if (const int e = item.isSymbolicLink ? StatAt(fd, entry->d_name, 0, target) : 0) {
            if (e != ENOENT && e != ELOOP && e != ENOTDIR) {
                error = e;
                break;
            }
            item.danglingLink = true;
        } else {
            item.data = DataFromStatx(item.isSymbolicLink ? target : link, IsHiddenName(name));
        }
        found.push_back(std::move(item));
    }
    closedir(dir);
    if (error != 0) return Fail(Win32ErrorFromErrno(error));
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    entries = std::move(found);
    return true;
}

bool EnumerateFolder(const std::string& path, std::vector<FindData<std::string>>& entries)
{
    entries.clear();
    return WithWidePath(path, false, [&](const std::u16string& wide) {
        std::vector<FindData<std::u16string>> wideEntries;
        if (!EnumerateFolder(wide, wideEntries)) return false;
        entries.reserve(wideEntries.size());
        for (auto& wideEntry : wideEntries) {
            NarrowText name = Cp932FromUtf16(wideEntry.name);
            entries.push_back({std::move(name.bytes), wideEntry.data, wideEntry.isSymbolicLink, wideEntry.danglingLink,
                               name.lostCharacters});
        }
        return true;
    });
}

// ---- open files ----

FileHandle::~FileHandle()
{
    if (fd_ >= 0) close(fd_);  // a failure here has no one to tell, so no fault is planned for it
}

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(other.fd_), access_(other.access_) { other.fd_ = -1; }

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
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
    if (length > static_cast<uint64_t>(INT64_MAX)) return Fail(kErrorInvalidParameter);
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
    const bool truncates = options.disposition == FileDisposition::CreateAlways;
    const bool writes = options.access != FileAccess::Read || truncates;
    int flags = options.access == FileAccess::Read ? O_RDONLY : options.access == FileAccess::Write ? O_WRONLY : O_RDWR;
    if (truncates) flags = O_RDWR;  // emptying needs a writable description; access_ still guards Write
    // O_NONBLOCK keeps a FIFO from hanging the open; it is cleared again below.
    flags |= O_NONBLOCK | O_NOCTTY | (options.inheritable ? 0 : O_CLOEXEC) | (options.followLink ? 0 : O_NOFOLLOW);
    const char* at = name.c_str();

    bool existed = true;
    int fd = -1;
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
    if (fd < 0) {
        Fail(openError(errno));
        return {};
    }
    FileHandle handle(fd, options.access);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        Fail(Win32ErrorFromErrno(errno));
        return {};
    }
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
    SetLastError(existed && options.disposition != FileDisposition::OpenExisting ? kErrorAlreadyExists : kErrorSuccess);
    return handle;
}

FileHandle OpenFile(const std::string& path, const FileOpenOptions& options)
{
    return WithWidePath(path, FileHandle(), [&](const std::u16string& wide) { return OpenFile(wide, options); });
}

}  // namespace qxv::platform
