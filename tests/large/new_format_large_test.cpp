// The new format at the sizes the done criteria name: slow by nature.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "crypto/key_wrap.h"
#include "engine_v3/library.h"
#include "jobservice/container_inventory.h"
#include "tests/support/container_files.h"
#include "tests/support/qxvtr_runner.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tree_snapshot.h"

namespace qxv::testing {
namespace {

namespace fs = std::filesystem;

// 20,000 small files and a 3 GiB one beside every other kind, through qxvtr.
TEST(NewFormatLarge, TwentyThousandFilesAndThreeGiBComeBackExactly)
{
    TempFolder root("v3-large");
    const fs::path tree = root / "tree";
    MakeTreeOfEveryKind(tree, 20000);
    {
        // Sparse but read and sealed like any file; a marker near the end shows the offset math holds.
        const int fd = ::open((tree / "three GiB").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const off_t size = off_t{3} << 30;
        ASSERT_EQ(::pwrite(fd, "near the end", 12, size - 100), 12);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }
    WritePasswordFile(root / "pw", "correct horse battery staple");
    // Progress lines keep the runner from taking a long job for a hung one.
    const auto run = [&](std::vector<std::string> args) {
        return RunQxvtrIn(QXVTR_PATH, root.Path(), std::move(args));
    };
    ASSERT_EQ(
        run({"encrypt", "--progress=lines", "--format", "3", "--password-file", "pw", "-o", "c.lock", "tree"}).status,
        0);
    EXPECT_EQ(run({"test", "--progress=lines", "--password-file", "pw", "c.lock"}).status, 0);
    ASSERT_EQ(run({"decrypt", "--progress=lines", "--password-file", "pw", "-o", "out", "c.lock"}).status, 0);
    EXPECT_EQ(SnapshotTree(root / "out" / "tree"), SnapshotTree(tree));
}

// The flips below read the container 10,000 times: it lives in memory where
// the machine has a tmpfs, so the page cache's write-back never joins in.
class MemoryFolder {
public:
    MemoryFolder()
    {
        std::error_code ignored;
        const fs::path parent =
            fs::is_directory("/dev/shm", ignored) ? fs::path("/dev/shm") : fs::temp_directory_path();
        path_ = parent / ("qxv-v3-flips-" + std::to_string(::getpid()));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~MemoryFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    fs::path operator/(const fs::path& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Testing finds a changed byte anywhere in a 100 MiB container: 10,000
// positions spread over it, the header, index and trailer among them. Each
// flip is made in place and taken back after one test, the way qxvtr test
// runs it (TakeInventory at test depth, the job's threads, stopping at the
// first chunk that does not open): so each test reads up to its flip, half
// the container on average.
TEST(NewFormatLarge, TestingFindsChangedBytesAcrossAHundredMiB)
{
    MemoryFolder root;
    fs::create_directories(root / "d");
    WriteBytes(root / "d" / "big", Noise(100 << 20, 7));
    WriteBytes(root / "d" / "small", Noise(1000, 8));
    const fs::path container = root / "c.lock";
    // Sealed under the machine key alone, so each test costs no Argon2id.
    std::u16string key;
    for (uint8_t b : crypto::MachineUserKey()) {
        key += u"0123456789abcdef"[b >> 4];
        key += u"0123456789abcdef"[b & 15];
    }
    engine_v3::JobService service(engine_v3::kIdentity, std::make_unique<engine_v3::Engine>());
    service.Execute(0, u"a -u" + key + u" \"" + container.u16string() + u"\" \"" + (root / "d").u16string() + u"\"");
    ASSERT_EQ(service.LastResult(), kOk);
    fs::remove_all(root / "d");
    const auto tested = [&] {
        jobservice::ContainerInventory inventory;
        return engine_v3::Library::TakeInventory(service, container.u16string(), u"",
                                                 container::ReadingKeys{.machineKey = true, .userKeys = {}},
                                                 jobservice::InventoryDepth::kTest, inventory);
    };
    ASSERT_EQ(tested(), 1);
    const uint64_t length = fs::file_size(container);
    std::mt19937_64 random(20261213);
    std::vector<uint64_t> positions = {0, 8, 40, length - 1, length - 64, length - 200};
    while (positions.size() < 10000) positions.push_back(random() % length);
    const int fd = ::open(container.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    size_t unnoticed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const uint64_t at : positions) {
        uint8_t byte = 0;
        ASSERT_EQ(::pread(fd, &byte, 1, static_cast<off_t>(at)), 1);
        const uint8_t flipped = byte ^ 0x10;
        ASSERT_EQ(::pwrite(fd, &flipped, 1, static_cast<off_t>(at)), 1);
        if (tested() != 0) {
            ++unnoticed;
            ADD_FAILURE() << "byte " << at << " of " << length;
        }
        ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(at)), 1);
    }
    ::close(fd);
    EXPECT_EQ(unnoticed, 0u);
    // Every flip was taken back: the container tests sound again.
    EXPECT_EQ(tested(), 1);
    std::printf("%zu flips tested in %.0f s\n", positions.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace
}  // namespace qxv::testing
