/*
 * Lists a folder's entries, by path or through a held descriptor, each with the attribute record
 * and identity of what it leads to. Both EnumerateFolder forms open a fresh descriptor of the
 * folder and hand it to ListOpenFolder, which takes it over, reads every entry, looks at each
 * without following links and then at a link's target, and sorts the result. Failures go to
 * GetLastError as Win32 errors, and entries stays empty on any failure.
 */
#include "platform/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fault_injection.h"
#include "platform/file_status.h"
#include "platform/kernel_path.h"
#include "platform/text_encoding.h"

namespace qxv::platform {

namespace {

// Lists the folder open at fd, which the listing owns (and closes).
bool ListOpenFolder(int fd, std::vector<FindData<std::u16string>>& entries)
{
    // fdopendir takes over fd only when it succeeds; on failure the descriptor is still ours, so
    // it is closed here before the error is reported.
    DIR* dir = fdopendir(fd);
    if (!dir) {
        const int error = errno;
        close(fd);
        return Fail(Win32ErrorFromErrno(error));
    }
    std::vector<FindData<std::u16string>> found;
    int error = 0;
    for (;;) {
        // A null readdir means either the end (errno still 0) or an error (errno set), so errno is
        // cleared before each call to tell them apart.
        errno = 0;
        const dirent* entry = readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        struct statx link {};
        // An entry removed between readdir and this look is skipped rather than failing the whole
        // listing.
        if (const int e = StatAt(fd, entry->d_name, AT_SYMLINK_NOFOLLOW, link)) {
            if (e == ENOENT) continue;  // removed while we were listing
            error = e;
            break;
        }
        FindData<std::u16string> item;
        item.name = Utf16FromFileNameBytes(name);
        item.isSymbolicLink = S_ISLNK(link.stx_mode);
        struct statx target {};
        // A link's target is looked at with links followed; a missing target, a loop or a
        // non-folder on its way marks the link dangling and leaves data default, while any other
        // error fails the listing.
        if (const int e = item.isSymbolicLink ? StatAt(fd, entry->d_name, 0, target) : 0) {
            if (e != ENOENT && e != ELOOP && e != ENOTDIR) {
                error = e;
                break;
            }
            item.danglingLink = true;
        } else {
            const struct statx& status = item.isSymbolicLink ? target : link;
            item.data = DataFromStatx(status, IsHiddenName(name));
            item.identity = {makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino};
        }
        found.push_back(std::move(item));
    }
    closedir(dir);
    if (error != 0) return Fail(Win32ErrorFromErrno(error));
    // Sorting makes the order independent of readdir's; u16string comparison orders by UTF-16 code
    // units.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    entries = std::move(found);
    return true;
}

}  // namespace

bool EnumerateFolder(const std::u16string& path, std::vector<FindData<std::u16string>>& entries)
{
    entries.clear();
    const auto kernel = KernelPath(path);
    if (!kernel) return false;
    const PathAt at(*kernel);
    // When the folder above the last name could not be reached, its errno is put in errno so the
    // branch below treats both failures alike.
    const int fd =
        at.Reached()
            ? FailOr(FileOperation::Open,
                     [&] { return openat(at.Folder(), at.Name().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); })
            : (errno = at.Error(), -1);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return Fail(kErrorPathNotFound);
        // ENOTDIR means the last name or a folder on the way is not a folder: if the last name
        // exists (even as a link) it is kErrorDirectory, otherwise a folder on the way was the
        // problem.
        if (error == ENOTDIR) {
            struct stat st {};
            return Fail(at.Reached() && fstatat(at.Folder(), at.Name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                            ? kErrorDirectory
                            : kErrorPathNotFound);
        }
        return FailPath(error, *kernel);
    }
    return ListOpenFolder(fd, entries);
}

bool EnumerateFolder(const FolderHandle& folder, std::vector<FindData<std::u16string>>& entries)
{
    entries.clear();
    // A description of its own: the listing's position is not the handle's.
    const int fd = FailOr(FileOperation::Open,
                          [&] { return openat(folder.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return Fail(Win32ErrorFromErrno(errno));
    return ListOpenFolder(fd, entries);
}

}  // namespace qxv::platform
