#include "container/source_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "container/engine_failures.h"
#include "platform/text_encoding.h"
#include "tests/support/deep_tree.h"
#include "tests/support/special_files.h"
#include "tests/support/unprivileged.h"

namespace qxv::container {
namespace {

namespace fs = std::filesystem;

std::u16string Wide(const fs::path& path) { return *platform::Utf16FromUtf8(path.string()); }

// Bytes the allocator has handed out and not had back (0 where it cannot say,
// as under AddressSanitizer).
size_t HeapInUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

class SourceTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = fs::temp_directory_path() / ("qxv-tree-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    void File(const fs::path& relative, const std::string& text)
    {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative, std::ios::binary) << text;
    }
    static std::vector<std::string> Describe(const SourceTree& tree)
    {
        std::vector<std::string> lines;
        for (const auto& item : tree.Items())
            lines.push_back(std::to_string(item.id) + "<" + std::to_string(item.parentId) + " " +
                            platform::Utf8FromUtf16(tree.NameOf(item)) + (item.isFolder ? "/" : "") + " " +
                            std::to_string(item.Size()));
        return lines;
    }
    fs::path root_;
    pipeline::Workers workers_{pipeline::ThreadBudget{}};
};

TEST_F(SourceTreeTest, FoldersComeBeforeTheirContentsInNameOrder)
{
    File("docs/b.txt", "bb");
    File("docs/a.txt", "a");
    File("docs/sub/c.txt", "ccc");
    fs::create_directories(root_ / "docs/empty");
    File("top.txt", "12345");
    SourceTree tree;
    tree.AddInput(Wide(root_ / "docs/"), workers_);  // one trailing separator is dropped
    tree.AddInput(Wide(root_ / "top.txt"), workers_);
    EXPECT_EQ(Describe(tree), (std::vector<std::string>{"1<0 docs/ 0", "2<1 a.txt 1", "3<1 b.txt 2", "4<1 empty/ 0",
                                                        "5<1 sub/ 0", "6<5 c.txt 3", "7<0 top.txt 5"}));
    EXPECT_EQ(tree.TotalFileBytes(), 11u);
    EXPECT_EQ(tree.PathOf(tree.Items()[0]), Wide(root_ / "docs"));
}

// Items are packed, and names kept as the kernel's bytes: each still gives
// back exactly what the file system said of it, its name in any bytes (not
// only UTF-8), its size past 4 GiB, its times to the nanosecond, after 2185
// too; an input named with stray surrogates (a caller's own UTF-16) keeps them.
TEST_F(SourceTreeTest, ItemsKeepNamesSizesAndTimesExactly)
{
    const std::set<std::string> names = {"plain.txt", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                                         "\xF0\x9F\x98\x80 beyond the BMP", "raw \xFF\xFE 932", std::string(255, 'n')};
    for (const std::string& name : names) File(fs::path("data") / name, "x");
    fs::resize_file(root_ / "data/plain.txt", uint64_t{5} << 30);                   // sparse
    const timespec times[2] = {{13569465600, 123456789}, {4102444800, 999999999}};  // in 2400 and 2100
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "data" / "raw \xFF\xFE 932").c_str(), times, 0), 0);
    File("\xC3\xA9.txt", "e");

    SourceTree tree;
    tree.AddInput(Wide(root_ / "data"), workers_);
    const std::u16string stray = Wide(root_) + u"/\xDCC3\xDCA9.txt";  // an accented e's two bytes, one by one
    tree.AddInput(stray, workers_);

    ASSERT_EQ(tree.Items().size(), names.size() + 2);
    std::set<std::string> kept;
    for (size_t i = 1; i <= names.size(); ++i) {
        const SourceItem& item = tree.Items()[i];
        const std::string name = platform::FileNameBytesFromUtf16(tree.NameOf(item)).value_or("?");
        kept.insert(name);
        EXPECT_EQ(item.Size(), name == "plain.txt" ? uint64_t{5} << 30 : 1u);
        platform::FileAttributeData now;
        ASSERT_TRUE(platform::GetFileAttributesEx(tree.PathOf(item), now));
        const platform::FileAttributeData data = tree.DataOf(item);
        EXPECT_EQ(data.attributes, now.attributes);
        EXPECT_EQ(data.size, now.size);
        EXPECT_EQ(data.creationTime, now.creationTime);
        EXPECT_EQ(data.lastAccessTime, now.lastAccessTime);
        EXPECT_EQ(data.lastWriteTime, now.lastWriteTime);
    }
    EXPECT_EQ(kept, names);
    EXPECT_EQ(tree.NameOf(tree.Items().back()), u"\xDCC3\xDCA9.txt");
    EXPECT_EQ(tree.PathOf(tree.Items().back()), stray);
}

