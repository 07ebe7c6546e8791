#include "platform/folder_handle.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/file_status.h"
#include "platform/kernel_path.h"
#include "platform/random.h"
#include "platform/text_encoding.h"

namespace qxv::platform {
namespace {

std::atomic<bool> useOpenat2{true};
std::atomic<bool> useUnnamedFiles{true};
std::atomic<bool> useReplacingChild{true};

std::mutex raceHookMutex;
std::function<void(RaceStep, const std::u16string&)> raceHook;

void RaceStepReached(RaceStep step, const std::u16string& name)
{
    std::function<void(RaceStep, const std::u16string&)> hook;
    {
        std::lock_guard lock(raceHookMutex);
        hook = raceHook;
    }
    if (hook) hook(step, name);
}

bool FailErrno(int error) { return Fail(Win32ErrorFromErrno(error)); }

// The kernel's bytes for one name in a folder; nullopt (kErrorInvalidName) for anything
// that would reach past it.
std::optional<std::string> KernelName(std::u16string_view name)
{
    auto bytes = name.find(u'\0') == std::u16string_view::npos ? FileNameBytesFromUtf16(name) : std::nullopt;
    if (!bytes || bytes->empty() || *bytes == "." || *bytes == ".." || bytes->find('/') != std::string::npos) {
        SetLastError(kErrorInvalidName);
        return std::nullopt;
    }
    return bytes;
}

int Retrying(const std::function<int()>& call)
{
    int result;
    while ((result = call()) < 0 && errno == EINTR) {}
    return result;
}

// One name below the folder, as a folder: openat2 refuses every link and
// anything reaching outside; without it O_NOFOLLOW refuses a final link,
// which for a single name is all there is.
int OpenFolderAt(int parent, const char* name)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (useOpenat2.load()) {
        open_how how{};
        how.flags = flags;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const int fd = Retrying([&] {
            return FailOr(FileOperation::Open,
                          [&] { return static_cast<int>(syscall(SYS_openat2, parent, name, &how, sizeof how)); });
        });
        if (fd >= 0 || errno != ENOSYS) return fd;
        useOpenat2 = false;  // a kernel before 5.6
    }
    return Retrying([&] { return FailOr(FileOperation::Open, [&] { return openat(parent, name, flags); }); });
}

// Why a name could not be opened as a folder: 267 when something other than
// a folder (a link included) stands there.
Win32Error OpenFolderError(int error, int parent, const char* name)
{
    if (error == ELOOP || error == ENOTDIR) {
        struct stat st {};
        if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) return kErrorDirectory;
    }
    return Win32ErrorFromErrno(error);
}

bool IdentityOfStat(const struct stat& st, FileIdentity& identity)
{
    identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

FolderHandle OpenChild(const FolderHandle& parent, const std::string& name)
{
    const int fd = OpenFolderAt(parent.Descriptor(), name.c_str());
    if (fd < 0) {
        Fail(OpenFolderError(errno, parent.Descriptor(), name.c_str()));
        return {};
    }
    return FolderHandle(fd);
}

// A short hidden name, not one a user picks: ".qxv" and 12 random hex digits.
std::string HiddenName()
{
    uint8_t random[6];
    FillWithKernelRandom(random, sizeof random);
    std::string name = ".qxv";
    for (uint8_t b : random) {
        name += "0123456789abcdef"[b >> 4];
        name += "0123456789abcdef"[b & 15];
    }
    return name;
}

// A file replacing another takes a hidden name for a moment: ".qxv-", its
// inode number and random digits, all hex. The job holds an exclusive flock
// on it from before that name exists until the name is gone, so a file that
// still has such a name, the inode it names and no lock is what a job killed
// in that moment left: provably ours, and removed by the next job there.
constexpr char kProvablePrefix[] = ".qxv-";

std::string ProvableHiddenName(uint64_t inode)
{
    uint8_t random[4];
    FillWithKernelRandom(random, sizeof random);
    char name[48];
    std::snprintf(name, sizeof name, "%s%llx-%02x%02x%02x%02x", kProvablePrefix, static_cast<unsigned long long>(inode),
                  random[0], random[1], random[2], random[3]);
    return name;
}

// The inode a provable hidden name claims; nullopt for any other name.
std::optional<uint64_t> ClaimedInode(const char* name)
{
    const std::string_view text(name);
    if (!text.starts_with(kProvablePrefix)) return std::nullopt;
    const std::string_view rest = text.substr(sizeof kProvablePrefix - 1);
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 16 || rest.size() - dash - 1 != 8) return std::nullopt;
    uint64_t inode = 0;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (i == dash) continue;
        const char c = rest[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return std::nullopt;
        if (i < dash) inode = inode << 4 | static_cast<uint64_t>(digit);
    }
    return inode;
}

