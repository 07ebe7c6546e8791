/*
 * Tests how folders are opened, how single child names are resolved inside a held folder, and how
 * files are written with no name and then committed. Each test builds folders, files, links and
 * FIFOs under a TempFolder and compares outcomes with the Win32 error codes that ErrorOf reads
 * back. Two parameterised suites rerun their tests under each name resolver and each unnamed-file
 * strategy. They switch global settings in SetUp and turn them back on in TearDown, so later tests
 * see the settings as before. A race hook lets a test swap a folder for a link in the middle of a
 * call.
 */
#include "platform/folder_handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged.h"

namespace qxv::platform {
namespace {

namespace fs = std::filesystem;
using qxv::testing::TempFolder;

// Runs call and returns kErrorSuccess if it returned true, otherwise the last error. The last
// error is cleared first, so a failure that sets none reads as success rather than as a stale code
// left by an earlier call.
template <class Call>
Win32Error ErrorOf(Call call)
{
    SetLastError(kErrorSuccess);
    return call() ? kErrorSuccess : GetLastError();
}

// Binary mode keeps the bytes exact; the temporary stream closes at the end of the statement.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Sorted because directory_iterator gives entries in no fixed order, and the comparisons below are
// against sorted lists.
std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Both ways of resolving a name: openat2 and per-name O_NOFOLLOW.
class ChildFolders : public ::testing::TestWithParam<bool> {
protected:
    // The parameter picks the resolver: true for openat2, false for opening each name with
    // O_NOFOLLOW.
    void SetUp() override { UseOpenat2(GetParam()); }
    // Turns openat2 back on so tests run after this one use it again.
    void TearDown() override { UseOpenat2(true); }
    TempFolder root_;
};

TEST(OpenFolder, FollowsALinkTheUserNamedAndTellsMissingFromNotAFolder)
{
    TempFolder root;
    fs::create_directories(root / "real");
    fs::create_directory_symlink(root / "real", root / "link");
    WriteText(root / "file", "x");

    // A link named in the path is followed here, unlike in the child-name calls below; a trailing
    // slash is accepted.
    EXPECT_TRUE(OpenFolder((root / "real").u16string()));
    EXPECT_TRUE(OpenFolder((root / "link").u16string()));
    EXPECT_TRUE(OpenFolder((root / "real/").u16string()));
    FolderHandle folder;
    EXPECT_EQ(ErrorOf([&] { return bool(folder = OpenFolder((root / "missing").u16string())); }), kErrorPathNotFound);
    EXPECT_EQ(ErrorOf([&] { return bool(folder = OpenFolder((root / "missing/deeper").u16string())); }),
              kErrorPathNotFound);
    // A regular file at the name gives kErrorDirectory, while a path passing through that file
    // counts as not found.
    EXPECT_EQ(ErrorOf([&] { return bool(folder = OpenFolder((root / "file").u16string())); }), kErrorDirectory);
    EXPECT_EQ(ErrorOf([&] { return bool(folder = OpenFolder((root / "file/below").u16string())); }),
              kErrorPathNotFound);
    // The empty path counts as not found, not as an invalid name.
    EXPECT_EQ(ErrorOf([&] { return bool(folder = OpenFolder(u"")); }), kErrorPathNotFound);
}

TEST_P(ChildFolders, AreMadeOrReusedAndNeverReachedThroughAnythingElse)
{
    // Inside out go an existing folder, a link to a folder outside, a dangling link, a file and a
    // FIFO. Every one except the folder must be neither entered nor replaced by the child calls.
    fs::create_directories(root_ / "out" / "existing");
    fs::create_directories(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "out" / "link");
    fs::create_symlink(root_ / "nothing", root_ / "out" / "dangling");
    WriteText(root_ / "out" / "file", "x");
    ASSERT_EQ(mkfifo((root_ / "out" / "fifo").c_str(), 0600), 0);
    const FolderHandle out = OpenFolder((root_ / "out").u16string());
    ASSERT_TRUE(out);

    // created tells whether the call made the folder: true for the new one, false when an existing
    // folder was reused.
    bool created = false;
    FolderHandle made = CreateChildFolder(out, u"new", created);
    ASSERT_TRUE(made);
    EXPECT_TRUE(created);
    EXPECT_TRUE(fs::is_directory(root_ / "out" / "new"));
    FolderHandle reused = CreateChildFolder(out, u"existing", created);
    EXPECT_TRUE(reused);
    EXPECT_FALSE(created);
    EXPECT_TRUE(OpenChildFolder(out, u"existing"));

    // Whatever is not a folder fails both calls with 267 and makes nothing.
    for (const char16_t* name : {u"link", u"dangling", u"file", u"fifo"}) {
        SCOPED_TRACE(fs::path(name).string());
        FolderHandle folder;
        // A link fails just like the file and the FIFO, even when it points at a real folder, so
        // nothing is ever made through it.
        EXPECT_EQ(ErrorOf([&] { return bool(folder = OpenChildFolder(out, name)); }), kErrorDirectory);
        EXPECT_EQ(ErrorOf([&] { return bool(folder = CreateChildFolder(out, name, created)); }), kErrorDirectory);
    }
    // Neither the linked folder nor the dangling link's target may have been written by the create
    // calls.
    EXPECT_TRUE(Names(root_ / "elsewhere").empty());
    EXPECT_FALSE(fs::exists(root_ / "nothing"));

    FolderHandle folder;
    // A missing child gives kErrorFileNotFound, not the kErrorPathNotFound that OpenFolder gives
    // for a missing path.
    EXPECT_EQ(ErrorOf([&] { return bool(folder = OpenChildFolder(out, u"missing")); }), kErrorFileNotFound);
    // Only single names: nothing may reach out of the folder.
    for (const char16_t* name : {u"", u".", u"..", u"existing/..", u"a/b", u"/tmp"}) {
        SCOPED_TRACE(fs::path(name).string());
        // Empty, dot, dot-dot, anything holding a slash and absolute paths are all refused as
        // invalid names by both calls.
        EXPECT_EQ(ErrorOf([&] { return bool(folder = OpenChildFolder(out, name)); }), kErrorInvalidName);
        EXPECT_EQ(ErrorOf([&] { return bool(folder = CreateChildFolder(out, name, created)); }), kErrorInvalidName);
    }
}

TEST_P(ChildFolders, AFolderSwappedForALinkBeforeItIsOpenedFailsTheOpen)
{
    fs::create_directories(root_ / "out");
    fs::create_directories(root_ / "elsewhere");
    const FolderHandle out = OpenFolder((root_ / "out").u16string());
    // The hook acts only at the FolderMade step, once the child folder exists and before it is
    // opened. It moves the new folder away and puts a link to elsewhere in its place.
    SetRaceHook([&](RaceStep step, const std::u16string&) {
        if (step != RaceStep::FolderMade) return;
        fs::rename(root_ / "out" / "sub", root_ / "moved");
        fs::create_directory_symlink(root_ / "elsewhere", root_ / "out" / "sub");
    });
    bool created = false;
    FolderHandle folder;
    // The open must refuse the link rather than hand back a handle on elsewhere.
    EXPECT_EQ(ErrorOf([&] { return bool(folder = CreateChildFolder(out, u"sub", created)); }), kErrorDirectory);
    // Cleared so the hook cannot fire in later tests.
    SetRaceHook(nullptr);
}

// Names the two instances openat2 and nofollow in test output.
INSTANTIATE_TEST_SUITE_P(Resolvers, ChildFolders, ::testing::Values(true, false),
                         [](const auto& param) { return param.param ? "openat2" : "nofollow"; });

// Opening a name in a held folder must give what opening the folder's path and
// the name gives: the same file, the same refusals and errors, the same lock.
TEST(OpenFileInFolder, OpensAndRefusesExactlyAsThePathDoes)
{
    TempFolder root;
    fs::create_directories(root / "real/sub");
    fs::create_directory_symlink(root / "real", root / "linked");
    WriteText(root / "real/file", "content");
    WriteText(root / "real/locked", "held");
    fs::create_symlink("file", root / "real/to-file");
    fs::create_symlink("nowhere", root / "real/dangling");
    fs::create_directory_symlink("sub", root / "real/to-sub");
    ASSERT_EQ(mkfifo((root / "real/fifo").c_str(), 0600), 0);
    // Every open here asks for read and denies writing to others; the lock check below relies on
    // this share mode.
    const FileOpenOptions read{FileAccess::Read, FileShare::DenyWrite};
    // Held for the whole test with exclusive sharing, so every open of locked meets a sharing
    // violation.
    FileHandle holder = OpenFile((root / "real/locked").u16string(), {FileAccess::ReadWrite, FileShare::Exclusive});
    ASSERT_TRUE(holder);

    const struct {
        const char* name;
        Win32Error error;
        const char* content;
    } cases[] = {
        {"file", kErrorSuccess, "content"},       {"to-file", kErrorSuccess, "content"},
        {"fifo", kErrorSuccess, nullptr},         {"sub", kErrorAccessDenied, nullptr},
        {"to-sub", kErrorAccessDenied, nullptr},  {"dangling", kErrorFileNotFound, nullptr},
        {"missing", kErrorFileNotFound, nullptr}, {"locked", kErrorSharingViolation, nullptr},
    };
    // The folder reached by its own path and through a link to it.
    for (const char* folderName : {"real", "linked"}) {
        const FolderHandle folder = OpenFolderToLookIn((root / folderName).u16string());
        ASSERT_TRUE(folder);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(folderName) + "/" + c.name);
            const std::u16string name = fs::path(c.name).u16string();
            FileHandle byPath, byName;
            // The open by path sets the expected outcome, and the open by name inside the held
            // folder must give the same error in every case.
            EXPECT_EQ(ErrorOf([&] { return bool(byPath = OpenFile((root / folderName / c.name).u16string(), read)); }),
                      c.error);
            EXPECT_EQ(ErrorOf([&] { return bool(byName = OpenFile(folder, name, read)); }), c.error);
            if (c.error != kErrorSuccess) continue;
            if (c.content == nullptr) {  // the FIFO: opened without waiting for a writer, then reads block as usual
                EXPECT_FALSE(fcntl(byName.Descriptor(), F_GETFL) & O_NONBLOCK);
                continue;
            }
            // Sixteen bytes are more than "content", so one read takes it whole.
            char buffer[16] = {};
            size_t done = 0;
            ASSERT_TRUE(byName.Read(buffer, sizeof buffer, done));
            EXPECT_EQ(std::string(buffer, done), c.content);
            // Both hold the shared lock: a writer that wants the file alone is refused.
            byPath = FileHandle();
            EXPECT_EQ(ErrorOf([&] {
                          return OpenFile((root / "real/file").u16string(), {FileAccess::Write, FileShare::Exclusive})
                              .IsValid();
                      }),
                      kErrorSharingViolation);
        }
    }
    // A name is one name; and once the folder itself is gone, as for its path, 3.
    const FolderHandle sub = OpenFolderToLookIn((root / "real/sub").u16string());
    FileHandle handle;
    // Dot-dot inside a name is refused even though a path would resolve it.
    EXPECT_EQ(ErrorOf([&] { return bool(handle = OpenFile(sub, u"../file", read)); }), kErrorInvalidName);
    // sub was made empty, so it can be removed while its handle is still held.
    fs::remove(root / "real/sub");
    EXPECT_EQ(ErrorOf([&] { return bool(handle = OpenFile((root / "real/sub/file").u16string(), read)); }),
              kErrorPathNotFound);
    // Opening in the deleted folder gives kErrorPathNotFound, just as the path does.
    EXPECT_EQ(ErrorOf([&] { return bool(handle = OpenFile(sub, u"file", read)); }), kErrorPathNotFound);
}

