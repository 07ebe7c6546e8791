// What an encryption job reads: only files and folders, each file exactly as
// listed, and whatever is left out or cut reported after the job.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "tests/file_safety/engines.h"
#include "tests/support/special_files.h"

namespace qxv::file_safety {
namespace {

using container::JobWarnings;
using container::WarningReason;

class SourceWarnings : public ::testing::TestWithParam<EngineKind> {};

INSTANTIATE_TEST_SUITE_P(Engines, SourceWarnings, ::testing::ValuesIn(kEngines), EngineName);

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
// separator: the job refuses such a name, naming the file, before it writes.
TEST_P(SourceWarnings, ANameWithABackslashIsRefusedNamingIt)
{
    TempFolder root;
    fs::create_directories(root / "src");
    WriteBytes(root / "src" / "ok.txt", Noise(10, 1));
    WriteBytes(root / "src" / "a\\b.txt", Noise(10, 2));
    const Bytes old = Noise(500, 3);
    WriteBytes(root / "c.lock", old);
    const auto before = Names(root.Path());

    Engine engine(GetParam());
    EXPECT_EQ(engine.Encrypt(root / "c.lock", {root / "src"}), SystemError(123));
    EXPECT_EQ(engine.ErrorText(), (root / "src" / "a\\b.txt").string());
    EXPECT_EQ(ReadBytes(root / "c.lock"), old);
    EXPECT_EQ(Names(root.Path()), before);
}

}  // namespace
}  // namespace qxv::file_safety