// Removes what killed jobs left in the folder, once a process: only names
// that prove themselves ours (above), regular files of this user with one link
// and no lock held on them. Anything else stays.
void RemoveLeftoversOfKilledJobs(int folder)
{
    // A folder is known by its birth too: a new one may take a removed one's inode.
    static std::mutex mutex;
    static std::set<std::tuple<uint64_t, uint64_t, int64_t, uint32_t>> swept;
    struct statx self {};
    if (statx(folder, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &self) != 0) return;
    {
        std::lock_guard lock(mutex);
        const auto key = std::tuple{makedev(self.stx_dev_major, self.stx_dev_minor), uint64_t{self.stx_ino},
                                    int64_t{self.stx_btime.tv_sec}, uint32_t{self.stx_btime.tv_nsec}};
        if (!swept.insert(key).second) return;
    }
    const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* dir = fdopendir(listing);
    if (dir == nullptr) {
        close(listing);
        return;
    }
    std::vector<std::pair<std::string, uint64_t>> claims;
    while (const dirent* entry = readdir(dir))
        if (const auto inode = ClaimedInode(entry->d_name)) claims.emplace_back(entry->d_name, *inode);
    closedir(dir);
    for (const auto& [name, inode] : claims) {
        const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_ino == inode && st.st_nlink == 1 &&
            st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlinkat(folder, name.c_str(), 0);
        close(fd);
    }
}

// Gives an unnamed file a name. AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH;
// without it the kernel takes the descriptor's name under /proc.
int LinkUnnamed(int fd, int folder, const char* name)
{
    return FailOr(FileOperation::Link, [&] {
        if (linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM) return -1;
        char procName[32];
        std::snprintf(procName, sizeof procName, "/proc/self/fd/%d", fd);
        return linkat(AT_FDCWD, procName, folder, name, AT_SYMLINK_FOLLOW);
    });
}

// Gives the unnamed file fd the name hidden, then renames it over name, in a
// child that shares our memory and runs while we wait: a kill -9 of this
// process between the two calls, which would leave the hidden name behind,
// leaves the child to finish both. 0, or the errno of the call that failed,
// the hidden name then gone again; nullopt when no child could be started.
std::optional<int> LinkAndRenameInChild(int fd, int folder, const char* hidden, const char* name)
{
    if (!useReplacingChild.load()) return std::nullopt;
    if (const int error = InjectedError(FileOperation::Link)) return error;
    if (const int error = InjectedError(FileOperation::Rename)) return error;
    char procName[32];
    std::snprintf(procName, sizeof procName, "/proc/self/fd/%d", fd);
    // The child answers twice: in a variable, which vfork shares with it,
    // and in its exit status, for where vfork is a plain fork (under
    // ThreadSanitizer) and the child's memory its own. The status is lost
    // where SIGCHLD is ignored, a setting a program inherits; the variable
    // then holds, as vfork is real there. vfork holds this thread until the
    // child exits; nothing but system calls runs in the child.
    volatile int failure = 0;
    const pid_t child = vfork();
    if (child == 0) {
        int linked = linkat(fd, "", folder, hidden, AT_EMPTY_PATH);
        if (linked != 0 && (errno == ENOENT || errno == EPERM))
            linked = linkat(AT_FDCWD, procName, folder, hidden, AT_SYMLINK_FOLLOW);
        if (linked != 0) {
            failure = errno;
        } else if (renameat(folder, hidden, folder, name) != 0) {
            failure = errno;
            unlinkat(folder, hidden, 0);
        }
        _exit(failure);  // an errno fits in an exit status
    }
    if (child < 0) return std::nullopt;
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {}
    if (waited != child) return failure;
    // A child killed before it could answer leaves the name unknown: a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
}

constexpr int kNameAttempts = 16;

// Whether the umask leaves the owner's write bit on new files, read once from
// /proc (Linux 4.7 on): umask() cannot be read without setting it, which would
// race with files being made on other threads. nullopt where /proc says nothing.
std::optional<bool> UmaskKeepsOwnerWrite()
{
    static const std::optional<bool> keeps = []() -> std::optional<bool> {
        std::FILE* status = std::fopen("/proc/self/status", "re");
        if (status == nullptr) return std::nullopt;
        std::optional<bool> result;
        char line[256];
        unsigned mask = 0;
        while (!result && std::fgets(line, sizeof line, status) != nullptr)
            if (std::sscanf(line, "Umask: %o", &mask) == 1) result = (mask & S_IWUSR) == 0;
        std::fclose(status);
        return result;
    }();
    return keeps;
}

}  // namespace

