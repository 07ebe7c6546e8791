#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file_handle.h"
#include "platform/file_system.h"

// Folders held open by descriptor, and what is made inside them. Everything a
// decryption writes below its output folder is reached from the descriptor of
// the folder it goes into, one name at a time and never through a link: a link
// planted in the output folder, or a folder swapped for a link while a job
// runs, cannot lead a write anywhere else. Failures as in file_system.h: false
// or an invalid handle, a Win32 number in GetLastError(), and naming the path
// left to the caller, who knows the path the user sees.
namespace qxv::platform {

// The permission bits a container may give what it restores: read, write and
// execute only; setuid, setgid and sticky never come from a container.
constexpr uint32_t RestorablePermissionBits(uint32_t mode) { return mode & 0777; }

class FolderHandle {
public:
    FolderHandle() = default;
    explicit FolderHandle(int descriptor) : handle_(descriptor, FileAccess::Read) {}

    bool IsValid() const { return handle_.IsValid(); }
    explicit operator bool() const { return IsValid(); }
    int Descriptor() const { return handle_.Descriptor(); }

    // The folder's own times, set through its descriptor.
    [[nodiscard]] bool SetTimes(const FileTime* creation, const FileTime* lastAccess, const FileTime* lastWrite)
    {
        return handle_.SetTimes(creation, lastAccess, lastWrite);
    }

private:
    FileHandle handle_;
};

// The folder the user named; a link there is followed, the user chose it.
// 3 when it is missing, 267 when something else stands there.
[[nodiscard]] FolderHandle OpenFolder(const std::u16string& path);

// A folder held only to open files in it by name (OpenFile below), links on
// its path followed. It asks no more of the folder than walking its path
// does, so it opens wherever a path through it could be opened, and whoever
// meets a failure opens the file by its path instead, which reports it: for
// that reason it is no point for planned faults either.
[[nodiscard]] FolderHandle OpenFolderToLookIn(const std::u16string& path);

enum class EntryKind { Missing, Folder, File, SymbolicLink, Other };

// Which file or folder a descriptor or name stands for (file_system.h).
[[nodiscard]] bool IdentityOf(int descriptor, FileIdentity& identity);
// Of what stands at name, links not followed; nothing there is 2.
[[nodiscard]] bool IdentityAt(const FolderHandle& folder, const std::u16string& name, FileIdentity& identity);

// 0 when a folder here can hold name; 123 for one with no kernel form (a lone
// surrogate, a zero, a '/', "." or ".."), 206 for one longer than 255 bytes.
Win32Error NameProblem(std::u16string_view name);

// What stands at a name, links not followed: data describes a link itself.
struct FolderEntry {
    EntryKind kind = EntryKind::Missing;
    FileAttributeData data;
};

// name is one name: no '/', not empty, not "." or ".." (123 otherwise). A
// missing entry is success with kind Missing.
[[nodiscard]] bool LookUpEntry(const FolderHandle& folder, const std::u16string& name, FolderEntry& entry);

// The attribute record of what name leads to, a link there followed, as
// GetFileAttributesEx gives it for the path: nothing there is 2.
[[nodiscard]] bool GetFileAttributesAt(const FolderHandle& folder, const std::u16string& name, FileAttributeData& data);

// Opens the file at name in folder exactly as OpenFile opens the path of the
// folder and name: the same checks, lock and errors, a link at name followed;
// but the kernel does not walk the folder's path again, which is most of the
// cost of opening a small file deep in a tree. Missing is 2, or 3 once the
// folder itself was removed.
[[nodiscard]] FileHandle OpenFile(const FolderHandle& folder, std::u16string_view name, const FileOpenOptions& options);

// Opens the folder at name; a link, or anything else that is not a folder,
// standing there is 267, nothing at all 2.
[[nodiscard]] FolderHandle OpenChildFolder(const FolderHandle& parent, const std::u16string& name);
// The same where a symbolic link was found at name: the folder it leads to,
// the link followed as a walk of the path would follow it.
[[nodiscard]] FolderHandle OpenLinkedFolder(const FolderHandle& parent, const std::u16string& name);
// Makes the folder at name (permissionBits less the umask) or opens the one
// already there, with OpenChildFolder's rules; created tells which.
[[nodiscard]] FolderHandle CreateChildFolder(const FolderHandle& parent, const std::u16string& name, bool& created,
                                             uint32_t permissionBits = 0777);
// The folder above child, when it is still the one expected there; else an
// invalid handle. Going up costs one call where going down from the top
// costs one a level.
[[nodiscard]] FolderHandle OpenParentFolder(const FolderHandle& child, const FileIdentity& expected);
// Removes the folder at name if it is empty and still the one expected; false
// (and nothing removed) otherwise.
bool RemoveEmptyChildFolder(const FolderHandle& parent, const std::u16string& name, const FileIdentity& expected);

// A new file that has no name until it is complete: unnamed (O_TMPFILE) where
// the file system allows, else under a short random hidden name that only this
// object uses and removes again. A failed or abandoned file leaves nothing.
class UnnamedFile {
public:
    UnnamedFile() = default;
    ~UnnamedFile() { Discard(); }
    UnnamedFile(const UnnamedFile&) = delete;
    UnnamedFile& operator=(const UnnamedFile&) = delete;

