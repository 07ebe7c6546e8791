// A hundred decryptions over a tree already there, each killed at its own
// point: no hidden name is left, and every file is whole.
#include "tests/support/kill_sweep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/container_files.h"
#include "tests/support/qxvtr_runner.h"
#include "tests/support/temp_folder.h"

namespace qxv::testing {
namespace {

// A fresh 300-file source is encrypted once per format, then decrypted a hundred times into the
// same out folder, each run killed at its own point by SweepDecryptKills.
TEST(KillSweep, AHundredKilledDecryptionsLeaveNothingHidden)
{
    TempFolder root("kill-sweep");
    std::filesystem::create_directories(root / "src");
    // 300 files of 3000 bytes, each filled by Noise seeded with its index i, so no two files share
    // content.
    for (uint32_t i = 0; i < 300; ++i) WriteBytes(root / "src" / ("f" + std::to_string(i)), Noise(3000, i));
    WritePasswordFile(root / "pw", "pw");
    // The current format takes no extra options; the modern one gets lowered key-derivation
    // settings so its encryption stays quick.
    const struct {
        const char* format;
        std::vector<std::string> options;
    } formats[] = {{"current", {}}, {"modern", {"--kdf-memory", "64", "--kdf-passes", "1"}}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.format);
        // --overwrite lets the second format's encryption replace the c.lock left by the first,
        // since both rounds use the same name.
        std::vector<std::string> encrypt{"encrypt",     "-q", "--password-file", "pw", "--format", f.format,
                                         "--overwrite", "-o", "c.lock"};
        encrypt.insert(encrypt.end(), f.options.begin(), f.options.end());
        encrypt.push_back("src");
        ASSERT_EQ(RunQxvtrIn(QXVTR_PATH, root.Path(), encrypt).status, 0);
        // out is cleared before each format's sweep, so what one format's runs left behind is
        // never judged against the next.
        std::filesystem::remove_all(root / "out");
        // The decryptions pass --overwrite all because every run after the first finds out already
        // filled by earlier ones.
        const KillSweepResult sweep = SweepDecryptKills(
            QXVTR_PATH, root.Path(),
            {"decrypt", "-q", "--overwrite", "all", "--password-file", "pw", "-o", "out", "c.lock"}, root / "out", 100);
        // A single changed result fails the test, and sweep.example carries one case for the
        // message.
        EXPECT_EQ(sweep.changed, 0) << sweep.example;
        // How many runs were actually killed mid-job is only printed, never asserted.
        std::cout << f.format << ": " << sweep.killed << " of 100 runs killed mid-job, " << sweep.changed
                  << " left something\n";
    }
}

}  // namespace
}  // namespace qxv::testing
