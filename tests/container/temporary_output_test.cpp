#include "container/temporary_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "container/engine_failures.h"
#include "platform/fault_injection.h"
#include "platform/folder_handle.h"
#include "platform/text_encoding.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged.h"

namespace qxv::container {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

std::u16string Wide(const fs::path& path) { return *platform::Utf16FromUtf8(path.string()); }

std::string Text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Both ways of making the file: unnamed, and the hidden name of file systems without that.
class TemporaryOutputTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { platform::UseUnnamedFiles(GetParam()); }
    void TearDown() override { platform::UseUnnamedFiles(true); }
    TempFolder root_;
};

std::string FilesName(const ::testing::TestParamInfo<bool>& unnamed)
{
    return unnamed.param ? "Unnamed" : "HiddenName";
}

INSTANTIATE_TEST_SUITE_P(Files, TemporaryOutputTest, ::testing::Values(true, false), FilesName);

// The target shows nothing of the new container until Commit; an abandoned
// one leaves the old target as it was and nothing beside it.
TEST_P(TemporaryOutputTest, TheTargetChangesOnlyOnCommit)
{
    // The longest name a folder holds: the temporary name must not depend on it.
    const std::string longName(255, 'n');
    for (const std::string& name : {std::string("out.lock"), longName}) {
        for (const bool existing : {true, false}) {
            SCOPED_TRACE(name.size());
            SCOPED_TRACE(existing);
            const fs::path target = root_ / name;
            fs::remove(target);
            if (existing) WriteText(target, "old");
            const std::vector<std::string> before = Names(root_.Path());
            {
                TemporaryOutput output(Wide(target));
                output.Create().Write("new", 3);
                // Unnamed: nothing at all appears; otherwise one short hidden name.
                const std::vector<std::string> during = Names(root_.Path());
                if (GetParam()) {
                    EXPECT_EQ(during, before);
                } else {
                    ASSERT_EQ(during.size(), before.size() + 1);
                    for (const std::string& seen : during)
                        EXPECT_TRUE(seen == name || (seen.starts_with(".") && seen.size() <= 16)) << seen;
                }
            }  // abandoned: a failed job
            EXPECT_EQ(Names(root_.Path()), before);
            EXPECT_EQ(fs::exists(target) ? Text(target) : "", existing ? "old" : "");

            {
                TemporaryOutput output(Wide(target));
                output.Create().Write("new", 3);
                output.Commit();
            }
            EXPECT_EQ(Text(target), "new");
            EXPECT_EQ(Names(root_.Path()), std::vector<std::string>{name});
            fs::remove(target);
        }
    }
}

// What could not be replaced at the end is refused before anything is
// written, naming the target, and nothing is left behind.
TEST_P(TemporaryOutputTest, ATargetThatCannotBeReplacedFailsAtCreate)
{
    WriteText(root_ / "file", "a file");
    fs::create_directory(root_ / "folder");
    WriteText(root_ / "read-only.lock", "old");
    fs::permissions(root_ / "read-only.lock", fs::perms::owner_read | fs::perms::group_read);
    struct Case {
        fs::path target;
        int32_t error;
    };
    const Case cases[] = {
        {root_ / "missing" / "out.lock", 3},
        {root_ / "file" / "out.lock", 3},  // a file where a folder goes
        {root_ / "folder", 5},
        {root_ / "read-only.lock", 5},
    };
    const std::vector<std::string> before = Names(root_.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.string());
        TemporaryOutput output(Wide(c.target));
        try {
            output.Create();
            ADD_FAILURE() << "created";
        } catch (const MFCEx::CFileExceptionW& error) {
            EXPECT_EQ(error.m_lOsError, c.error);
            EXPECT_EQ(error.m_strFileName, Wide(c.target));
        }
        EXPECT_EQ(Names(root_.Path()), before);
    }
    EXPECT_EQ(Text(root_ / "read-only.lock"), "old");
}