TEST(LookUpEntry, TellsWhatStandsAtANameWithoutFollowingLinks)
{
    TempFolder root;
    fs::create_directories(root / "folder");
    WriteText(root / "file", "12345");
    WriteText(root / ".hidden", "");
    fs::create_symlink(root / "file", root / "link");
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
    const FolderHandle folder = OpenFolder(root.Path().u16string());

    const struct {
        const char16_t* name;
        EntryKind kind;
    } cases[] = {{u"missing", EntryKind::Missing},
                 {u"folder", EntryKind::Folder},
                 {u"file", EntryKind::File},
                 {u"link", EntryKind::SymbolicLink},
                 {u"fifo", EntryKind::Other}};
    // Each kind comes from the entry itself, so the link is reported as a link and not as the file
    // it points at.
    for (const auto& c : cases) {
        FolderEntry entry;
        ASSERT_TRUE(LookUpEntry(folder, c.name, entry));
        EXPECT_EQ(entry.kind, c.kind) << fs::path(c.name);
    }
    FolderEntry entry;
    ASSERT_TRUE(LookUpEntry(folder, u"file", entry));
    // The size is 5 for "12345", and a plain file carries only the archive attribute.
    EXPECT_EQ(entry.data.size, 5u);
    EXPECT_EQ(entry.data.attributes, kFileAttributeArchive);
    ASSERT_TRUE(LookUpEntry(folder, u"link", entry));
    // The link was made with the absolute target path, so its own size is that path's length.
    EXPECT_EQ(entry.data.size, (root / "file").string().size());  // the link's own size
    ASSERT_TRUE(LookUpEntry(folder, u".hidden", entry));
    // A leading dot in the name sets the hidden attribute.
    EXPECT_TRUE(entry.data.attributes & kFileAttributeHidden);
    // LookUpEntry also takes single names only.
    EXPECT_EQ(ErrorOf([&] { return LookUpEntry(folder, u"../x", entry); }), kErrorInvalidName);
}

