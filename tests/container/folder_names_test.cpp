#include "container/folder_names.h"

#include <gtest/gtest.h>

#include <string>

namespace qxv::container {
namespace {

std::u16string Name(size_t i)
{
    const std::string name = "file-number-" + std::to_string(i);
    return std::u16string(name.begin(), name.end());
}

// A name kept is always found, through every growth of the table: a "no"
// would let a restore skip the look that finds the file standing there. A
// name never kept is seldom taken for one.
TEST(FolderNames, EveryNameKeptIsFoundAndOthersSeldomAre)
{
    FolderNames names;
    constexpr size_t kNames = 100'000;
    size_t shared = 0;  // names whose bits an earlier one had
    for (size_t i = 0; i < kNames; ++i)
        if (!names.Insert(i % 7, Name(i))) ++shared;
    EXPECT_LT(shared, 10u);
    EXPECT_EQ(names.Size(), kNames - shared);
    size_t taken = 0;
    for (size_t i = 0; i < kNames; ++i) {
        const std::u16string name = Name(i);
        ASSERT_TRUE(names.Contains(i % 7, name)) << i;
        ASSERT_FALSE(names.Insert(i % 7, name)) << i;
        if (names.Contains(i % 7 + 7, name)) ++taken;  // the same name in a folder that has none
    }
    EXPECT_LT(taken, 10u);
    names.Clear();
    EXPECT_FALSE(names.Contains(0, Name(0)));
    EXPECT_TRUE(names.Insert(0, Name(0)));
}

}  // namespace
}  // namespace qxv::container