// A folder the user may not write to is refused at once, root or not.
TEST_P(TemporaryOutputTest, AFolderClosedToNewFilesFailsAtCreate)
{
    fs::create_directory(root_ / "closed");
    WriteText(root_ / "closed" / "out.lock", "old");
    fs::permissions(root_ / "closed", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(root_.Path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    const std::u16string target = Wide(root_ / "closed" / "out.lock");
    EXPECT_TRUE(testing::RunUnprivileged([&] {
        TemporaryOutput output(target);
        try {
            output.Create();
        } catch (const MFCEx::CFileExceptionW& error) {
            return error.m_lOsError == 5 && error.m_strFileName == target;
        }
        return false;
    }));
    EXPECT_EQ(Names(root_ / "closed"), std::vector<std::string>{"out.lock"});
}

// Replacing a container opens it to no one new: its mode, and its owner and
// group where the kernel lets us, carry over; a new one gets the usual mode.
TEST_P(TemporaryOutputTest, TheReplacedTargetKeepsItsModeAndOwner)
{
    const auto replace = [](const fs::path& target) {
        TemporaryOutput output(Wide(target));
        output.Create().Write("new", 3);
        output.Commit();
    };
    const auto status = [](const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0);
        return st;
    };

    const mode_t mask = ::umask(0);
    ::umask(mask);
    replace(root_ / "new.lock");
    EXPECT_EQ(status(root_ / "new.lock").st_mode & 07777, 0666 & ~mask);

    for (const mode_t mode : {0600u, 0640u, 0664u, 0200u}) {
        SCOPED_TRACE(mode);
        WriteText(root_ / "old.lock", "old");
        ASSERT_EQ(::chmod((root_ / "old.lock").c_str(), mode), 0);
        replace(root_ / "old.lock");
        EXPECT_EQ(status(root_ / "old.lock").st_mode & 07777, mode);
        EXPECT_EQ(Text(root_ / "old.lock"), "new");
    }

    if (::geteuid() == 0) {
        WriteText(root_ / "theirs.lock", "old");
        ASSERT_EQ(::chown((root_ / "theirs.lock").c_str(), testing::kUnprivilegedId, testing::kUnprivilegedId), 0);
        replace(root_ / "theirs.lock");
        EXPECT_EQ(status(root_ / "theirs.lock").st_uid, testing::kUnprivilegedId);
        EXPECT_EQ(status(root_ / "theirs.lock").st_gid, testing::kUnprivilegedId);
    }

    // Without the right to give the file away, the job still succeeds with the mode kept.
    if (::geteuid() != 0) return;
    fs::create_directory(root_ / "shared");
    ASSERT_EQ(::chown((root_ / "shared").c_str(), testing::kUnprivilegedId, testing::kUnprivilegedId), 0);
    fs::permissions(root_.Path(), fs::perms::others_exec, fs::perm_options::add);
    const fs::path foreign = root_ / "shared" / "c.lock";
    WriteText(foreign, "old");
    ASSERT_EQ(::chown(foreign.c_str(), testing::kUnprivilegedId, 0), 0);  // a group the user is not in
    ASSERT_EQ(::chmod(foreign.c_str(), 0640), 0);
    EXPECT_TRUE(testing::RunUnprivileged([&] {
        replace(foreign);
        return Text(foreign) == "new";
    }));
    EXPECT_EQ(status(foreign).st_mode & 07777, 0640u);
    EXPECT_EQ(status(foreign).st_uid, testing::kUnprivilegedId);
}

// Failures after Create name the target too, never a temporary file, and
// leave the old target whole.
TEST_P(TemporaryOutputTest, LaterFailuresNameTheTarget)
{
    using platform::FileOperation;
    const fs::path target = root_ / "out.lock";
    struct Case {
        const char* name;
        platform::InjectedFault fault;
        int32_t error;
    };
    const Case cases[] = {
        {"disk full", platform::DiskFullAtWrite(1), 112}, {"flush", {FileOperation::Flush, 1, EIO}, 1117},
        {"close", {FileOperation::Close, 1, EIO}, 1117},  {"rename", {FileOperation::Rename, 1, EIO}, 1117},
        {"link", {FileOperation::Link, 1, ENOSPC}, 112},
    };
    for (const bool existing : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(existing);
            fs::remove(target);
            if (existing) WriteText(target, "old");
            const std::vector<std::string> before = Names(root_.Path());
            std::optional<MFCEx::CFileExceptionW> failure;
            {
                platform::FaultInjection faults({c.fault});
                TemporaryOutput output(Wide(target));
                try {
                    MFCEx::CFileW& file = output.Create();
                    file.Write("new", 3);
                    output.Commit();
                } catch (const MFCEx::CFileExceptionW& error) {
                    failure = error;
                }
                // A rename happens only over an existing target on the unnamed path.
                if (!faults.Fired()) continue;
            }
            ASSERT_TRUE(failure.has_value());
            EXPECT_EQ(failure->m_lOsError, c.error);
            EXPECT_EQ(failure->m_strFileName, Wide(target));
            EXPECT_EQ(Names(root_.Path()), before);
            EXPECT_EQ(fs::exists(target) ? Text(target) : "", existing ? "old" : "");
        }
    }
}

}  // namespace
}  // namespace qxv::container