TEST_F(SourceTreeTest, LinksAreFollowedUnderTheirOwnNameAndCyclesSkipped)
{
    File("data/real.txt", "real");
    fs::create_symlink(root_ / "data/real.txt", root_ / "data/alias.txt");
    fs::create_symlink(root_ / "data", root_ / "data/loop");  // back to a folder being stored
    File("other/x.txt", "x");
    fs::create_directory_symlink(root_ / "other", root_ / "data/elsewhere");
    SourceTree tree;
    tree.AddInput(Wide(root_ / "data"), workers_);
    EXPECT_EQ(Describe(tree), (std::vector<std::string>{"1<0 data/ 0", "2<1 alias.txt 4", "3<1 elsewhere/ 0",
                                                        "4<3 x.txt 1", "5<1 real.txt 4"}));
    EXPECT_EQ(tree.Warnings(), (JobWarnings{{Wide(root_ / "data/loop"), WarningReason::kLinkToAncestor}}));
}

// A FIFO, a socket or a device is never opened (a FIFO without a writer would
// block the job for good) nor stored, given directly or found in a folder,
// reached through a link or not; each is reported once.
TEST_F(SourceTreeTest, OnlyFilesAndFoldersAreStoredTheRestIsReported)
{
    File("data/a.txt", "a");
    ASSERT_EQ(::mkfifo((root_ / "data/fifo").c_str(), 0600), 0);
    ASSERT_TRUE(testing::MakeSocketFile(root_ / "data/sock"));
    const bool device = ::mknod((root_ / "data/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    fs::create_symlink(root_ / "data/fifo", root_ / "data/to-fifo");
    ASSERT_EQ(::mkfifo((root_ / "top-fifo").c_str(), 0600), 0);

    SourceTree tree;
    tree.AddInput(Wide(root_ / "data"), workers_);
    tree.AddInput(Wide(root_ / "top-fifo"), workers_);
    EXPECT_EQ(Describe(tree), (std::vector<std::string>{"1<0 data/ 0", "2<1 a.txt 1"}));
    JobWarnings expected{{Wide(root_ / "data/fifo"), WarningReason::kNotARegularFile}};
    if (device) expected.push_back({Wide(root_ / "data/null"), WarningReason::kNotARegularFile});
    expected.push_back({Wide(root_ / "data/sock"), WarningReason::kNotARegularFile});
    expected.push_back({Wide(root_ / "data/to-fifo"), WarningReason::kNotARegularFile});
    expected.push_back({Wide(root_ / "top-fifo"), WarningReason::kNotARegularFile});
    EXPECT_EQ(tree.Warnings(), expected);
}

// A format whose readers take a backslash in a name for a separator: such a
// name is left out with a warning, wherever it stands.
TEST_F(SourceTreeTest, ANameWithABackslashIsLeftOutWithAWarning)
{
    struct Case {
        fs::path file;   // made below the root
        fs::path input;  // given to the tree
        fs::path named;  // the path the warning names
        std::vector<std::string> stored;
    };
    const Case cases[] = {
        {"one\\two.txt", "one\\two.txt", "one\\two.txt", {}},
        {"data/a\\b.txt", "data", "data/a\\b.txt", {"1<0 data/ 0", "2<1 ok.txt 2"}},
        {"data/sub\\dir/x.txt", "data", "data/sub\\dir", {"1<0 data/ 0", "2<1 ok.txt 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        fs::remove_all(root_);
        File("data/ok.txt", "ok");
        File(c.file, "x");
        SourceTree tree({}, {[](std::u16string_view name) { return name.find(u'\\') != name.npos; }});
        tree.AddInput(Wide(root_ / c.input), workers_);
        EXPECT_EQ(Describe(tree), c.stored);
        EXPECT_EQ(tree.Warnings(), (JobWarnings{{Wide(root_ / c.named), WarningReason::kBackslashInName}}));
    }
}

TEST_F(SourceTreeTest, DanglingLinksAndMissingInputsFailWithTheirPath)
{
    File("data/ok.txt", "ok");
    fs::create_symlink(root_ / "nowhere", root_ / "data/broken");
    for (const fs::path& input : {root_ / "data", root_ / "missing"}) {
        SourceTree tree;
        try {
            tree.AddInput(Wide(input), workers_);
            ADD_FAILURE() << input;
        } catch (const MFCEx::CFileExceptionW& error) {
            EXPECT_EQ(error.m_lOsError, 2);
            EXPECT_EQ(error.m_strFileName, Wide(input == root_ / "data" ? root_ / "data/broken" : input));
        }
    }
}

// Folders are listed ahead of the walk on another thread: the items, and the
// first failure in walk order, must be those of listing each folder in turn.
TEST_F(SourceTreeTest, FoldersListedAheadGiveTheSameItemsAndTheFirstFailureInOrder)
{
    for (int i = 0; i < 12; ++i) {
        const std::string folder = "data/f" + std::to_string(10 + i);  // named in walk order
        File(folder + "/x.txt", std::string(static_cast<size_t>(i), 'x'));
        File(folder + "/deeper/y.txt", "y");
    }
    std::vector<std::vector<std::string>> described;
    for (unsigned threads : {1u, 8u}) {
        pipeline::Workers workers{pipeline::ThreadBudget(threads)};
        SourceTree tree;
        tree.AddInput(Wide(root_ / "data"), workers);
        described.push_back(Describe(tree));
    }
    EXPECT_EQ(described[0].size(), 1u + 12 * 4);
    EXPECT_EQ(described[1], described[0]);

    // Folders that cannot be listed, whichever thread lists them: the first
    // one the walk reaches is named, with the error its listing met.
    fs::permissions(root_ / "data/f21", fs::perms::none);
    for (int k = 11; k < 21; ++k) {
        const fs::path unreadable = root_ / ("data/f" + std::to_string(k));
        SCOPED_TRACE(unreadable.string());
        fs::permissions(unreadable, fs::perms::none);
        EXPECT_TRUE(qxv::testing::RunUnprivileged([&] {
            pipeline::Workers workers{pipeline::ThreadBudget(8)};
            try {
                SourceTree().AddInput(Wide(root_ / "data"), workers);
            } catch (const MFCEx::CFileExceptionW& error) {
                return error.m_lOsError == 5 && error.m_strFileName == Wide(unreadable);
            }
            return false;
        }));
        fs::permissions(unreadable, fs::perms(0755));
    }
    fs::permissions(root_ / "data/f21", fs::perms(0755));
}

TEST_F(SourceTreeTest, ExcludedFilesAreNeverStored)
{
    File("data/a.txt", "a");
    File("data/out.lock", "old container");
    platform::FileIdentity container;
    ASSERT_TRUE(platform::GetFileIdentity(Wide(root_ / "data/out.lock"), container));
    SourceTree tree({container});
    tree.AddInput(Wide(root_ / "data"), workers_);
    EXPECT_EQ(Describe(tree), (std::vector<std::string>{"1<0 data/ 0", "2<1 a.txt 1"}));
}

// The walk keeps its place in a list of its own, not on the stack: a tree
// may be deeper than any stack, here a chain of folders walked on a thread
// with a stack of 256 KiB. Nor does it keep a path per item: the chain's
// paths together are millions of characters, its names a few thousand.
TEST_F(SourceTreeTest, AChainOfFoldersIsWalkedWithoutRecursion)
{
    fs::create_directories(root_ / "top");
    const fs::path deepest = testing::MakeDeepFolder(root_ / "top", "n", 3500);
    ASSERT_FALSE(deepest.empty());
    const size_t kDepth =
        static_cast<size_t>(std::distance(deepest.begin(), deepest.end()) - std::distance(root_.begin(), root_.end()));
    ASSERT_GT(kDepth, 1500u);
    std::ofstream(deepest / "end.txt") << "bottom";

    struct Walk {
        std::u16string input;
        SourceTree tree;
        bool failed = false;
    } walk;
    walk.input = Wide(root_ / "top");
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    const size_t heapBefore = HeapInUse();
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      auto& w = *static_cast<Walk*>(argument);
                      try {
                          pipeline::Workers none(pipeline::ThreadBudget(1));
                          w.tree.AddInput(w.input, none);
                      } catch (...) {
                          w.failed = true;
                      }
                      return nullptr;
                  },
                  &walk),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    const size_t heapAfter = HeapInUse();
    ASSERT_FALSE(walk.failed);
    // Paths kept whole would take kDepth * kDepth * 2 characters.
    EXPECT_LT(heapAfter - std::min(heapAfter, heapBefore), kDepth * 512);
    ASSERT_EQ(walk.tree.Items().size(), kDepth + 1);
    for (size_t i = 1; i < kDepth; ++i) EXPECT_EQ(walk.tree.Items()[i].parentId, i);
    EXPECT_EQ(walk.tree.NameOf(walk.tree.Items().back()), u"end.txt");
    EXPECT_EQ(walk.tree.Items().back().parentId, kDepth);

    // Every path, built in order from its folder's; one asked for alone, from the top.
    std::u16string expected = walk.input;
    SourcePaths paths(walk.tree);
    for (const SourceItem& item : walk.tree.Items()) {
        if (item.id > 1) expected += item.isFolder ? u"/n" : u"/end.txt";
        ASSERT_EQ(paths.PathOf(item), expected);
    }
    EXPECT_EQ(walk.tree.PathOf(walk.tree.Items().back()), expected);
    EXPECT_EQ(SourcePaths(walk.tree).PathOf(walk.tree.Items()[kDepth / 2]),
              walk.tree.PathOf(walk.tree.Items()[kDepth / 2]));
}

}  // namespace
}  // namespace qxv::container