// Unnamed files where the file system has them, replacing through a child or
// in this process, and the hidden-name fallback.
enum class Naming { kUnnamed, kUnnamedWithoutChild, kHiddenName };

class UnnamedFiles : public ::testing::TestWithParam<Naming> {
protected:
    void SetUp() override
    {
        // kUnnamed and kUnnamedWithoutChild both use unnamed files, and only kUnnamed replaces
        // through a child process. kHiddenName writes under a hidden name instead.
        UseUnnamedFiles(GetParam() != Naming::kHiddenName);
        UseReplacingChild(GetParam() == Naming::kUnnamed);
        fs::create_directories(root_ / "out");
        fs::create_directories(root_ / "elsewhere");
        out_ = OpenFolder((root_ / "out").u16string());
        ASSERT_TRUE(out_);
    }
    void TearDown() override
    {
        // Turns both switches back on so later tests run in the unnamed, child-replacing mode.
        UseUnnamedFiles(true);
        UseReplacingChild(true);
    }
    bool Unnamed() const { return GetParam() != Naming::kHiddenName; }

    // A file with the given bytes, written but not yet named.
    void Write(UnnamedFile& file, const std::string& text)
    {
        ASSERT_TRUE(file.Create(out_));
        // Confirms the mode took effect: the file is unnamed except under the hidden-name
        // fallback.
        EXPECT_EQ(file.IsUnnamed(), Unnamed());
        ASSERT_TRUE(file.File().Write(text.data(), text.size()));
    }

