/*
 * Gives Windows-style path calls on Linux. Each call turns its UTF-16 path into kernel bytes with
 * KernelPath, makes the system call, and turns errno into a Win32 error; FailPath and PathError
 * tell a missing parent (3) from a missing entry. The attribute, existence, identity and link
 * calls go through PathAt, which reaches a path of kMaxPathBytes or more by opening its folders
 * piece by piece. The other calls hand the whole path to the kernel. GetFullPathName works on the
 * text alone.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>

#include "platform/fault_injection.h"
#include "platform/file_status.h"
#include "platform/kernel_path.h"
#include "platform/text_encoding.h"

namespace qxv::platform {
namespace {

// Calls a UTF-16 entry point for a 932 path.
template <class Result, class Call>
Result WithWidePath(const std::string& path, Result failure, Call call)
{
    // A string whose bytes are not valid code page 932 fails with kErrorInvalidName and never
    // reaches the call.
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
    // "/a/b//" gives end 3 and slash 2, so "b"; "///" has no end and gives ""; "name" has no slash
    // and starts at 0.
    const size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return {};
    const size_t slash = path.rfind('/', end);
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    return path.substr(start, end + 1 - start);
}

// True when there is no parent part to check: the root, or a bare name. Otherwise "a/b/c" gives
// slash 3 and parent "a/b/", and the result is false when that parent is missing, is not a folder
// or cannot be reached.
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

// "." ".." and repeated '/' resolved on the text alone.
std::u16string NormalisePath(const std::u16string& absolute)
{
    // Each part is a view into absolute, which outlives them. ".." pops at most to the root:
    // "/a/./b/../c/" gives parts a and c, and so "/a/c/"; "/.." gives "/".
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
    // A single '/' serves both cases, so "/" stays "/" and does not become "//".
    if (result.empty() || absolute.back() == u'/') result += u'/';
    return result;
}

bool CurrentFolder(std::u16string& folder)
{
    // getcwd fails with ERANGE while the buffer is too small, so the buffer doubles until it fits;
    // any other errno is a failure.
    std::string buffer(kMaxPathBytes, '\0');
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return Fail(Win32ErrorFromErrno(errno));
        buffer.resize(buffer.size() * 2);
    }
    // Cut at the terminator, since getcwd leaves the rest of the buffer zero.
    buffer.resize(buffer.find('\0'));
    folder = Utf16FromFileNameBytes(buffer);
    return true;
}

}  // namespace

Win32Error PathError(int error, const std::string& kernelPath)
{
    // The error number is passed in, so the system calls made by ParentIsFolder cannot change it.
    if (error == ENOENT && !ParentIsFolder(kernelPath)) return kErrorPathNotFound;
    return Win32ErrorFromErrno(error);
}

// UTIME_OMIT in tv_nsec makes utimensat leave that time as it is; tv_sec is not read then.
timespec TimeOrOmit(const FileTime* time)
{
    if (time) return TimespecFromFileTime(*time);
    timespec omit{};
    omit.tv_nsec = UTIME_OMIT;
    return omit;
}

// A path under the limit is used whole, relative to the current folder. A longer one is split into
// folder descriptor and last name, with the error kept in error_ when the folders cannot be
// reached.
PathAt::PathAt(const std::string& kernelPath) : folder_(AT_FDCWD), name_(kernelPath)
{
    if (kernelPath.size() < kMaxPathBytes) return;
    // -1 until a folder is reached, so the destructor closes nothing on failure.
    folder_ = -1;
    const size_t end = kernelPath.find_last_not_of('/');
    const size_t slash = end == std::string::npos ? std::string::npos : kernelPath.rfind('/', end);
    if (slash == std::string::npos) {
        error_ = ENAMETOOLONG;  // a single name longer than any path
        return;
    }
    // rest keeps everything up to and including the last '/'; name_ is what follows it.
    name_ = kernelPath.substr(slash + 1);
    std::string_view rest(kernelPath.data(), slash + 1);
    int current = AT_FDCWD;
    // If "/" cannot be opened, current is -1, the loop is skipped and error_ takes that errno.
    if (rest.front() == '/') current = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (current != -1) {
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        if (rest.empty()) break;
        // The longest piece under the limit that ends with a whole name.
        size_t cut = rest.size();
        // The piece must end with a whole name and stay within 4095 bytes plus terminator. With
        // 6000 bytes left and a '/' at 4000, cut is 4001. With no '/' in the first 4095 bytes, cut
        // is 0.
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
        // Saved before close, which may change errno.
        const int error = errno;
        // AT_FDCWD is not a descriptor of ours and is never closed.
        if (current != AT_FDCWD) close(current);
        current = next;
        if (current == -1) errno = error;
        // When cut is 0, next is -1, so the loop ends with ENAMETOOLONG.
        rest.remove_prefix(cut);
    }
    if (current == -1) error_ = errno;
    else folder_ = current;
}

PathAt::~PathAt()
{
    // AT_FDCWD is negative, so it is skipped like -1.
    if (folder_ >= 0) close(folder_);
}

std::optional<std::string> KernelPath(const std::u16string& path)
{
    if (path.empty()) {
        SetLastError(kErrorPathNotFound);
        return std::nullopt;
    }
    // A NUL would end the C string early and name a different file, so it is refused like an
    // unconvertible path.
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
    // StatAt returns 0 or an errno. Flags 0 follow a final symbolic link.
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
    // On failure the error left by GetFileAttributesEx stays for the caller.
    return GetFileAttributesEx(path, data) ? data.attributes : kInvalidFileAttributes;
}

bool SetFileAttributes(const std::u16string& path, uint32_t attributes)
{
    const auto kernel = KernelPath(path);
    if (!kernel) return false;
    struct stat st {};
    // stat follows links, so the target's mode is changed.
    if (stat(kernel->c_str(), &st) != 0) return FailPath(errno, *kernel);
    const mode_t mode = st.st_mode & 07777;
    const mode_t wanted = ModeWithAttributes(mode, attributes);
    // Only touch the mode when it changes: a file we do not own may still be listed.
    if (wanted != mode && FailOr(FileOperation::SetAttributes, [&] { return chmod(kernel->c_str(), wanted); }) != 0)
        return FailPath(errno, *kernel);
    return true;
}

bool SetFileTimes(const std::u16string& path, const FileTime*, const FileTime* lastAccess, const FileTime* lastWrite)
{
    const auto kernel = KernelPath(path);
    if (!kernel) return false;
    // With no time to set, the path is still checked, so a missing file fails the same way as when
    // times are given.
    if (!lastAccess && !lastWrite) {
        struct stat st {};
        if (stat(kernel->c_str(), &st) != 0) return FailPath(errno, *kernel);
        return true;
    }
    // utimensat takes access then modification; the creation time is ignored.
    const timespec times[2] = {TimeOrOmit(lastAccess), TimeOrOmit(lastWrite)};
    if (FailOr(FileOperation::SetAttributes, [&] { return utimensat(AT_FDCWD, kernel->c_str(), times, 0); }) != 0)
        return FailPath(errno, *kernel);
    return true;
}

// ---- names ----

bool GetLongPathName(const std::u16string& path, std::u16string& out)
{
    // PathExists does not follow a final link, so a dangling link counts as found.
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
    // A relative path is joined to the current folder before the text is normalised.
    if (path[0] != u'/') {
        if (!CurrentFolder(absolute)) return false;
        absolute += u'/';
    }
    absolute += path;
    std::u16string result = NormalisePath(absolute);
    const auto bytes = FileNameBytesFromUtf16(result);
    if (!bytes) return Fail(kErrorInvalidName);
    // The length is checked after normalising, since ".." can shrink the path; the terminator
    // makes 4096 bytes already too long.
    if (bytes->size() >= kMaxPathBytes) return Fail(kErrorFilenameExceedsRange);
    out = std::move(result);
    return true;
}

std::optional<size_t> LastSlashOfFullPath(const std::u16string& path)
{
    if (path.empty() || path[0] != u'/') return std::nullopt;
    size_t nameStart = 1;
    // i runs to size so the last name is checked too. "/a/bc" returns 2; "/" and "/a/" end in an
    // empty name and give nullopt.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == u'/') {
            const std::u16string_view name(path.data() + nameStart, i - nameStart);
            if (name.empty() || name == u"." || name == u"..") return std::nullopt;
            if (i == path.size()) break;
            nameStart = i + 1;
            continue;
        }
        const char16_t c = path[i];
        // Any surrogate is refused, paired or not.
        if (c == u'\0' || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    }
    return nameStart - 1;
}

// ---- folders and files ----

bool CreateDirectory(const std::u16string& path)
{
    const auto kernel = KernelPath(path);
    if (!kernel) return false;
    // The new folder gets 0777 less the umask.
    if (FailOr(FileOperation::MakeFolder, [&] { return mkdir(kernel->c_str(), 0777); }) != 0)
        return FailPath(errno, *kernel);
    return true;
}

bool RemoveDirectory(const std::u16string& path)
{
    const auto kernel = KernelPath(path);
    if (!kernel) return false;
    if (FailOr(FileOperation::Remove, [&] { return rmdir(kernel->c_str()); }) == 0) return true;
    const int error = errno;
    // Linux and POSIX let rmdir report a non-empty folder as either errno.
    if (error == ENOTEMPTY || error == EEXIST) return Fail(kErrorDirNotEmpty);
    if (error == ENOTDIR) {
        struct stat st {};
        // lstat separates a final entry that is not a folder, a link included (267), from a parent
        // part that is not a folder (3).
        const bool isSomethingElse = lstat(kernel->c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
        return Fail(isSomethingElse ? kErrorDirectory : kErrorPathNotFound);
    }
    return FailPath(error, *kernel);
}

bool DeleteFile(const std::u16string& path)
{
    const auto kernel = KernelPath(path);
    if (!kernel) return false;
    struct stat st {};
    // lstat, so a symbolic link itself is removed, not its target.
    if (lstat(kernel->c_str(), &st) != 0) return FailPath(errno, *kernel);
    // Windows will not delete a folder or a read-only file through this call.
    if (S_ISDIR(st.st_mode) || IsReadOnlyFile(st)) return Fail(kErrorAccessDenied);
    if (FailOr(FileOperation::Remove, [&] { return unlink(kernel->c_str()); }) != 0) return FailPath(errno, *kernel);
    return true;
}

bool MoveFileReplace(const std::u16string& from, const std::u16string& to)
{
    const auto kernelFrom = KernelPath(from);
    if (!kernelFrom) return false;
    const auto kernelTo = KernelPath(to);
    if (!kernelTo) return false;
    struct stat st {};
    // A missing source is reported against its own path; st is reused for the target check.
    if (lstat(kernelFrom->c_str(), &st) != 0) return FailPath(errno, *kernelFrom);
    // rename would replace an empty folder or a read-only file; Windows refuses both.
    if (lstat(kernelTo->c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || IsReadOnlyFile(st))) {
        return Fail(kErrorAccessDenied);
    }
    // A rename failure is reported against `to`, so a missing parent of the target gives 3.
    if (FailOr(FileOperation::Rename, [&] { return rename(kernelFrom->c_str(), kernelTo->c_str()); }) != 0)
        return FailPath(errno, *kernelTo);
    return true;
}

bool PathExists(const std::u16string& path)
{
    const auto kernel = KernelPath(path);
    if (!kernel) return false;
    const PathAt at(*kernel);
    struct stat st {};
    if (!at.Reached()) return FailPath(at.Error(), *kernel);
    // AT_SYMLINK_NOFOLLOW makes a dangling link count as present.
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
    // Flags 0 follow links, so a link and its target share one identity.
    if (fstatat(at.Folder(), at.Name().c_str(), &st, 0) != 0) return FailPath(errno, *kernel);
    identity.device = static_cast<uint64_t>(st.st_dev);
    identity.inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool IsSymbolicLink(const std::u16string& path)
{
    const auto kernel = KernelPath(path);
    if (!kernel) return false;
    const PathAt at(*kernel);
    struct stat st {};
    // Any failure to reach or stat the path reads as false, not as an error.
    return at.Reached() && fstatat(at.Folder(), at.Name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(st.st_mode);
}

}  // namespace qxv::platform
