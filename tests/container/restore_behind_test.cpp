#include "container/restore_behind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "container/engine_failures.h"
#include "container/output_tree.h"
#include "tests/support/temp_folder.h"

namespace qxv::container {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// One thread restores every file in place, more restore small ones behind:
// the tree comes out the same.
class RestoreBehindTest : public ::testing::TestWithParam<unsigned> {
protected:
    std::u16string Root() const { return root_.Path().u16string(); }
    std::u16string PathOf(const std::u16string& name) const { return Root() + u"/" + name; }

    static Bytes Content(size_t i) { return Bytes(1 + i * 97 % 5000, static_cast<uint8_t>(i)); }
    static std::u16string Name(size_t i) { return u"f" + fs::path(std::to_string(i)).u16string(); }
    static Bytes Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    // Restores file i of the tree at name, its bytes given in two pieces.
    void Restore(OutputTree& tree, size_t i, const std::u16string& name, const platform::FolderEntry& existing = {})
    {
        const Bytes bytes = Content(i);
        FileAttributeRecord record;
        record.lastWriteTime = {13'000'000'000 + static_cast<int64_t>(i), 0};
        tree.RestoreFile(OutputTree::kRoot, existing, name, PathOf(name), bytes.size(), record, std::nullopt,
                         [&](ByteSink& sink) {
                             sink.Write(std::span(bytes).first(bytes.size() / 2));
                             sink.Write(std::span(bytes).subspan(bytes.size() / 2));
                         });
    }

    qxv::testing::TempFolder root_{"behind"};
    pipeline::Workers workers_{pipeline::ThreadBudget(GetParam())};
    WriteBehind writes_{workers_};
    RestoreBehind files_{workers_};
};

INSTANTIATE_TEST_SUITE_P(Threads, RestoreBehindTest, ::testing::Values(1u, 8u),
                         [](const auto& param) { return "Threads" + std::to_string(param.param); });

// Every file whole, with its time, once the steps return; a name met again
// sees the file handed on before it, as a question about it would.
TEST_P(RestoreBehindTest, FilesAreWholeAndInPlaceWhenTheStepsReturn)
{
    EXPECT_EQ(files_.Takes(1000), GetParam() > 1);
    constexpr size_t kFiles = 500;
    platform::FolderEntry again;
    // The last file is slow to be named: the steps must wait for it.
    platform::SetRaceHook([](platform::RaceStep step, const std::u16string& name) {
        if (step == platform::RaceStep::FileWritten && name == Name(kFiles - 1))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    files_.RestoringFiles([&] {
        OutputTree tree(Root(), std::nullopt, Root(), {&writes_, &files_});
        for (size_t i = 0; i < kFiles; ++i) {
            Restore(tree, i, Name(i), tree.LookUp(OutputTree::kRoot, Name(i), {}));
            if (i == 9) again = tree.LookUp(OutputTree::kRoot, Name(i), {});
        }
    });
    platform::SetRaceHook(nullptr);
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(root_.Path()), {})), kFiles);
    EXPECT_EQ(again.kind, platform::EntryKind::File);
    EXPECT_EQ(again.data.size, Content(9).size());
    for (size_t i = 0; i < kFiles; ++i) {
        const fs::path path = root_ / Name(i);
        ASSERT_EQ(Read(path), Content(i)) << i;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1355526400 + static_cast<time_t>(i)) << i;
    }
}

// Files 10 and 20 cannot be named, then the job fails itself: the failure
// reported is file 10's, the files before it are whole, and nothing but
// whole files is left.
TEST_P(RestoreBehindTest, TheFirstFailedFileInOrderIsTheFailureReported)
{
    std::u16string reported;
    try {
        files_.RestoringFiles([&] {
            OutputTree tree(Root(), std::nullopt, Root(), {&writes_, &files_});
            for (size_t i = 0; i < 30; ++i) {
                if (i == 10 || i == 20) Restore(tree, i, u"no/" + Name(i));
                else Restore(tree, i, Name(i));
            }
            throw std::runtime_error("the job's own later failure");
        });
    } catch (const MFCEx::CFileExceptionW& failure) {
        reported = failure.m_strFileName;
    } catch (const std::exception& failure) {
        reported = u"other: " + fs::path(failure.what()).u16string();
    }
    EXPECT_EQ(reported, PathOf(u"no/" + Name(10)));
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(Read(root_ / Name(i)), Content(i)) << i;
    for (const auto& entry : fs::directory_iterator(root_.Path())) {
        const size_t i = std::stoul(entry.path().filename().string().substr(1));
        EXPECT_EQ(Read(entry.path()), Content(i)) << i;
    }
}

// A job that fails with every file fine reports its own failure, after the
// files handed on are in place.
TEST_P(RestoreBehindTest, TheJobsOwnFailureComesAfterItsFilesAreInPlace)
{
    EXPECT_THROW(files_.RestoringFiles([&] {
        OutputTree tree(Root(), std::nullopt, Root(), {&writes_, &files_});
        for (size_t i = 0; i < 50; ++i) Restore(tree, i, Name(i));
        throw std::runtime_error("cancelled");
    }),
                 std::runtime_error);
    for (size_t i = 0; i < 50; ++i) EXPECT_EQ(Read(root_ / Name(i)), Content(i)) << i;
}

}  // namespace
}  // namespace qxv::container
