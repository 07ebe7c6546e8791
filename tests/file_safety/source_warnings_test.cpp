// What an encryption job reads: only files and folders, each file exactly as
// listed, and whatever is left out or cut reported after the job.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "tests/file_safety/engines.h"
#include "tests/support/deep_tree.h"
#include "tests/support/job_threads.h"
#include "tests/support/special_files.h"

namespace qxv::file_safety {
namespace {

using container::JobWarnings;
using container::WarningReason;

class SourceWarnings : public ::testing::TestWithParam<EngineKind> {};

INSTANTIATE_TEST_SUITE_P(Engines, SourceWarnings, ::testing::ValuesIn(Engines()), EngineName);

std::u16string Wide(const fs::path& path) { return *platform::Utf16FromUtf8(path.string()); }

void Append(const fs::path& path, size_t count)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(count, 'x');
}

// A FIFO without a writer would hang a job that opened it; a socket or a
// device would be stored as an empty file; a link back up the tree would never
// end; a file that grows would be cut silently. None of it fails the job, and
// all of it is listed, in the order met.
TEST_P(SourceWarnings, WhatAJobLeavesOutOrCutsIsListedAfterIt)
{
    TempFolder root;
    const fs::path src = root / "src";
    fs::create_directories(src);
    WriteBytes(src / "a.txt", Noise(100, 1));
    WriteBytes(src / "big-grows", Noise(300 * 1024, 2));  // read in place
    WriteBytes(src / "small-grows", Noise(1000, 3));      // read ahead
    WriteBytes(src / "empty-grows", {});                  // not opened at all
    ASSERT_EQ(::mkfifo((src / "fifo").c_str(), 0600), 0);
    ASSERT_TRUE(MakeSocketFile(src / "sock"));
    const bool device = ::mknod((src / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    fs::create_directory_symlink(src, src / "loop");

    Engine engine(GetParam());
    engine.OnNotify([&](int32_t code) {
        // After the tree was listed, before any file is read.
        if (code == container::kNotifyEncryptStart) {
            Append(src / "big-grows", 5000);
            Append(src / "small-grows", 10);
            Append(src / "empty-grows", 10);
        }
    });
    auto job = std::async(std::launch::async, [&] { return engine.Encrypt(root / "c.lock", {src}); });
    if (job.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the job hangs: it opened the FIFO";
        ::close(::open((src / "fifo").c_str(), O_WRONLY | O_NONBLOCK));
    }
    ASSERT_EQ(job.get(), kOk);

    JobWarnings expected{{Wide(src / "fifo"), WarningReason::kNotARegularFile},
                         {Wide(src / "loop"), WarningReason::kLinkToAncestor}};
    if (device) expected.push_back({Wide(src / "null"), WarningReason::kNotARegularFile});
    expected.push_back({Wide(src / "sock"), WarningReason::kNotARegularFile});
    expected.push_back({Wide(src / "big-grows"), WarningReason::kGrewWhileRead});
    expected.push_back({Wide(src / "empty-grows"), WarningReason::kGrewWhileRead});
    expected.push_back({Wide(src / "small-grows"), WarningReason::kGrewWhileRead});
    EXPECT_EQ(engine.Warnings(), expected);

    // Stored: the files as listed, nothing else.
    Engine reader(GetParam());
    ASSERT_EQ(reader.Decrypt(root / "c.lock", root / "out"), kOk);
    EXPECT_EQ(Names(root / "out" / "src"),
              (std::vector<std::string>{"a.txt", "big-grows", "empty-grows", "small-grows"}));
    EXPECT_EQ(fs::file_size(root / "out" / "src" / "empty-grows"), 0u);
    EXPECT_EQ(ReadBytes(root / "out" / "src" / "big-grows"), Noise(300 * 1024, 2));
    EXPECT_EQ(ReadBytes(root / "out" / "src" / "small-grows"), Noise(1000, 3));

    // Each job starts a new list; a failed job has none.
    ASSERT_EQ(engine.Encrypt(root / "d.lock", {src / "a.txt"}), kOk);
    EXPECT_EQ(engine.Warnings(), JobWarnings{});
    ASSERT_EQ(engine.Encrypt(root / "e.lock", {src, root / "missing"}), SystemError(2));
    EXPECT_EQ(engine.Warnings(), JobWarnings{});
}

// A Windows reader of either format takes a backslash in a stored name for a
// separator: such a name is left out with a warning, given alone or met in a
// tree, and the rest of the job goes on.
TEST_P(SourceWarnings, ANameWithABackslashIsLeftOutOnlyByTheWindowsFormats)
{
    TempFolder root;
    fs::create_directories(root / "src" / "sub\\dir");
    WriteBytes(root / "src" / "ok.txt", Noise(10, 1));
    WriteBytes(root / "src" / "a\\b.txt", Noise(10, 2));
    WriteBytes(root / "src" / "sub\\dir" / "x.txt", Noise(10, 3));
    WriteBytes(root / "one\\two.txt", Noise(10, 4));

    Engine engine(GetParam());
    ASSERT_EQ(engine.Encrypt(root / "c.lock", {root / "src", root / "one\\two.txt"}), kOk);
    const JobWarnings warnings = engine.Warnings();
    ASSERT_EQ(engine.Decrypt(root / "c.lock", root / "out"), kOk);
    if (!GetParam().format->windowsPeer) {
        // A format no Windows program reads stores names as path parts: a backslash is a character.
        EXPECT_EQ(warnings, JobWarnings{});
        EXPECT_EQ(Names(root / "out"), (std::vector<std::string>{"one\\two.txt", "src"}));
        EXPECT_EQ(Names(root / "out" / "src"), (std::vector<std::string>{"a\\b.txt", "ok.txt", "sub\\dir"}));
        EXPECT_EQ(ReadBytes(root / "out" / "src" / "sub\\dir" / "x.txt"), Noise(10, 3));
        return;
    }
    EXPECT_EQ(warnings, (JobWarnings{{Wide(root / "src" / "a\\b.txt"), WarningReason::kBackslashInName},
                                     {Wide(root / "src" / "sub\\dir"), WarningReason::kBackslashInName},
                                     {Wide(root / "one\\two.txt"), WarningReason::kBackslashInName}}));
    EXPECT_EQ(Names(root / "out"), std::vector<std::string>{"src"});
    EXPECT_EQ(Names(root / "out" / "src"), std::vector<std::string>{"ok.txt"});
}

// A file listed as itself and replaced by a link before it is read would let
// whoever can write in the tree have the job store what the link names, a
// file the job's user can read and they cannot. The link is not followed: the
// file's listed size is stored as zeros and the job says so. A link that was
// there when the tree was listed is read through as before.
TEST_P(SourceWarnings, AFileSwappedForALinkAfterTheListingIsNotReadThroughIt)
{
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        TempFolder root;
        const fs::path src = root / "src";
        fs::create_directories(src);
        const Bytes secret = Noise(400 * 1024, 9);
        WriteBytes(root / "secret", secret);
        WriteBytes(src / "small", Noise(9, 1));         // read ahead
        WriteBytes(src / "big", Noise(300 * 1024, 2));  // read in place
        fs::create_symlink(root / "secret", src / "linked");

        Engine engine(GetParam(), container::pipeline::ThreadBudget(threads));
        engine.OnNotify([&](int32_t code) {
            if (code != container::kNotifyEncryptStart) return;
            for (const char* name : {"small", "big"}) {
                fs::remove(src / name);
                fs::create_symlink(root / "secret", src / name);
            }
        });
        ASSERT_EQ(engine.Encrypt(root / "c.lock", {src}), kOk);
        EXPECT_EQ(engine.Warnings(), (JobWarnings{{Wide(src / "big"), WarningReason::kSwappedForLink},
                                                  {Wide(src / "small"), WarningReason::kSwappedForLink}}));

        Engine reader(GetParam());
        ASSERT_EQ(reader.Decrypt(root / "c.lock", root / "out"), kOk);
        EXPECT_EQ(ReadBytes(root / "out" / "src" / "small"), Bytes(9, 0));
        EXPECT_EQ(ReadBytes(root / "out" / "src" / "big"), Bytes(300 * 1024, 0));
        EXPECT_EQ(ReadBytes(root / "out" / "src" / "linked"), secret);
    }
}

// A source that shrank, was removed or became a folder between the listing
// and its read costs only itself: the other files are stored, its listed size
// is stored with zeros where nothing could be read, and the job names it.
TEST_P(SourceWarnings, ASourceThatShrankOrWentAfterTheListingCostsOnlyItself)
{
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        TempFolder root;
        const fs::path src = root / "src";
        fs::create_directories(src);
        const Bytes kept = Noise(300 * 1024, 1);
        WriteBytes(src / "a-kept", kept);
        for (const char* name : {"cut-big", "gone-big", "folder-big"}) WriteBytes(src / name, Noise(300 * 1024, 2));
        for (const char* name : {"cut-small", "gone-small", "folder-small"}) WriteBytes(src / name, Noise(9, 3));

        Engine engine(GetParam(), container::pipeline::ThreadBudget(threads));
        engine.OnNotify([&](int32_t code) {
            if (code != container::kNotifyEncryptStart) return;
            fs::resize_file(src / "cut-big", 1000);
            fs::resize_file(src / "cut-small", 4);
            for (const char* name : {"gone-big", "gone-small", "folder-big", "folder-small"}) fs::remove(src / name);
            fs::create_directory(src / "folder-big");
            fs::create_directory(src / "folder-small");
        });
        ASSERT_EQ(engine.Encrypt(root / "c.lock", {src}), kOk);
        JobWarnings warnings = engine.Warnings();
        std::sort(warnings.begin(), warnings.end(),
                  [](const container::JobWarning& a, const container::JobWarning& b) { return a.path < b.path; });
        EXPECT_EQ(warnings, (JobWarnings{{Wide(src / "cut-big"), WarningReason::kShrankWhileRead},
                                         {Wide(src / "cut-small"), WarningReason::kShrankWhileRead},
                                         {Wide(src / "folder-big"), WarningReason::kGoneBeforeRead},
                                         {Wide(src / "folder-small"), WarningReason::kGoneBeforeRead},
                                         {Wide(src / "gone-big"), WarningReason::kGoneBeforeRead},
                                         {Wide(src / "gone-small"), WarningReason::kGoneBeforeRead}}));

        Engine reader(GetParam());
        ASSERT_EQ(reader.Decrypt(root / "c.lock", root / "out"), kOk);
        const fs::path out = root / "out" / "src";
        EXPECT_EQ(ReadBytes(out / "a-kept"), kept);
        Bytes cut = Noise(300 * 1024, 2);
        std::fill(cut.begin() + 1000, cut.end(), 0);
        EXPECT_EQ(ReadBytes(out / "cut-big"), cut);
        Bytes cutSmall = Noise(9, 3);
        std::fill(cutSmall.begin() + 4, cutSmall.end(), 0);
        EXPECT_EQ(ReadBytes(out / "cut-small"), cutSmall);
        EXPECT_EQ(ReadBytes(out / "gone-big"), Bytes(300 * 1024, 0));
        EXPECT_EQ(ReadBytes(out / "folder-small"), Bytes(9, 0));
    }
}

// Names a Windows peer cannot make are stored as they are, and listed once
// after the job so that nobody learns it on the other side; a format no
// Windows program reads stores them without a word.
TEST_P(SourceWarnings, NamesAWindowsPeerCannotHoldAreStoredAndListed)
{
    TempFolder root;
    const fs::path src = root / "src";
    fs::create_directories(src / "aux");
    const char* const odd[] = {"a:b",   "q?",   "star*",  "quote\"", "lt<", "gt>",
                               "pipe|", "dot.", "space ", "NUL.txt", "com1"};
    for (const char* name : odd) WriteBytes(src / name, Noise(5, 1));
    for (const char* name : {"fine.txt", "CONSOLE", "com0", "..x"}) WriteBytes(src / name, Noise(5, 2));

    Engine engine(GetParam());
    ASSERT_EQ(engine.Encrypt(root / "c.lock", {src}), kOk);
    std::vector<std::string> listed;
    for (const container::JobWarning& warning : engine.Warnings()) {
        EXPECT_EQ(warning.reason, WarningReason::kNameWindowsCannotHold);
        listed.push_back(fs::path(platform::Utf8FromUtf16(warning.path)).lexically_relative(src).string());
    }
    std::vector<std::string> expected(std::begin(odd), std::end(odd));
    expected.push_back("aux");
    if (!GetParam().format->windowsPeer) expected.clear();
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);