    TempFolder root_;
    // Opened in SetUp on root_/out; Write creates every file in it.
    FolderHandle out_;
};

TEST_P(UnnamedFiles, AppearOnlyWhenCommittedAndReplaceWhatStandsThereWithoutWritingThroughIt)
{
    WriteText(root_ / "elsewhere" / "target", "outside");
    WriteText(root_ / "out" / "plain", "old plain");
    WriteText(root_ / "out" / "hard", "old hard");
    // other-name shares the inode of out/hard, so any write through hard would show under it.
    fs::create_hard_link(root_ / "out" / "hard", root_ / "elsewhere" / "other-name");
    fs::create_symlink(root_ / "elsewhere" / "target", root_ / "out" / "link");
    fs::create_symlink(root_ / "elsewhere" / "missing", root_ / "out" / "dangling");
    // The listing before any commit, which later counts are measured against.
    const auto before = Names(root_ / "out");

    for (const char16_t* name : {u"new", u"plain", u"hard", u"link", u"dangling"}) {
        SCOPED_TRACE(fs::path(name).string());
        UnnamedFile file;
        Write(file, "restored");
        // Nothing shows while it is written but the fallback's one hidden name.
        const size_t committedBefore = fs::exists(root_ / "out" / "new") ? 1 : 0;
        // The hidden-name fallback adds exactly one entry while the file is written, and unnamed
        // files add none.
        EXPECT_EQ(Names(root_ / "out").size(), before.size() + committedBefore + (Unnamed() ? 0 : 1));
        ASSERT_TRUE(file.Commit(name));
        // The commit puts the file itself in place of a link rather than writing to the link's
        // target.
        EXPECT_FALSE(fs::is_symlink(root_ / "out" / name));
        EXPECT_EQ(ReadText(root_ / "out" / name), "restored");
    }
    // The outside target, the hard link's other name and the dangling link's target are all left
    // as they were.
    EXPECT_EQ(ReadText(root_ / "elsewhere" / "target"), "outside");
    EXPECT_EQ(ReadText(root_ / "elsewhere" / "other-name"), "old hard");
    EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "missing"));
    // Only new was added; every other name was replaced in place.
    auto after = before;
    after.push_back("new");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(Names(root_ / "out"), after);
}