void UseOpenat2(bool use) { useOpenat2 = use; }
void UseUnnamedFiles(bool use) { useUnnamedFiles = use; }
void UseReplacingChild(bool use) { useReplacingChild = use; }

void SetRaceHook(std::function<void(RaceStep, const std::u16string&)> hook)
{
    std::lock_guard lock(raceHookMutex);
    raceHook = std::move(hook);
}

FolderHandle OpenFolder(const std::u16string& path)
{
    const auto bytes = KernelPath(path);
    if (!bytes) return {};
    const int fd = Retrying([&] {
        return FailOr(FileOperation::Open, [&] { return open(bytes->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    });
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        // Something at the path that is not a folder, or no folder at all: 267 or 3.
        if (error == ENOTDIR) Fail(stat(bytes->c_str(), &st) == 0 ? kErrorDirectory : kErrorPathNotFound);
        else Fail(error == ENOENT ? kErrorPathNotFound : Win32ErrorFromErrno(error));
        return {};
    }
    return FolderHandle(fd);
}

FolderHandle OpenFolderToLookIn(const std::u16string& path)
{
    const auto bytes = KernelPath(path);
    if (!bytes) return {};
    const PathAt at(*bytes);
    if (!at.Reached()) {
        FailErrno(at.Error());
        return {};
    }
    const int fd = Retrying([&] { return openat(at.Folder(), at.Name().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) {
        FailErrno(errno);
        return {};
    }
    return FolderHandle(fd);
}

FileHandle OpenFile(const FolderHandle& folder, std::u16string_view name, const FileOpenOptions& options)
{
    const auto kernel = KernelName(name);
    if (!kernel) return {};
    return OpenFileAt(folder.Descriptor(), *kernel, options, [&](int error) {
        // The path form tells a missing folder (kErrorPathNotFound) from a missing
        // file in it (kErrorFileNotFound).
        struct stat st {};
        if (error == ENOENT && fstat(folder.Descriptor(), &st) == 0 && st.st_nlink == 0) return kErrorPathNotFound;
        return Win32ErrorFromErrno(error);
    });
}

bool LookUpEntry(const FolderHandle& folder, const std::u16string& name, FolderEntry& entry)
{
    const auto kernel = KernelName(name);
    if (!kernel) return false;
    struct statx sx {};
    if (const int error = StatAt(folder.Descriptor(), kernel->c_str(), AT_SYMLINK_NOFOLLOW, sx)) {
        if (error != ENOENT) return FailErrno(error);
        entry = {};
        return true;
    }
    const mode_t mode = sx.stx_mode;
    entry.kind = S_ISDIR(mode)   ? EntryKind::Folder
                 : S_ISREG(mode) ? EntryKind::File
                 : S_ISLNK(mode) ? EntryKind::SymbolicLink
                                 : EntryKind::Other;
    entry.data = DataFromStatx(sx, IsHiddenName(*kernel));
    return true;
}

bool GetFileAttributesAt(const FolderHandle& folder, const std::u16string& name, FileAttributeData& data)
{
    const auto kernel = KernelName(name);
    if (!kernel) return false;
    struct statx sx {};
    if (const int error = StatAt(folder.Descriptor(), kernel->c_str(), 0, sx)) return FailErrno(error);
    data = DataFromStatx(sx, IsHiddenName(*kernel));
    return true;
}

FolderHandle OpenChildFolder(const FolderHandle& parent, const std::u16string& name)
{
    const auto kernel = KernelName(name);
    if (!kernel) return {};
    return OpenChild(parent, *kernel);
}

FolderHandle OpenLinkedFolder(const FolderHandle& parent, const std::u16string& name)
{
    const auto kernel = KernelName(name);
    if (!kernel) return {};
    const int fd = Retrying([&] {
        return FailOr(FileOperation::Open,
                      [&] { return openat(parent.Descriptor(), kernel->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    });
    if (fd < 0) {
        Fail(OpenFolderError(errno, parent.Descriptor(), kernel->c_str()));
        return {};
    }
    return FolderHandle(fd);
}

FolderHandle CreateChildFolder(const FolderHandle& parent, const std::u16string& name, bool& created,
                               uint32_t permissionBits)
{
    created = false;
    const auto kernel = KernelName(name);
    if (!kernel) return {};
    if (FailOr(FileOperation::MakeFolder, [&] {
            return mkdirat(parent.Descriptor(), kernel->c_str(), static_cast<mode_t>(permissionBits));
        }) == 0) {
        created = true;
        RaceStepReached(RaceStep::FolderMade, name);
    } else if (errno != EEXIST) {
        FailErrno(errno);
        return {};
    }
    return OpenChild(parent, *kernel);
}

// ---- unnamed files ----

bool UnnamedFile::Create(const FolderHandle& folder, FolderUse use, uint32_t permissionBits)
{
    const auto mode = static_cast<mode_t>(permissionBits);
    Discard();
    if (use == FolderUse::Copy) {
        const int copy = fcntl(folder.Descriptor(), F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return FailErrno(errno);
        ownFolder_ = FileHandle(copy, FileAccess::Read);
    }
    folder_ = use == FolderUse::Copy ? ownFolder_.Descriptor() : folder.Descriptor();
    if (useUnnamedFiles.load()) {
        const int fd = Retrying([&] {
            return FailOr(FileOperation::Create,
                          [&] { return openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode); });
        });
        if (fd >= 0) {
            file_ = FileHandle(fd, FileAccess::ReadWrite);
            asCreated_ = true;
            return true;
        }
        // EISDIR: a kernel without O_TMPFILE; EOPNOTSUPP: a file system without it.
        if (errno != EOPNOTSUPP && errno != EISDIR) return FailErrno(errno);
    }
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = HiddenName();
        const int fd = Retrying([&] {
            return FailOr(FileOperation::Create, [&] {
                return openat(folder_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            });
        });
        if (fd >= 0) {
            file_ = FileHandle(fd, FileAccess::ReadWrite);
            hiddenName_ = name;
            asCreated_ = true;
            return true;
        }
        if (errno != EEXIST) return FailErrno(errno);
    }
    return Fail(kErrorFileExists);
}

bool UnnamedFile::SetAttributes(uint32_t attributes)
{
    // A file as made (owner-writable bits less the umask) already has the owner's write bit
    // where the umask leaves it, so clearing read-only would change nothing:
    // no need to ask the kernel for the mode. A folder's default ACL can only
    // take bits away; then the file stays as the ACL made it.
    if (asCreated_ && (attributes & kFileAttributeReadOnly) == 0 && UmaskKeepsOwnerWrite().value_or(false)) return true;
    asCreated_ = false;
    struct stat st {};
    if (fstat(file_.Descriptor(), &st) != 0) return FailErrno(errno);
    const mode_t mode = st.st_mode & 07777;
    const mode_t wanted = ModeWithAttributes(mode, attributes);
    if (wanted != mode && FailOr(FileOperation::SetAttributes, [&] { return fchmod(file_.Descriptor(), wanted); }) != 0)
        return FailErrno(errno);
    return true;
}

bool UnnamedFile::SetPermissionBits(uint32_t mode)
{
    asCreated_ = false;
    const auto bits = static_cast<mode_t>(RestorablePermissionBits(mode));
    if (FailOr(FileOperation::SetAttributes, [&] { return fchmod(file_.Descriptor(), bits); }) != 0)
        return FailErrno(errno);
    return true;
}

bool UnnamedFile::TakeModeAndOwnerOf(const std::u16string& name)
{
    const auto kernel = KernelName(name);
    if (!kernel) return false;
    struct stat old {};
    if (fstatat(folder_, kernel->c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? true : FailErrno(errno);
    if (!S_ISREG(old.st_mode)) return true;
    asCreated_ = false;
    const int fd = file_.Descriptor();
    // Owner first: a change of owner clears bits that the mode below sets again.
    // Only root may give a file away; anyone may pass it to a group of their own.
    if (FailOr(FileOperation::SetAttributes, [&] { return fchown(fd, old.st_uid, old.st_gid); }) != 0) {
        if (errno != EPERM) return FailErrno(errno);
        if (fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM) return FailErrno(errno);
    }
    if (FailOr(FileOperation::SetAttributes, [&] { return fchmod(fd, old.st_mode & 0777); }) != 0)
        return FailErrno(errno);
    return true;
}

bool IdentityOf(int descriptor, FileIdentity& identity)
{
    struct stat st {};
    if (fstat(descriptor, &st) != 0) return FailErrno(errno);
    return IdentityOfStat(st, identity);
}

bool IdentityAt(const FolderHandle& folder, const std::u16string& name, FileIdentity& identity)
{
    const auto kernel = KernelName(name);
    if (!kernel) return false;
    struct stat st {};
    if (fstatat(folder.Descriptor(), kernel->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FailErrno(errno);
    return IdentityOfStat(st, identity);
}

Win32Error NameProblem(std::u16string_view name)
{
    const auto kernel = KernelName(name);
    if (!kernel) return kErrorInvalidName;
    return kernel->size() > NAME_MAX ? kErrorFilenameExceedsRange : kErrorSuccess;
}

FolderHandle OpenParentFolder(const FolderHandle& child, const FileIdentity& expected)
{
    // ".." is never a link, and the identity shows whether the folder was
    // moved meanwhile; then the caller goes down from the top by name.
    const int fd = Retrying([&] { return openat(child.Descriptor(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) {
        FailErrno(errno);
        return {};
    }
    FolderHandle parent(fd);
    FileIdentity identity;
    if (!IdentityOf(fd, identity) || identity != expected) return {};
    return parent;
}

bool RemoveEmptyChildFolder(const FolderHandle& parent, const std::u16string& name, const FileIdentity& expected)
{
    FileIdentity identity;
    if (!IdentityAt(parent, name, identity) || identity != expected) return false;
    const auto kernel = KernelName(name);
    // A folder that is not empty (anything put there meanwhile) stays.
    return kernel && unlinkat(parent.Descriptor(), kernel->c_str(), AT_REMOVEDIR) == 0;
}

bool UnnamedFile::Commit(const std::u16string& name) { return Name(name, true); }

bool UnnamedFile::CommitNew(const std::u16string& name) { return Name(name, false); }

bool UnnamedFile::Name(const std::u16string& name, bool replace)
{
    const auto kernel = KernelName(name);
    if (!kernel) return false;
    // Kept for naming the file: the close below must come first, since a late
    // write error there has to stop the file from appearing.
    const int linkable = fcntl(file_.Descriptor(), F_DUPFD_CLOEXEC, 0);
    if (linkable < 0) return FailErrno(errno);
    const FileHandle keep(linkable, FileAccess::Read);
    if (!file_.Close()) return false;
    RaceStepReached(RaceStep::FileWritten, name);

    const int folder = folder_;
    if (hiddenName_.empty()) {
        if (LinkUnnamed(linkable, folder, kernel->c_str()) == 0) return true;
        if (errno != EEXIST || !replace) return FailErrno(errno);
        // Something stands there: a hidden name first, then one rename over it,
        // both in a child that a kill of this process does not stop. Where
        // no child can start, or both are killed in between, that name is
        // left; a name with the lock held can be proved ours by the next job
        // (above), any other stays for good.
        RemoveLeftoversOfKilledJobs(folder);
        struct stat st {};
        const bool provable = flock(linkable, LOCK_EX | LOCK_NB) == 0 && fstat(linkable, &st) == 0;
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            const std::string hidden = provable ? ProvableHiddenName(st.st_ino) : HiddenName();
            const std::optional<int> failure = LinkAndRenameInChild(linkable, folder, hidden.c_str(), kernel->c_str());
            if (!failure) break;  // no child: both steps here, below
            if (*failure == 0) return true;
            if (*failure != EEXIST || attempt + 1 == kNameAttempts) return FailErrno(*failure);
        }
        for (int attempt = 0; hiddenName_.empty(); ++attempt) {
            const std::string hidden = provable ? ProvableHiddenName(st.st_ino) : HiddenName();
            if (LinkUnnamed(linkable, folder, hidden.c_str()) == 0) hiddenName_ = hidden;
            else if (errno != EEXIST || attempt + 1 == kNameAttempts) return FailErrno(errno);
        }
    } else if (replace) {
        RemoveLeftoversOfKilledJobs(folder);
    }
    const auto rename = [&] {
        if (!replace) {
            const int renamed = renameat2(folder, hiddenName_.c_str(), folder, kernel->c_str(), RENAME_NOREPLACE);
            // A file system that cannot refuse to replace: as the check before left it.
            if (renamed == 0 || errno != EINVAL) return renamed;
        }
        return renameat(folder, hiddenName_.c_str(), folder, kernel->c_str());
    };
    if (FailOr(FileOperation::Rename, rename) != 0) return FailErrno(errno);
    hiddenName_.clear();
    return true;
}

void UnnamedFile::Discard()
{
    if (file_.IsValid()) (void)file_.Close();  // the file is being thrown away
    if (!hiddenName_.empty()) unlinkat(folder_, hiddenName_.c_str(), 0);
    hiddenName_.clear();
    folder_ = -1;
    ownFolder_ = FileHandle();
    asCreated_ = false;
}

}  // namespace qxv::platform