    // Whether the file keeps a copy of its folder's descriptor, or uses the
    // caller's, who then keeps that folder open until the file is committed or
    // discarded: two system calls less for each of many small files.
    enum class FolderUse { Copy, Borrow };

    // Made in folder, open for reading and writing, permissionBits less the umask.
    [[nodiscard]] bool Create(const FolderHandle& folder, FolderUse use = FolderUse::Copy,
                              uint32_t permissionBits = 0666);
    FileHandle& File() { return file_; }
    // Read-only (0x01) through the descriptor; the other bits as SetFileAttributes.
    [[nodiscard]] bool SetAttributes(uint32_t attributes);
    // mode's RestorablePermissionBits through the descriptor.
    [[nodiscard]] bool SetPermissionBits(uint32_t mode);
    // Takes the permission bits of the regular file at name in its folder and,
    // where the kernel lets us, its owner and group: replacing that file then
    // opens it to no one new. Nothing there, or a link or anything else, is
    // success with the new file's own bits left as they are.
    [[nodiscard]] bool TakeModeAndOwnerOf(const std::u16string& name);

    // Closes the file (a late write error fails here, before anything is
    // named) and gives it name in its folder, replacing in one step a file or a
    // link that stands there: never writing through a link or into another
    // name of a hard-linked file. A folder at name is kErrorAccessDenied. On failure nothing of
    // the new file is left.
    [[nodiscard]] bool Commit(const std::u16string& name);
    // The same where nothing was found at name: anything that stands there
    // by now was put there meanwhile, and stays; that is kErrorAlreadyExists.
    [[nodiscard]] bool CommitNew(const std::u16string& name);
    // Closes and removes the file unless it was committed.
    void Discard();

    // True when the file system took an unnamed file; false on the fallback.
    bool IsUnnamed() const { return hiddenName_.empty(); }

private:
    bool Name(const std::u16string& name, bool replace);

    FileHandle file_;
    FileHandle ownFolder_;    // our own copy of the folder's descriptor, when we keep one
    int folder_ = -1;         // the folder's descriptor, ours or the caller's
    std::string hiddenName_;  // the fallback's name
    bool asCreated_ = false;  // its mode still the one it was made with
};

// Test seams. Without openat2 each name is opened with O_NOFOLLOW, as on
// kernels before 5.6; without unnamed files UnnamedFile takes its fallback, as
// on file systems without O_TMPFILE. Both are on by default and stay on where
// the kernel has them.
void UseOpenat2(bool use);
void UseUnnamedFiles(bool use);
// Without the replacing child an unnamed file replaces another through a
// hidden name in this process, as where no child can be started.
void UseReplacingChild(bool use);

// Where a rename race could slip in: after a folder was made and before it is
// opened, and after a file's data was written and before it gets its name.
enum class RaceStep { FolderMade, FileWritten };
// Called at each step with the name concerned; for tests that play the racer.
void SetRaceHook(std::function<void(RaceStep, const std::u16string& name)> hook);

}  // namespace qxv::platform
