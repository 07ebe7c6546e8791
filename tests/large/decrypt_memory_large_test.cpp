// What decrypting a wide tree holds, through qxvtr: a hundred thousand files
// made on the disk in each format take their time.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/qxvtr_runner.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wide_containers.h"

namespace qxv::testing {
namespace {

namespace fs = std::filesystem;

// A restore holds its reader's compact directory and a few bytes a file made
// (a hash of its name, for the looks it may skip), never a decoded entry or
// a name each: beyond a one-file container's peak, a few hundred bytes a
// file (the entries kept decoded, and every name twice, took 500 and more).
TEST(DecryptMemoryLarge, DecryptingAWideTreeHoldsLittleAFileInAnyFormat)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow and quarantine outweigh the bounds this test sets";
#endif
    TempFolder root("decrypt-memory");
    WritePasswordFile(root / "pw", "pw");
    constexpr size_t kFiles = 100'000;
    for (const WideContainerFormat& format : WideContainerFormats()) {
        SCOPED_TRACE(format.name);
        const auto decrypt = [&](size_t files) {
            fs::remove_all(root / "out");
            fs::create_directory(root / "out");
            EXPECT_TRUE(WrittenApart([&] { format.write(root / "c.lock", files); }));
            std::vector<std::string> args{"decrypt", "-q"};
            args.insert(args.end(), format.key.begin(), format.key.end());
            args.insert(args.end(), {"-o", "out", "c.lock"});
            return RunQxvtrIn(QXVTR_PATH, root.Path(), args);
        };
        const QxvtrOutcome small = decrypt(1);
        ASSERT_EQ(small.status, 0) << small.err;
        const QxvtrOutcome large = decrypt(kFiles);
        ASSERT_EQ(large.status, 0) << large.err;
        EXPECT_TRUE(fs::is_regular_file(root / "out" / "d" / ("file-number-" + std::to_string(kFiles))));
        EXPECT_LT((large.peakKiB - small.peakKiB) * 1024 / static_cast<long>(kFiles), 250);
        fs::remove_all(root / "out");
    }
}

}  // namespace
}  // namespace qxv::testing
