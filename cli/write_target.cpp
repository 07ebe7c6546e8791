/*
 * Decides, before a command writes its file, whether the path is free or holds a regular file that
 * may be replaced. On refusal it prints a sentence saying what stands there, including a symbolic
 * link's target.
 */
#include "cli/write_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/display_text.h"
#include "cli/job_runner.h"

namespace qxv::cli {
namespace {

// Called only after regular files and links are ruled out, so the last line covers any other type.
const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "not a regular file";
}

std::string LinkTarget(const std::string& path)
{
    // readlink writes no terminator and returns -1 on failure. The buffer is cut to the returned
    // length, or to empty when nothing was read.
    std::string target(4096, '\0');
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    target.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return target;
}

}  // namespace

bool MayWriteFileAt(const std::string& path, bool overwrite)
{
    struct stat status {};
    // lstat reports a link itself rather than what it points to, so a link is caught below. Any
    // lstat failure lets the write go ahead.
    if (lstat(path.c_str(), &status) != 0) return true;  // nothing there, or the job reports why not
    const std::string shown = Printable(path);
    // Without overwrite, anything present is refused, whatever its kind.
    if (!overwrite) {
        PrintError("already exists: " + shown + " (--overwrite replaces it)");
        return false;
    }
    if (S_ISREG(status.st_mode)) return true;
    if (S_ISLNK(status.st_mode)) {
        PrintError("will not replace " + shown + ": it is a symbolic link (to " + Printable(LinkTarget(path)) +
                   "); give the file itself with -o");
        return false;
    }
    PrintError("will not replace " + shown + ": it is " + KindOf(status.st_mode) + ", not a file");
    return false;
}

}  // namespace qxv::cli
