// The new format carries every kind of entry the others carry, and more of
// it: a tree written and read back by qxvtr comes back exactly, permission
// bits and nanoseconds included.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/container_files.h"
#include "tests/support/qxvtr_runner.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tree_snapshot.h"

namespace qxv::testing {
namespace {

namespace fs = std::filesystem;

// The many-small-files case at full size (20,000) runs with the large tests.
constexpr size_t kSmallFiles = 200;

TEST(QxvtrEveryEntry, ATreeOfEveryKindComesBackExactlyInTheNewFormat)
{
    TempFolder root("every-entry");
    const fs::path tree = root / "tree";
    MakeTreeOfEveryKind(tree, kSmallFiles);

    WritePasswordFile(root / "pw", "correct horse battery staple");
    const auto run = [&](std::vector<std::string> args) {
        return RunQxvtrIn(QXVTR_PATH, root.Path(), std::move(args));
    };
    const QxvtrOutcome encrypt = run({"encrypt", "-q", "--format", "modern", "--kdf-memory", "64", "--kdf-passes", "1",
                                      "--password-file", "pw", "-o", "c.lock", "tree"});
    ASSERT_EQ(encrypt.status, 0) << encrypt.err;
    const QxvtrOutcome test = run({"test", "-q", "--password-file", "pw", "c.lock"});
    EXPECT_EQ(test.status, 0) << test.err;
    const QxvtrOutcome decrypt = run({"decrypt", "-q", "--password-file", "pw", "-o", "out", "c.lock"});
    ASSERT_EQ(decrypt.status, 0) << decrypt.err;

    const auto source = SnapshotTree(tree);
    ASSERT_EQ(source.size(), kSmallFiles + kKindsOfEntry);
    EXPECT_EQ(SnapshotTree(root / "out" / "tree"), source);
}

}  // namespace
}  // namespace qxv::testing