// Where nothing stood when the job looked, whatever stands there by now is
// someone else's: it stays, links included, and nothing of the new file is left.
TEST_P(UnnamedFiles, ANewFileNeverTakesANameThatWasTakenMeanwhile)
{
    WriteText(root_ / "elsewhere" / "target", "outside");
    WriteText(root_ / "out" / "plain", "theirs");
    fs::create_symlink(root_ / "elsewhere" / "target", root_ / "out" / "link");
    fs::create_directories(root_ / "out" / "folder");
    const auto before = Names(root_ / "out");
    for (const char16_t* name : {u"plain", u"link", u"folder"}) {
        SCOPED_TRACE(fs::path(name).string());
        UnnamedFile file;
        Write(file, "restored");
        // CommitNew refuses a name that is taken, whether by a file, a link or a folder, with
        // kErrorAlreadyExists.
        EXPECT_EQ(ErrorOf([&] { return file.CommitNew(name); }), kErrorAlreadyExists);
    }
    // Each refused file was destroyed at the end of its pass, and no hidden name or other trace of
    // it remains.
    EXPECT_EQ(Names(root_ / "out"), before);
    EXPECT_EQ(ReadText(root_ / "out" / "plain"), "theirs");
    EXPECT_EQ(ReadText(root_ / "elsewhere" / "target"), "outside");
    UnnamedFile file;
    Write(file, "restored");
    // A free name is taken as usual.
    ASSERT_TRUE(file.CommitNew(u"new"));
    EXPECT_EQ(ReadText(root_ / "out" / "new"), "restored");
}

TEST_P(UnnamedFiles, AFolderInTheWayOrADiscardLeavesNothingBehind)
{
    fs::create_directories(root_ / "out" / "folder");
    WriteText(root_ / "out" / "kept", "old");
    {
        UnnamedFile file;
        Write(file, "new");
        // A folder at the name is not replaced: the commit fails with kErrorAccessDenied.
        EXPECT_EQ(ErrorOf([&] { return file.Commit(u"folder"); }), kErrorAccessDenied);
    }
    {
        UnnamedFile file;
        Write(file, "new");
        file.Discard();
    }
    {
        UnnamedFile file;
        Write(file, "new");  // abandoned: the destructor discards
    }
    {
        UnnamedFile file;
        Write(file, "new");
        // A name reaching out of the folder is refused, and kept keeps its old content.
        EXPECT_EQ(ErrorOf([&] { return file.Commit(u"../kept"); }), kErrorInvalidName);
    }
    // Four abandoned files, ended by refusal, Discard, destruction and a bad name, leave only the
    // two entries made at the start and nothing inside folder.
    EXPECT_EQ(Names(root_ / "out"), (std::vector<std::string>{"folder", "kept"}));
    EXPECT_EQ(ReadText(root_ / "out" / "kept"), "old");
    EXPECT_TRUE(Names(root_ / "out" / "folder").empty());
}