    ASSERT_EQ(engine.Decrypt(root / "c.lock", root / "out"), kOk);
    EXPECT_EQ(ReadBytes(root / "out" / "src" / "a:b"), Noise(5, 1));
}

// Decryption makes trees deeper than the kernel's path limit one folder at a
// time; encryption reads them back the same way.
TEST_P(SourceWarnings, ATreeDeeperThanThePathLimitIsStored)
{
    TempFolder root;
    fs::create_directories(root / "src");
    const fs::path deepest = MakeDeepFolder(root / "src", std::string(200, 'd'), 2 * platform::kMaxPathBytes);
    ASSERT_FALSE(deepest.empty());
    const fs::path below = deepest.lexically_relative(root / "src");
    const int bottom = OpenFolderBelow(root / "src", below);
    ASSERT_GE(bottom, 0);
    const int file = ::openat(bottom, "deep.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ::close(bottom);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "bottom", 6), 6);
    ::close(file);

    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        Engine engine(GetParam(), container::pipeline::ThreadBudget(threads));
        const fs::path container = root / ("c" + std::to_string(threads) + ".lock");
        ASSERT_EQ(engine.Encrypt(container, {root / "src"}), kOk) << engine.ErrorText().size();
        EXPECT_EQ(engine.Warnings(), JobWarnings{});
        const fs::path out = root / ("out" + std::to_string(threads));
        ASSERT_EQ(engine.Decrypt(container, out), kOk);
        const int restored = OpenFolderBelow(out / "src", below);
        ASSERT_GE(restored, 0);
        const int copy = ::openat(restored, "deep.txt", O_RDONLY | O_CLOEXEC);
        // Modes as they were, beyond the limit too (the Windows formats' owner-only ones are the same here).
        struct stat folder {};
        struct stat copied {};
        EXPECT_EQ(::fstat(restored, &folder), 0);
        ::close(restored);
        ASSERT_GE(copy, 0);
        EXPECT_EQ(::fstat(copy, &copied), 0);
        EXPECT_EQ(folder.st_mode & 07777, 0700u);
        EXPECT_EQ(copied.st_mode & 07777, 0600u);
        char text[16] = {};
        EXPECT_EQ(::read(copy, text, sizeof text), 6);
        ::close(copy);
        EXPECT_STREQ(text, "bottom");
    }
    EmptyFolder(root.Path());
}

}  // namespace
}  // namespace qxv::file_safety
