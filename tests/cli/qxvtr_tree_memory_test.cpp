// Encryption keeps a name per item, not a path: its memory follows the
// number of items, whatever their depth.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/qxvtr_runner.h"
#include "tests/support/temp_folder.h"

namespace qxv::testing {
namespace {

namespace fs = std::filesystem;

// 2,000 files at the bottom of 37 folders of 100-character names: each path
// is near the kernel's limit, 8 KB in UTF-16, so a copy of each file's path
// takes 16 MB and the names alone a few hundred KB. Quick to list, as the
// files are empty. Argon2id takes 64 MiB of the modern format's.
TEST(QxvtrTreeMemory, DeepPathsCostNoMemoryOfTheirOwnInAnyFormat)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow and quarantine outweigh the bounds this test sets";
#endif
    TempFolder root("tree-memory");
    fs::path bottom = root / "tree";
    for (int level = 0; level < 37; ++level) bottom /= std::string(100, static_cast<char>('a' + level % 26));
    fs::create_directories(bottom);
    ASSERT_LT(bottom.native().size(), 3950u);
    for (int i = 0; i < 2000; ++i) std::ofstream(bottom / ("f" + std::to_string(i)));
    WritePasswordFile(root / "pw", "pw");

    struct Format {
        const char* name;
        std::vector<std::string> options;
        long mostKiB;  // the paths kept took 30 MB more in every format
    };
    const Format formats[] = {
        {"legacy", {"--format", "1"}, 20 * 1024},
        {"current", {"--format", "2"}, 20 * 1024},
        {"modern", {"--format", "3", "--kdf-memory", "64", "--kdf-passes", "1"}, 80 * 1024},
    };
    for (const Format& format : formats) {
        SCOPED_TRACE(format.name);
        std::vector<std::string> args{"encrypt", "-q", "--password-file", "pw", "-o", "c.lock"};
        args.insert(args.end(), format.options.begin(), format.options.end());
        args.push_back("tree");
        const QxvtrOutcome encrypt = RunQxvtrIn(QXVTR_PATH, root.Path(), args);
        ASSERT_EQ(encrypt.status, 0) << encrypt.err;
        EXPECT_LT(encrypt.peakKiB, format.mostKiB);
        fs::remove(root / "c.lock");
    }
}

}  // namespace
}  // namespace qxv::testing