// A program may start with SIGCHLD ignored, where no child's exit status can
// be had: what the replacing child met must reach the job all the same.
TEST_P(UnnamedFiles, AReplaceTellsWhatHappenedWhereChildrenAreNotWaitedFor)
{
#if defined(__SANITIZE_THREAD__)
    if (GetParam() == Naming::kUnnamed)
        GTEST_SKIP() << "ThreadSanitizer makes vfork a fork, whose child shares no memory to answer in";
#endif
    // Sets SIGCHLD to ignored for the rest of the test and puts the old action back when the test
    // ends, even after a failure.
    struct IgnoredChildren {
        struct sigaction old {};
        IgnoredChildren()
        {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigaction(SIGCHLD, &ignore, &old);
        }
        ~IgnoredChildren() { sigaction(SIGCHLD, &old, nullptr); }
    } ignored;
    fs::create_directories(root_ / "out" / "folder");
    WriteText(root_ / "out" / "kept", "old");
    {
        UnnamedFile refused;
        Write(refused, "new");
        // The refusal from a folder in the way must still reach the caller as kErrorAccessDenied.
        EXPECT_EQ(ErrorOf([&] { return refused.Commit(u"folder"); }), kErrorAccessDenied);
    }
    {
        UnnamedFile replacing;
        Write(replacing, "new");
        EXPECT_TRUE(replacing.Commit(u"kept"));
    }
    EXPECT_EQ(ReadText(root_ / "out" / "kept"), "new");
    // The replace left no temporary entry beside kept.
    EXPECT_EQ(Names(root_ / "out"), (std::vector<std::string>{"folder", "kept"}));
}

