/*
 * Checks the platform layer's Win32-style file API on Linux. It covers attributes derived from
 * file type, mode bits and leading-dot names; times kept to the nanosecond; separate errors for a
 * missing file and a missing folder; path normalisation and folder listing; and FileHandle opening
 * with share modes and dispositions. Each test runs in a fresh temp folder made by the fixture.
 * Its helpers build UTF-8 and UTF-16 paths into that folder and read contents and mode bits back
 * with plain POSIX and std::filesystem calls, so the checks do not depend on the API under test.
 * ErrorOf clears the last error first, so each expected code comes from the one call it wraps.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "platform/file_handle.h"
#include "platform/folder_listing.h"
#include "platform/text_encoding.h"
#include "tests/support/deep_tree.h"

namespace qxv::platform {
namespace {

namespace fs = std::filesystem;

// Seconds and nanoseconds count from the Unix epoch. Negative seconds give times before it, as the
// access times further down use.
FileTime UnixTime(time_t seconds, long nanoseconds = 0) { return FileTimeFromTimespec({seconds, nanoseconds}); }

// A fresh folder under the system temp folder, removed with everything in it.
class FileSystemTest : public ::testing::Test {
protected:
    // The folder name joins the process id, a per-process counter and a random number. Parallel
    // runs of the binary and repeated tests in one process therefore never share a folder.
    void SetUp() override
    {
        // The counter is static, so all tests in the process share it. It is atomic, so the
        // increment stays correct if tests run on several threads.
        static std::atomic<int> counter{0};
        root_ = fs::temp_directory_path() / ("qxv_fs_test_" + std::to_string(getpid()) + "_" +
                                             std::to_string(counter++) + "_" + std::to_string(std::random_device{}()));
        // create_directory returns false when the folder already exists, so a name clash fails the
        // test instead of reusing old contents.
        ASSERT_TRUE(fs::create_directory(root_));
    }

    void TearDown() override
    {
        // Uses the error_code overload so a failed cleanup cannot throw out of TearDown. Whatever
        // could not be removed is simply left behind.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Paths are UTF-8 here; the wide form is what the UTF-16 calls take.
    std::string Path(const std::string& name) const { return (root_ / name).string(); }
    // Dereferences the conversion result without a check, so callers pass only valid UTF-8 names.
    // Raw byte names go through Path and MakeFile instead.
    std::u16string Wide(const std::string& name) const { return *Utf16FromUtf8(Path(name)); }

    // Creates or truncates the file; an empty content gives a zero-length file.
    void MakeFile(const std::string& name, const std::string& content = "") const
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before any check reads it. Binary mode writes the bytes unchanged.
        std::ofstream(Path(name), std::ios::binary) << content;
    }

    // A missing file leaves the stream failed and gives an empty string, not an error.
    std::string Content(const std::string& name) const
    {
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    // lstat reports a symbolic link's own mode, not its target's. The mask 07777 keeps permission,
    // setuid, setgid and sticky bits and drops the file-type bits, so results compare directly
    // with values like 0444u.
    mode_t Mode(const std::string& name) const
    {
        struct stat st {};
        // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
        // returning void.
        EXPECT_EQ(lstat(Path(name).c_str(), &st), 0) << name;
        return st.st_mode & 07777;
    }

    fs::path root_;
};

// Sets only access, share and disposition. followLink and inheritable keep their defaults unless a
// test changes them afterwards.
FileOpenOptions Options(FileAccess access, FileShare share, FileDisposition disposition = FileDisposition::OpenExisting)
{
    FileOpenOptions options;
    options.access = access;
    options.share = share;
    options.disposition = disposition;
    return options;
}

// Runs the call and returns the last error it left (0 when it succeeded).
template <class Call>
Win32Error ErrorOf(Call call)
{
    // If a failing call forgot to set an error, the cleared value would come back as success and
    // the comparison would catch it. A call returning true always yields kErrorSuccess, whatever
    // it left behind.
    SetLastError(kErrorSuccess);
    return call() ? kErrorSuccess : GetLastError();
}

// ---- attributes and times ----

TEST_F(FileSystemTest, AttributesComeFromTypeModeAndName)
{
    MakeFile("file", "12345");
    ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
    MakeFile(".hidden");
    MakeFile("readonly");
    // 0444 clears every write bit, which is what the case table expects to read as ReadOnly.
    chmod(Path("readonly").c_str(), 0444);
    // ".dots" is both dot-named and without write bits, so it should carry three flags at once.
    ASSERT_EQ(mkdir(Path(".dots").c_str(), 0555), 0);
    // A fifo is neither a regular file nor a folder. It is expected to get Normal alone, without
    // Archive.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    // The link target is relative to the link's own folder, so it resolves to "readonly" and
    // reports that file's attributes.
    ASSERT_EQ(symlink("readonly", Path("link").c_str()), 0);

    const struct {
        std::string path;
        uint32_t attributes;
    } cases[] = {
        {Path("file"), kFileAttributeArchive},
        {Path("folder"), kFileAttributeDirectory},
        {Path("folder") + "/", kFileAttributeDirectory},
        {Path("folder") + "/..", kFileAttributeDirectory},  // ".." is no hidden name
        {Path(".hidden"), kFileAttributeArchive | kFileAttributeHidden},
        {Path("readonly"), kFileAttributeArchive | kFileAttributeReadOnly},
        {Path(".dots"), kFileAttributeDirectory | kFileAttributeHidden | kFileAttributeReadOnly},
        {Path("fifo"), kFileAttributeNormal},
        {Path("link"), kFileAttributeArchive | kFileAttributeReadOnly},  // the target's
        {"/", kFileAttributeDirectory},
    };
    // Each path goes through the UTF-16 GetFileAttributes and the narrow GetFileAttributesEx, and
    // both must give the same flags.
    for (const auto& c : cases) {
        EXPECT_EQ(GetFileAttributes(*Utf16FromUtf8(c.path)), c.attributes) << c.path;
        FileAttributeData narrow;  // ASCII reads the same in 932
        EXPECT_TRUE(GetFileAttributesEx(c.path, narrow)) << c.path;
        EXPECT_EQ(narrow.attributes, c.attributes) << c.path;
    }

    FileAttributeData data;
    ASSERT_TRUE(GetFileAttributesEx(Wide("file"), data));
    EXPECT_EQ(data.size, 5u);
    // A folder is expected to report size 0, whatever st_size the filesystem gives it.
    ASSERT_TRUE(GetFileAttributesEx(Wide("folder"), data));
    EXPECT_EQ(data.size, 0u);
}

TEST_F(FileSystemTest, ReadOnlyAttributeMapsToWriteBits)
{
    MakeFile("file");
    chmod(Path("file").c_str(), 0664);

    // Starting from 0664, ReadOnly clears every write bit and gives 0444. Hidden has no effect,
    // since hiddenness comes only from a leading dot in the name.
    ASSERT_TRUE(SetFileAttributes(Wide("file"), kFileAttributeReadOnly | kFileAttributeHidden | kFileAttributeArchive));
    EXPECT_EQ(Mode("file"), 0444u);
    EXPECT_EQ(GetFileAttributes(Wide("file")), kFileAttributeArchive | kFileAttributeReadOnly);  // not hidden

    ASSERT_TRUE(SetFileAttributes(Wide("file"), kFileAttributeNormal));
    // Clearing ReadOnly from 0444 adds back only the owner's write bit, giving 0644, not the 0664
    // the file started with.
    EXPECT_EQ(Mode("file"), 0644u);  // only the owner gets write back
    // An attribute value of 0 acts like Normal. An already writable 0644 file stays as it is.
    ASSERT_TRUE(SetFileAttributes(Wide("file"), 0));
    EXPECT_EQ(Mode("file"), 0644u);

    EXPECT_EQ(ErrorOf([&] { return SetFileAttributes(Wide("missing"), 0); }), kErrorFileNotFound);
}

TEST_F(FileSystemTest, TimesRoundTripToTheNanosecond)
{
    MakeFile("file");
    const FileTime creation = UnixTime(1'000'000'000);
    const FileTime write = UnixTime(1'700'000'000, 123'456'789);
    // The seconds are negative but the nanosecond part stays positive. This checks that times
    // before the epoch survive both conversions.
    const FileTime access = UnixTime(-315'537'600, 8'901);  // 1960
    ASSERT_TRUE(SetFileTimes(Wide("file"), &creation, &access, &write));

    FileAttributeData data;
    ASSERT_TRUE(GetFileAttributesEx(Wide("file"), data));
    EXPECT_EQ(data.lastWriteTime, write);
    EXPECT_EQ(data.lastAccessTime, access);
    // Creation cannot be set: it is the birth time (just now) or, without one, the write time.
    const bool birthNow = data.creationTime.seconds + 600 > CurrentFileTime().seconds;
    // Allows 600 seconds of slack, so a slow run still counts a fresh birth time as "now".
    // Filesystems without birth time must report the write time instead.
    EXPECT_TRUE(data.creationTime == data.lastWriteTime || birthNow);

    // Null leaves a time alone, by path and by handle.
    const FileTime laterWrite = UnixTime(1'700'000'001, 123'456'790);
    // Only the write time is set here. The access time set above must survive, which the access
    // check below confirms after the handle call.
    ASSERT_TRUE(SetFileTimes(Wide("file"), nullptr, nullptr, &laterWrite));
    // The handle is opened for reading only, yet SetTimes on it is expected to succeed.
    FileHandle handle = OpenFile(Wide("file"), Options(FileAccess::Read, FileShare::DenyNone));
    ASSERT_TRUE(handle);
    // Differs from the first access time by just 7 nanoseconds. The check below fails unless the
    // handle call really stored the new value at full precision.
    const FileTime laterAccess = UnixTime(-315'537'600, 8'908);
    ASSERT_TRUE(handle.SetTimes(nullptr, &laterAccess, nullptr));
    ASSERT_TRUE(GetFileAttributesEx(Wide("file"), data));
    EXPECT_EQ(data.lastWriteTime, laterWrite);
    EXPECT_EQ(data.lastAccessTime, laterAccess);

    // Passing nothing to set still checks the path, so a missing file fails.
    EXPECT_EQ(ErrorOf([&] { return SetFileTimes(Wide("missing"), nullptr, nullptr, nullptr); }), kErrorFileNotFound);
}

// ---- names and missing things ----

TEST_F(FileSystemTest, MissingFileAndMissingFolderGiveDifferentErrors)
{
    MakeFile("file");
    const FileTime now = CurrentFileTime();
    FileAttributeData data;
    std::u16string out;
    // Each entry turns one API call into a bool. GetFileAttributes counts as success when it
    // returns anything but kInvalidFileAttributes.
    const std::pair<const char*, std::function<bool(const std::u16string&)>> calls[] = {
        {"GetFileAttributes", [](const auto& p) { return GetFileAttributes(p) != kInvalidFileAttributes; }},
        {"GetFileAttributesEx", [&](const auto& p) { return GetFileAttributesEx(p, data); }},
        {"SetFileAttributes", [](const auto& p) { return SetFileAttributes(p, 0); }},
        {"SetFileTimes", [&](const auto& p) { return SetFileTimes(p, nullptr, nullptr, &now); }},
        {"GetLongPathName", [&](const auto& p) { return GetLongPathName(p, out); }},
        {"PathExists", [](const auto& p) { return PathExists(p); }},
        {"DeleteFile", [](const auto& p) { return DeleteFile(p); }},
        {"RemoveDirectory", [](const auto& p) { return RemoveDirectory(p); }},
        {"MoveFileReplace", [&](const auto& p) { return MoveFileReplace(p, Wide("target")); }},
        {"OpenFile",
         [](const auto& p) { return OpenFile(p, Options(FileAccess::Read, FileShare::DenyNone)).IsValid(); }},
    };
    // A trailing slash on a missing name is still a missing file. A missing middle folder, or a
    // file where a folder should be, is a missing path.
    const std::pair<std::string, Win32Error> paths[] = {
        {"missing", kErrorFileNotFound},          {"missing/", kErrorFileNotFound},
        {"nofolder/missing", kErrorPathNotFound}, {"nofolder/deeper/missing", kErrorPathNotFound},
        {"file/missing", kErrorPathNotFound},  // a file where a folder should be
    };
    // 10 calls times 5 paths gives 50 checks, each labelled with the call and the name.
    for (const auto& [callName, call] : calls) {
        for (const auto& [name, expected] : paths) {
            EXPECT_EQ(ErrorOf([&] { return call(Wide(name)); }), expected) << callName << " " << name;
        }
    }
    // Making something in a missing folder is a missing path, never a missing file.
    EXPECT_EQ(ErrorOf([&] { return CreateDirectory(Wide("nofolder/new")); }), kErrorPathNotFound);
    // With CreateAlways the file is meant to be made, yet a missing parent still gives
    // PathNotFound.
    EXPECT_EQ(ErrorOf([&] {
                  return OpenFile(Wide("nofolder/new"),
                                  Options(FileAccess::Write, FileShare::Exclusive, FileDisposition::CreateAlways))
                      .IsValid();
              }),
              kErrorPathNotFound);
}

TEST_F(FileSystemTest, BadPathsAreInvalidNames)
{
    // The test treats these byte strings as invalid in the narrow code page. The third is built
    // with an explicit length of 3.
    const std::string notCp932[] = {"\x81", "ab\x85\x40", std::string("x\x81\x20", 3)};
    std::string narrowOut;
    FileAttributeData data;
    for (const auto& name : notCp932) {
        // Path("") ends in a separator, so the bad bytes form the last path component.
        const std::string path = Path("") + name;
        EXPECT_EQ(ErrorOf([&] { return GetFileAttributesEx(path, data); }), kErrorInvalidName);
        EXPECT_EQ(ErrorOf([&] { return PathExists(path); }), kErrorInvalidName);
        EXPECT_EQ(ErrorOf([&] { return GetLongPathName(path, narrowOut); }), kErrorInvalidName);
    }
    // UTF-16 that names nothing on Linux.
    const std::u16string badWide[] = {Wide("a") + u'\xD800', Wide("a") + u'\0' + u"b"};
    // A lone surrogate and an embedded NUL cannot be converted to a Linux file name, so both calls
    // must refuse before touching the disk.
    for (const auto& path : badWide) {
        EXPECT_EQ(ErrorOf([&] { return CreateDirectory(path); }), kErrorInvalidName);
        EXPECT_EQ(ErrorOf([&] { return PathExists(path); }), kErrorInvalidName);
    }
    // An empty UTF-16 path gives PathNotFound here, whereas GetFullPathName gives InvalidName for
    // the same input.
    EXPECT_EQ(ErrorOf([] { return PathExists(std::u16string()); }), kErrorPathNotFound);
    // Confirms that none of the refused calls, CreateDirectory included, made anything.
    EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(FileSystemTest, FullPathNameNormalisesWithoutLookingAtTheDisk)
{
    // Relative inputs resolve against the process's current directory, which is read here
    // independently of the API.
    const std::u16string cwd = *Utf16FromUtf8(fs::current_path().string());
    const std::u16string parent = *Utf16FromUtf8(fs::current_path().parent_path().string());
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"/a/b/../c", u"/a/c"},
        {u"/a/./b//c/", u"/a/b/c/"},
        {u"/a/b/.", u"/a/b"},
        {u"//a", u"/a"},
        {u"/..", u"/"},
        {u"/a/../..", u"/"},
        {u"/", u"/"},
        {u"/暗号/ファイル.txt", u"/暗号/ファイル.txt"},
        {u"name", cwd + u"/name"},
        {u"./x/../y/", cwd + u"/y/"},
        {u".", cwd},
        {u"..", parent},
    };
    // The expected results show the rules: ".." above the root stays at "/", repeated slashes
    // collapse, and a trailing slash is kept, while a trailing "." is dropped without adding one.
    for (const auto& [path, expected] : cases) {
        std::u16string full;
        ASSERT_TRUE(GetFullPathName(path, full));
        EXPECT_EQ(full, expected) << Utf8FromUtf16(path);
    }

    // 4095 bytes still fit; 4096 need one byte past what the kernel takes.
    std::u16string longest = u"/" + std::u16string(4094, u'a');
    std::u16string out;
    // One slash plus 4094 letters is 4095 bytes, which is accepted.
    EXPECT_TRUE(GetFullPathName(longest, out));
    // One more letter gives 4096 bytes and is refused. The case after this uses 1401 UTF-16 units,
    // but each ideograph is 3 UTF-8 bytes, giving 1 + 4200 = 4201 bytes, over the limit.
    EXPECT_EQ(ErrorOf([&] { return GetFullPathName(longest + u"a", out); }), kErrorFilenameExceedsRange);
    // Counted in UTF-8 bytes, not UTF-16 units.
    EXPECT_EQ(ErrorOf([&] { return GetFullPathName(u"/" + std::u16string(1400, u'暗'), out); }),
              kErrorFilenameExceedsRange);
    // An empty input is refused as an invalid name, not resolved to the current directory.
    EXPECT_EQ(ErrorOf([&] { return GetFullPathName(std::u16string(), out); }), kErrorInvalidName);
}

TEST_F(FileSystemTest, LongPathNameIsThePathAsGiven)
{
    MakeFile("file");
    std::u16string wide;
    // The "./" prefix survives unchanged: no normalisation or case folding happens.
    ASSERT_TRUE(GetLongPathName(Wide("./file"), wide));
    EXPECT_EQ(wide, Wide("./file"));
    std::string narrow;
    ASSERT_TRUE(GetLongPathName(Path("file"), narrow));
    EXPECT_EQ(narrow, Path("file"));
}

// ---- folders, deleting, moving ----

// A tree may be deeper than the kernel takes a path (a restore makes such
// trees a folder at a time): the path calls reach it a piece at a time, with
// the same answers and the same errors as for a short path.
TEST_F(FileSystemTest, PathsBeyondTheKernelLimitAreReachedInPieces)
{
    // An empty result means the helper could not build the tree, which stops the test.
    const fs::path deepest = qxv::testing::MakeDeepFolder(root_, std::string(250, 'p'), kMaxPathBytes + 600);
    ASSERT_FALSE(deepest.empty());
    // Gets a descriptor for the deepest folder by walking down from root_. A negative value means
    // the walk failed.
    const int bottom = qxv::testing::OpenFolderBelow(root_, deepest.lexically_relative(root_));
    ASSERT_GE(bottom, 0);
    // openat works relative to the bottom descriptor, so the long path never has to reach the
    // kernel in one piece.
    const int file = ::openat(bottom, "f.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::write(file, "bottom", 6), 6);
    ::close(file);
    // The link target "f.txt" is relative, so it resolves beside the link at the bottom of the
    // tree.
    ASSERT_EQ(::symlinkat("f.txt", bottom, "link"), 0);
    ::close(bottom);
    // Converts the raw file-name bytes of the long path into the UTF-16 form the API takes.
    const std::u16string folder = Utf16FromFileNameBytes(deepest.string());
    const std::u16string path = folder + u"/f.txt";
    const std::u16string link = folder + u"/link";

    FileAttributeData data;
    ASSERT_TRUE(GetFileAttributesEx(path, data));
    EXPECT_EQ(data.size, 6u);
    EXPECT_EQ(data.attributes, kFileAttributeArchive);
    FileIdentity file1, file2;
    ASSERT_TRUE(GetFileIdentity(path, file1));
    ASSERT_TRUE(GetFileIdentity(link, file2));
    // Equal identities through the path and through the link show that GetFileIdentity follows the
    // link to its target.
    EXPECT_EQ(file1, file2);
    EXPECT_TRUE(PathExists(link));
    EXPECT_TRUE(IsSymbolicLink(link));
    EXPECT_FALSE(IsSymbolicLink(path));
    std::vector<FindData<std::u16string>> entries;
    ASSERT_TRUE(EnumerateFolder(folder, entries));
    // The folder holds exactly the file and the link, listed in name order, with no "." or ".."
    // entries.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, u"f.txt");
    EXPECT_TRUE(entries[1].isSymbolicLink);

    // Default options are enough to open for reading.
    FileHandle handle = OpenFile(path, {});
    ASSERT_TRUE(handle);
    char text[8] = {};
    size_t done = 0;
    ASSERT_TRUE(handle.Read(text, sizeof text, done));
    EXPECT_EQ(std::string(text, done), "bottom");
    // Listed as the file itself: a link there is refused, not followed.
    FileOpenOptions noLink;
    // With followLink false, the plain file opens but the link is refused with
    // kErrorCantResolveFilename.
    noLink.followLink = false;
    EXPECT_TRUE(OpenFile(path, noLink));
    EXPECT_FALSE(OpenFile(link, noLink));
    EXPECT_EQ(GetLastError(), kErrorCantResolveFilename);

    // A missing last component gives FileNotFound, and a missing middle folder gives PathNotFound,
    // the same as for short paths.
    EXPECT_FALSE(GetFileAttributesEx(folder + u"/missing", data));
    EXPECT_EQ(GetLastError(), kErrorFileNotFound);
    EXPECT_FALSE(GetFileAttributesEx(folder + u"/gone/f.txt", data));
    EXPECT_EQ(GetLastError(), kErrorPathNotFound);
    // Empties the deep tree through the helper before TearDown removes root_.
    qxv::testing::EmptyFolder(root_);
}

TEST_F(FileSystemTest, FoldersAreCreatedOnceAndRemovedWhenEmpty)
{
    MakeFile("file");
    ASSERT_TRUE(CreateDirectory(Wide("folder")));
    EXPECT_TRUE(fs::is_directory(Path("folder")));
    // Creating over an existing folder and over an existing file both give AlreadyExists.
    EXPECT_EQ(ErrorOf([&] { return CreateDirectory(Wide("folder")); }), kErrorAlreadyExists);
    EXPECT_EQ(ErrorOf([&] { return CreateDirectory(Wide("file")); }), kErrorAlreadyExists);

    MakeFile("folder/inside");
    // A folder with contents is refused with DirNotEmpty; a plain file given to RemoveDirectory
    // gives kErrorDirectory.
    EXPECT_EQ(ErrorOf([&] { return RemoveDirectory(Wide("folder")); }), kErrorDirNotEmpty);
    EXPECT_EQ(ErrorOf([&] { return RemoveDirectory(Wide("file")); }), kErrorDirectory);
    fs::remove(Path("folder/inside"));
    ASSERT_TRUE(RemoveDirectory(Wide("folder")));
    EXPECT_FALSE(fs::exists(Path("folder")));
}

TEST_F(FileSystemTest, DeleteFileRemovesFilesAndLinksOnly)
{
    MakeFile("file");
    MakeFile("target", "kept");
    MakeFile("readonly", "kept");
    chmod(Path("readonly").c_str(), 0444);
    ASSERT_EQ(symlink("target", Path("link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", Path("dangling").c_str()), 0);
    ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);

    // DeleteFile removes a link itself, live or dangling, and leaves its target alone.
    EXPECT_TRUE(DeleteFile(Wide("file")));
    EXPECT_TRUE(DeleteFile(Wide("link")));
    EXPECT_TRUE(DeleteFile(Wide("dangling")));
    EXPECT_EQ(ErrorOf([&] { return DeleteFile(Wide("folder")); }), kErrorAccessDenied);
    // Refused even though the containing folder is writable, so the file's own write bits decide.
    EXPECT_EQ(ErrorOf([&] { return DeleteFile(Wide("readonly")); }), kErrorAccessDenied);

    // symlink_status does not follow links, so a removed link is told apart from one that merely
    // dangles.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Path("file"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Path("link"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Path("dangling"))));
    EXPECT_EQ(Content("target"), "kept");
    EXPECT_EQ(Content("readonly"), "kept");
    EXPECT_TRUE(fs::is_directory(Path("folder")));
}

TEST_F(FileSystemTest, MoveFileReplacePutsATemporaryFileInPlace)
{
    MakeFile("work.tmp", "new");
    MakeFile("result", "old");
    // The temporary's content replaces the old file, and the temporary name is gone afterwards.
    ASSERT_TRUE(MoveFileReplace(Wide("work.tmp"), Wide("result")));
    EXPECT_EQ(Content("result"), "new");
    EXPECT_FALSE(fs::exists(Path("work.tmp")));

    ASSERT_TRUE(MoveFileReplace(Wide("result"), Wide("renamed")));  // to a free name too
    EXPECT_EQ(Content("renamed"), "new");

    MakeFile("other", "other");
    MakeFile("readonly", "kept");
    chmod(Path("readonly").c_str(), 0444);
    ASSERT_EQ(mkdir(Path("empty").c_str(), 0755), 0);
    // A read-only target and a folder target are both refused with AccessDenied.
    EXPECT_EQ(ErrorOf([&] { return MoveFileReplace(Wide("other"), Wide("readonly")); }), kErrorAccessDenied);
    EXPECT_EQ(ErrorOf([&] { return MoveFileReplace(Wide("other"), Wide("empty")); }), kErrorAccessDenied);
    // After the refusals, the target, the folder and the source are all unchanged.
    EXPECT_EQ(Content("readonly"), "kept");
    EXPECT_TRUE(fs::is_directory(Path("empty")));
    EXPECT_EQ(Content("other"), "other");
}

TEST_F(FileSystemTest, PathExistsCountsDanglingLinks)
{
    ASSERT_EQ(symlink("nowhere", Path("dangling").c_str()), 0);
    // PathExists counts the link itself, while GetFileAttributes follows it and finds nothing.
    EXPECT_TRUE(PathExists(Wide("dangling")));
    EXPECT_EQ(GetFileAttributes(Wide("dangling")), kInvalidFileAttributes);  // follows the link
    EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

// ---- listing ----

TEST_F(FileSystemTest, ListingFollowsLinksAndMarksDanglingOnes)
{
    // Sets up one of each kind: a file, a folder, a hidden file, links to a file and to a folder,
    // and a dangling link.
    MakeFile("b.txt", "abc");
    ASSERT_EQ(mkdir(Path("a").c_str(), 0755), 0);
    MakeFile(".hidden");
    ASSERT_EQ(symlink("b.txt", Path("link").c_str()), 0);
    ASSERT_EQ(symlink("a", Path(".folderlink").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", Path("dangling").c_str()), 0);
    const FileTime write = UnixTime(1'600'000'000, 500);
    ASSERT_TRUE(SetFileTimes(Wide("b.txt"), nullptr, nullptr, &write));

    std::vector<FindData<std::u16string>> entries;
    // Wide("") names root_ with a trailing separator.
    ASSERT_TRUE(EnumerateFolder(Wide(""), entries));
    ASSERT_EQ(entries.size(), 6u);
    // The expected order is by name, with dot-names first.
    const std::u16string names[] = {u".folderlink", u".hidden", u"a", u"b.txt", u"dangling", u"link"};
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].name, names[i]);

    const auto& folderLink = entries[0];
    EXPECT_TRUE(folderLink.isSymbolicLink);
    // Directory comes from the link's target and Hidden from the link's own dot-name.
    EXPECT_EQ(folderLink.data.attributes, kFileAttributeDirectory | kFileAttributeHidden);
    EXPECT_EQ(entries[1].data.attributes, kFileAttributeArchive | kFileAttributeHidden);
    EXPECT_EQ(entries[2].data.attributes, kFileAttributeDirectory);
    EXPECT_FALSE(entries[2].isSymbolicLink);

    const auto& file = entries[3];
    EXPECT_EQ(file.data.size, 3u);
    EXPECT_EQ(file.data.lastWriteTime, write);
    const auto& dangling = entries[4];
    EXPECT_TRUE(dangling.isSymbolicLink);
    EXPECT_TRUE(dangling.danglingLink);
    // A dangling link has nothing to describe, so attributes, size and write time are all empty.
    EXPECT_EQ(dangling.data.attributes, 0u);
    EXPECT_EQ(dangling.data.size, 0u);
    EXPECT_FALSE(dangling.data.lastWriteTime.IsKnown());
    const auto& link = entries[5];
    EXPECT_TRUE(link.isSymbolicLink);
    EXPECT_FALSE(link.danglingLink);
    EXPECT_EQ(link.data.size, 3u);
    EXPECT_EQ(link.data.lastWriteTime, write);
    // Size, time and attributes come from the target, and the name "link" adds no Hidden.
    EXPECT_EQ(link.data.attributes, kFileAttributeArchive);
}

TEST_F(FileSystemTest, ListingAFolderThatIsNotThere)
{
    MakeFile("file");
    // Starts with one entry so the failing call is seen to clear the vector.
    std::vector<FindData<std::u16string>> entries(1);
    EXPECT_EQ(ErrorOf([&] { return EnumerateFolder(Wide("missing"), entries); }), kErrorPathNotFound);
    EXPECT_TRUE(entries.empty());
    // Listing a plain file gives kErrorDirectory.
    EXPECT_EQ(ErrorOf([&] { return EnumerateFolder(Wide("file"), entries); }), kErrorDirectory);
    ASSERT_EQ(mkdir(Path("empty").c_str(), 0755), 0);
    // An empty folder lists successfully with no entries.
    EXPECT_TRUE(EnumerateFolder(Wide("empty"), entries));
    EXPECT_TRUE(entries.empty());
}

TEST_F(FileSystemTest, NamesThatAreNotUtf8CanStillBeOpened)
{
    const std::string raw = "\x83\x74\x83\x40.txt";  // "ファ.txt" written in 932 by an older system
    // MakeFile uses the bytes as the file name unchanged, so the name on disk is not UTF-8.
    MakeFile(raw, "legacy");
    std::vector<FindData<std::u16string>> entries;
    ASSERT_TRUE(EnumerateFolder(Wide(""), entries));
    ASSERT_EQ(entries.size(), 1u);
    // The listed UTF-16 name, joined back to root_, must lead OpenFile to the same bytes on disk.
    FileHandle handle = OpenFile(Wide("") + entries[0].name, Options(FileAccess::Read, FileShare::DenyWrite));
    ASSERT_TRUE(handle);
    char buffer[16];
    size_t done = 0;
    ASSERT_TRUE(handle.Read(buffer, sizeof buffer, done));
    EXPECT_EQ(std::string(buffer, done), "legacy");
}

TEST_F(FileSystemTest, Cp932PathsReachTheSameFilesAsUtf16)
{
    ASSERT_TRUE(CreateDirectory(Wide("フォルダ")));
    // The folder and file names are stored as UTF-8, while the narrow paths below hold code-page
    // bytes that the test expects to reach the same entries.
    MakeFile("フォルダ/暗号ファイルソ表", "data");                                   // UTF-8 on disk
    const std::string narrowFolder = Path("") + "\x83\x74\x83\x48\x83\x8B\x83\x5F";  // フォルダ
    const std::string narrowFile = narrowFolder + "/\x88\xC3\x8D\x86\x83\x74\x83\x40\x83\x43\x83\x8B\x83\x5C\x95\x5C";

    EXPECT_TRUE(PathExists(narrowFile));
    FileAttributeData data;
    ASSERT_TRUE(GetFileAttributesEx(narrowFile, data));
    EXPECT_EQ(data.size, 4u);
    EXPECT_EQ(data.attributes, kFileAttributeArchive);
    ASSERT_TRUE(GetFileAttributesEx(narrowFolder, data));
    EXPECT_EQ(data.attributes, kFileAttributeDirectory);
    std::string longPath;
    ASSERT_TRUE(GetLongPathName(narrowFile, longPath));
    EXPECT_EQ(longPath, narrowFile);
    // A missing child under a valid narrow folder is simply absent, not an invalid name.
    EXPECT_FALSE(PathExists(narrowFolder + "/x"));
}

// ---- open files ----

TEST_F(FileSystemTest, ShareModesConflictLikeWindowsShareModes)
{
    using A = FileAccess;
    using S = FileShare;
    // Each row names the first handle's access and share, the second open's, and whether the
    // second open should succeed.
    const struct {
        A firstAccess;
        S firstShare;
        A secondAccess;
        S secondShare;
        bool secondOpens;
    } cases[] = {
        {A::Read, S::DenyWrite, A::Read, S::DenyWrite, true},  // two readers
        {A::Read, S::DenyRead, A::Read, S::DenyWrite, true},   // a shared lock cannot deny reading
        {A::Read, S::DenyWrite, A::Write, S::DenyWrite, false},
        {A::Read, S::DenyWrite, A::Read, S::Exclusive, false},
        {A::Write, S::DenyWrite, A::Read, S::DenyWrite, false},
        {A::ReadWrite, S::Exclusive, A::ReadWrite, S::Exclusive, false},
        {A::Read, S::Exclusive, A::Read, S::DenyRead, false},
        {A::Write, S::Exclusive, A::Read, S::DenyNone, true},  // asks for no lock, so meets none
        {A::Read, S::DenyNone, A::Write, S::Exclusive, true},
        {A::Write, S::DenyNone, A::Write, S::DenyNone, true},
    };
    MakeFile("file", "content");
    for (const auto& c : cases) {
        // Prints the enum values as integers so a failing row can be identified.
        SCOPED_TRACE(::testing::Message() << int(c.firstAccess) << int(c.firstShare) << " then " << int(c.secondAccess)
                                          << int(c.secondShare));
        FileHandle first = OpenFile(Wide("file"), Options(c.firstAccess, c.firstShare));
        ASSERT_TRUE(first);
        const Win32Error error =
            ErrorOf([&] { return OpenFile(Wide("file"), Options(c.secondAccess, c.secondShare)).IsValid(); });
        EXPECT_EQ(error, c.secondOpens ? kErrorSuccess : kErrorSharingViolation);
        // Assigning an empty handle destroys the first one and closes it.
        first = FileHandle();  // closing the first frees the file
        // The returned handle is a temporary that closes at the end of the statement, so each row
        // starts with the file closed.
        EXPECT_TRUE(OpenFile(Wide("file"), Options(c.secondAccess, c.secondShare)));
    }
    // None of the opens used a truncating disposition, so the content is intact.
    EXPECT_EQ(Content("file"), "content");
}

TEST_F(FileSystemTest, CreateAlwaysEmptiesAFileOnlyOnceItHoldsTheLock)
{
    MakeFile("file", "precious");
    FileHandle reader = OpenFile(Wide("file"), Options(FileAccess::Read, FileShare::DenyWrite));
    ASSERT_TRUE(reader);
    // Both a writing and a reading CreateAlways are refused while the reader holds its lock. The
    // unchanged content shows the file is not emptied before the lock check.
    for (FileAccess access : {FileAccess::Write, FileAccess::Read}) {
        EXPECT_EQ(ErrorOf([&] {
                      return OpenFile(Wide("file"),
                                      Options(access, FileShare::DenyWrite, FileDisposition::CreateAlways))
                          .IsValid();
                  }),
                  kErrorSharingViolation);
        EXPECT_EQ(Content("file"), "precious");
    }
    reader = FileHandle();
    FileHandle writer =
        OpenFile(Wide("file"), Options(FileAccess::Write, FileShare::DenyWrite, FileDisposition::CreateAlways));
    ASSERT_TRUE(writer);
    // Success on an existing file leaves AlreadyExists as the last error, which tells the caller
    // an existing file was replaced rather than a new one made.
    EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
    EXPECT_EQ(Content("file"), "");
}

TEST_F(FileSystemTest, DispositionsCreateOrKeepAndSayWhichHappened)
{
    // With mask 027 a new file gets 0666 & ~027 = 0640.
    const mode_t savedMask = umask(027);
    FileHandle created =
        OpenFile(Wide("new"), Options(FileAccess::Write, FileShare::Exclusive, FileDisposition::CreateAlways));
    // Restores the mask at once so later tests create files with the usual mode.
    umask(savedMask);
    ASSERT_TRUE(created);
    // A newly created file leaves kErrorSuccess, not AlreadyExists.
    EXPECT_EQ(GetLastError(), kErrorSuccess);
    EXPECT_EQ(Mode("new"), 0640u);  // 0666 less the umask
    ASSERT_TRUE(created.Write("abc", 3));
    created = FileHandle();

    FileHandle kept =
        OpenFile(Wide("new"), Options(FileAccess::ReadWrite, FileShare::Exclusive, FileDisposition::OpenAlways));
    ASSERT_TRUE(kept);
    EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
    uint64_t length = 0;
    ASSERT_TRUE(kept.GetLength(length));
    EXPECT_EQ(length, 3u);
    kept = FileHandle();

    // OpenAlways creates the missing file even when the access asked for is only reading.
    FileHandle made =
        OpenFile(Wide("other"), Options(FileAccess::Read, FileShare::DenyWrite, FileDisposition::OpenAlways));
    ASSERT_TRUE(made);
    EXPECT_EQ(GetLastError(), kErrorSuccess);
    EXPECT_TRUE(fs::is_regular_file(Path("other")));

    EXPECT_EQ(
        ErrorOf([&] { return OpenFile(Wide("absent"), Options(FileAccess::Read, FileShare::DenyNone)).IsValid(); }),
        kErrorFileNotFound);
    // OpenExisting never creates anything, even when it fails.
    EXPECT_FALSE(fs::exists(Path("absent")));
}

TEST_F(FileSystemTest, OpenRefusesFoldersAndWritesToReadOnlyFiles)
{
    ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
    MakeFile("readonly", "kept");
    chmod(Path("readonly").c_str(), 0444);
    const struct {
        const char* name;
        FileAccess access;
        FileDisposition disposition;
    } refused[] = {
        {"folder", FileAccess::Read, FileDisposition::OpenExisting},
        {"folder", FileAccess::ReadWrite, FileDisposition::OpenAlways},
        {"readonly", FileAccess::Write, FileDisposition::OpenExisting},
        {"readonly", FileAccess::ReadWrite, FileDisposition::OpenAlways},
        {"readonly", FileAccess::Read, FileDisposition::CreateAlways},
    };
    // Folders are refused for any access. The read-only file is refused for writing and also for a
    // read with CreateAlways, since that would empty it.
    for (const auto& c : refused) {
        EXPECT_EQ(ErrorOf([&] {
                      return OpenFile(Wide(c.name), Options(c.access, FileShare::DenyNone, c.disposition)).IsValid();
                  }),
                  kErrorAccessDenied)
            << c.name << " " << int(c.access);
    }
    EXPECT_EQ(Content("readonly"), "kept");
    // Plain reading of the read-only file still works.
    EXPECT_TRUE(OpenFile(Wide("readonly"), Options(FileAccess::Read, FileShare::DenyWrite)));
}

TEST_F(FileSystemTest, HandleReadsWritesSeeksAndSizes)
{
    FileHandle file =
        OpenFile(Wide("file"), Options(FileAccess::ReadWrite, FileShare::Exclusive, FileDisposition::CreateAlways));
    ASSERT_TRUE(file);
    ASSERT_TRUE(file.Write("0123456789", 10));
    uint64_t position = 0;
    uint64_t length = 0;

    // The second Seek argument picks the origin: 0 for the start, 1 for the current position, 2
    // for the end. After writing 10 bytes, -4 from the current position gives 6.
    ASSERT_TRUE(file.Seek(-4, 1, position));
    EXPECT_EQ(position, 6u);
    char buffer[16] = {};
    size_t done = 0;
    // Asking for 16 bytes from position 6 returns the 4 that remain.
    ASSERT_TRUE(file.Read(buffer, sizeof buffer, done));  // stops at the end
    EXPECT_EQ(std::string(buffer, done), "6789");
    ASSERT_TRUE(file.Read(buffer, sizeof buffer, done));
    EXPECT_EQ(done, 0u);  // at the end: success with nothing

    // ReadAt from 8 of 10 bytes returns 2.
    ASSERT_TRUE(file.ReadAt(8, buffer, sizeof buffer, done));
    EXPECT_EQ(std::string(buffer, done), "89");
    ASSERT_TRUE(file.ReadAt(1, buffer, 3, done));
    EXPECT_EQ(std::string(buffer, done), "123");
    // An offset of 2^63 does not fit a signed file offset and is reported as a negative seek.
    EXPECT_EQ(ErrorOf([&] { return file.ReadAt(uint64_t{1} << 63, buffer, 1, done); }), kErrorNegativeSeek);
    ASSERT_TRUE(file.Seek(0, 1, position));
    EXPECT_EQ(position, 10u);  // reading at an offset leaves the position

    ASSERT_TRUE(file.Seek(2, 0, position));
    // Cuts the file from 10 bytes to 5.
    ASSERT_TRUE(file.SetLength(5));
    ASSERT_TRUE(file.GetLength(length));
    EXPECT_EQ(length, 5u);
    ASSERT_TRUE(file.Seek(0, 1, position));
    EXPECT_EQ(position, 2u);  // neither moved the position

    // With length 5, -1 from the end gives 4.
    ASSERT_TRUE(file.Seek(-1, 2, position));
    EXPECT_EQ(position, 4u);
    // From position 4, -5 would give -1, so it is refused.
    EXPECT_EQ(ErrorOf([&] { return file.Seek(-5, 1, position); }), kErrorNegativeSeek);
    // Origin 3 is outside 0 to 2.
    EXPECT_EQ(ErrorOf([&] { return file.Seek(0, 3, position); }), kErrorInvalidParameter);
    ASSERT_TRUE(file.Seek(0, 1, position));
    EXPECT_EQ(position, 4u);  // a refused seek leaves it

    // Seeks to 8 in a 5-byte file. The write there leaves bytes 5 to 7 as zeros, making 9 bytes in
    // all.
    ASSERT_TRUE(file.Seek(8, 0, position));  // past the end is allowed; writing fills the gap
    ASSERT_TRUE(file.Write("X", 1));
    ASSERT_TRUE(file.Flush());
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(Content("file"), std::string("01234\0\0\0X", 9));
}

TEST_F(FileSystemTest, HandleRefusesWhatItWasNotOpenedFor)
{
    MakeFile("file", "abc");
    char buffer[4];
    size_t done = 0;
    uint64_t value = 0;

    FileHandle reader = OpenFile(Wide("file"), Options(FileAccess::Read, FileShare::DenyNone));
    ASSERT_TRUE(reader);
    // A read-only handle refuses both writing and truncation.
    EXPECT_EQ(ErrorOf([&] { return reader.Write("x", 1); }), kErrorAccessDenied);
    EXPECT_EQ(ErrorOf([&] { return reader.SetLength(0); }), kErrorAccessDenied);
    FileHandle writer = OpenFile(Wide("file"), Options(FileAccess::Write, FileShare::DenyNone));
    ASSERT_TRUE(writer);
    EXPECT_EQ(ErrorOf([&] { return writer.Read(buffer, 1, done); }), kErrorAccessDenied);
    EXPECT_EQ(Content("file"), "abc");

    // A moved-from handle is empty; the new owner works.
    FileHandle moved = std::move(reader);
    // Moving leaves the source handle empty, so only one owner will close the descriptor.
    EXPECT_FALSE(reader.IsValid());
    ASSERT_TRUE(moved.Read(buffer, 3, done));
    EXPECT_EQ(done, 3u);

    // Close succeeds once and then leaves the handle invalid.
    ASSERT_TRUE(moved.Close());
    EXPECT_FALSE(moved.IsValid());
    const std::pair<const char*, std::function<bool()>> onClosed[] = {
        {"Read", [&] { return moved.Read(buffer, 1, done); }},
        {"Write", [&] { return moved.Write("x", 1); }},
        {"Seek", [&] { return moved.Seek(0, 0, value); }},
        {"GetLength", [&] { return moved.GetLength(value); }},
        {"SetLength", [&] { return moved.SetLength(0); }},
        {"Flush", [&] { return moved.Flush(); }},
        {"SetTimes", [&] { return moved.SetTimes(nullptr, nullptr, nullptr); }},
        {"Close", [&] { return moved.Close(); }},
    };
    // Every operation on a closed handle, including a second Close, gives kErrorInvalidHandle.
    for (const auto& [name, call] : onClosed) EXPECT_EQ(ErrorOf(call), kErrorInvalidHandle) << name;
}

TEST_F(FileSystemTest, HandlesCloseOnExecUnlessInheritable)
{
    MakeFile("file");
    FileOpenOptions options = Options(FileAccess::Read, FileShare::DenyNone);
    FileHandle closed = OpenFile(Wide("file"), options);
    options.inheritable = true;
    FileHandle inherited = OpenFile(Wide("file"), options);
    ASSERT_TRUE(closed && inherited);
    // By default the descriptor has FD_CLOEXEC set; inheritable clears it.
    EXPECT_TRUE(fcntl(closed.Descriptor(), F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(fcntl(inherited.Descriptor(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(FileSystemTest, AFifoOpensWithoutWaitingAndThenBlocksAsUsual)
{
    const std::string fifo = Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // No writer is attached, yet the open is expected to return a handle.
    FileHandle handle = OpenFile(Wide("fifo"), Options(FileAccess::Read, FileShare::DenyNone));
    ASSERT_TRUE(handle);
    // The descriptor is blocking afterwards, so reads wait for data as usual.
    EXPECT_FALSE(fcntl(handle.Descriptor(), F_GETFL) & O_NONBLOCK);
}

TEST_F(FileSystemTest, WritingToAFullDiskGives112)
{
    // On Linux every write to /dev/full fails with ENOSPC.
    FileHandle full = OpenFile(u"/dev/full", Options(FileAccess::Write, FileShare::DenyNone));
    ASSERT_TRUE(full);
    const std::string block(4096, 'x');
    // A 4096-byte write is expected to fail with kErrorDiskFull.
    EXPECT_EQ(ErrorOf([&] { return full.Write(block.data(), block.size()); }), kErrorDiskFull);
}

}  // namespace
}  // namespace qxv::platform