TEST_P(UnnamedFiles, TimesAndReadOnlyAreSetThroughTheDescriptorBeforeTheName)
{
    UnnamedFile file;
    Write(file, "data");
    // A fixed time with a full nanosecond part shows that no precision is lost on the way to the
    // name.
    const FileTime lastWrite = FileTimeFromTimespec({1'555'526'400, 123'456'789});
    // Times and read-only are set on the open file before Commit gives it a name, and the
    // read-only attribute must not stop the commit.
    ASSERT_TRUE(file.File().SetTimes(nullptr, &lastWrite, &lastWrite));
    ASSERT_TRUE(file.SetAttributes(kFileAttributeReadOnly));
    ASSERT_TRUE(file.Commit(u"file"));
    FileAttributeData data;
    ASSERT_TRUE(GetFileAttributesEx((root_ / "out" / "file").u16string(), data));
    EXPECT_EQ(data.lastWriteTime, lastWrite);
    // The committed regular file reports archive plus the read-only that was just set.
    EXPECT_EQ(data.attributes, kFileAttributeArchive | kFileAttributeReadOnly);
}

// Clearing read-only leaves a new file's mode as made, and gives the owner
// write again after the mode of a read-only file was taken.
TEST_P(UnnamedFiles, ClearingReadOnlyLeavesTheOwnerAbleToWrite)
{
    // With umask 022 a new file is made 0644; the old mask is put back after the commits.
    const mode_t mask = umask(022);
    WriteText(root_ / "out" / "old", "old");
    // taken copies this 0444 mode, so clearing read-only has to give the owner write back.
    ASSERT_EQ(chmod((root_ / "out" / "old").c_str(), 0444), 0);
    UnnamedFile fresh, taken;
    Write(fresh, "fresh");
    Write(taken, "taken");
    ASSERT_TRUE(taken.TakeModeAndOwnerOf(u"old"));
    // Clearing read-only on both: fresh must stay as it was made, and taken must end at 0644 like
    // fresh.
    for (UnnamedFile* file : {&fresh, &taken}) ASSERT_TRUE(file->SetAttributes(0));
    ASSERT_TRUE(fresh.Commit(u"fresh"));
    ASSERT_TRUE(taken.Commit(u"taken"));
    umask(mask);
    for (const char* name : {"fresh", "taken"}) {
        struct stat st {};
        ASSERT_EQ(stat((root_ / "out" / name).c_str(), &st), 0);
        // Only the permission bits are compared; masking with 07777 drops the file type.
        EXPECT_EQ(st.st_mode & 07777, 0644u) << name;
    }
}

// A file that copies its folder's descriptor may outlive the caller's handle;
// one that borrows it names and removes itself through that same handle.
TEST_P(UnnamedFiles, ACopiedFolderOutlivesTheCallersHandleABorrowedOneUsesIt)
{
    // A handle of the test's own, so resetting it leaves out_ alone.
    FolderHandle folder = OpenFolder((root_ / "out").u16string());
    ASSERT_TRUE(folder);
    UnnamedFile copied, borrowed, dropped;
    ASSERT_TRUE(copied.Create(folder));
    // A borrowing file uses this handle directly, so it needs the handle open until it commits or
    // discards.
    ASSERT_TRUE(borrowed.Create(folder, UnnamedFile::FolderUse::Borrow));
    ASSERT_TRUE(dropped.Create(folder, UnnamedFile::FolderUse::Borrow));
    for (UnnamedFile* file : {&copied, &borrowed, &dropped}) ASSERT_TRUE(file->File().Write("data", 4));
    ASSERT_TRUE(borrowed.Commit(u"borrowed"));
    dropped.Discard();
    // The caller's handle goes, while copied still holds its own copy of the descriptor.
    folder = FolderHandle();
    ASSERT_TRUE(copied.Commit(u"copied"));
    // dropped was discarded, so only the two committed names exist.
    EXPECT_EQ(Names(root_ / "out"), (std::vector<std::string>{"borrowed", "copied"}));
    EXPECT_EQ(ReadText(root_ / "out" / "copied"), "data");
}

// Without CAP_DAC_READ_SEARCH the kernel will not link a descriptor directly:
// an unprivileged user takes the other road, and the old file still stays whole.
TEST_P(UnnamedFiles, AnUnprivilegedUserCommitsToo)
{
    // Opens both folders to every user so the unprivileged run can create and rename files in out.
    fs::permissions(root_.Path(), fs::perms::all);
    fs::permissions(root_ / "out", fs::perms::all);
    // The lambda runs as another user. It returns false at any failed step and confirms the user
    // really is not root.
    EXPECT_TRUE(qxv::testing::RunUnprivileged([&] {
        UnnamedFile fresh, replacing;
        if (!fresh.Create(out_) || !fresh.File().Write("a", 1) || !fresh.Commit(u"fresh")) return false;
        if (!replacing.Create(out_) || !replacing.File().Write("b", 1) || !replacing.Commit(u"fresh")) return false;
        return geteuid() != 0;
    }));
    // The second commit replaced the first: the content is b, the owner is the unprivileged user,
    // and no leftover name remains.
    EXPECT_EQ(ReadText(root_ / "out" / "fresh"), "b");
    struct stat st {};
    ASSERT_EQ(stat((root_ / "out" / "fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, qxv::testing::kUnprivilegedId);
    EXPECT_EQ(Names(root_ / "out"), std::vector<std::string>{"fresh"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnnamedFiles,
                         ::testing::Values(Naming::kUnnamed, Naming::kUnnamedWithoutChild, Naming::kHiddenName),
                         [](const auto& param) {
                             // Readable instance names for each strategy.
                             return param.param == Naming::kUnnamed               ? "O_TMPFILE"
                                    : param.param == Naming::kUnnamedWithoutChild ? "O_TMPFILEWithoutChild"
                                                                                  : "hiddenName";
                         });

}  // namespace
}  // namespace qxv::platform
