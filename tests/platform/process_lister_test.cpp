#include "platform/process_lister.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.h"

namespace qxv::platform {
namespace {

namespace fs = std::filesystem;

TEST(ProcessLister, FindsThisProcessByItsExecutableNameInAnyCase)
{
    const std::string path = OwnExecutablePath();
    const std::string name = path.substr(path.find_last_of('/') + 1);
    ASSERT_FALSE(name.empty());
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });

    ProcessLister lister;
    EXPECT_EQ(lister.ExecutableFileName(getpid()), name);
    for (const std::string& asked : {name, upper}) {
        const std::vector<int> pids = lister.ProcessesByExecutableName(asked);
        EXPECT_NE(std::find(pids.begin(), pids.end(), getpid()), pids.end()) << asked;
        EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end()));
    }
    const std::vector<int> none = lister.ProcessesByExecutableName(name + "x");
    EXPECT_EQ(std::find(none.begin(), none.end(), getpid()), none.end());
}

// A /proc of our own making: exe links where the process's owner may read
// them, only comm where it may not.
TEST(ProcessLister, ReadsTheExeLinkElseTheCommName)
{
    qxv::testing::TempFolder proc;
    const auto process = [&](const std::string& pid, const std::string& exe, const std::string& comm) {
        fs::create_directories(proc.Path() / pid);
        if (!exe.empty()) fs::create_symlink(exe, proc.Path() / pid / "exe");
        if (!comm.empty()) std::ofstream(proc.Path() / pid / "comm") << comm << "\n";
    };
    process("100", "/opt/QX/QxVaultine2", "QxVaultine2");
    process("101", "/usr/bin/qxvaultine2 (deleted)", "qxvaultine2");  // replaced while running
    process("7", "", "qxvaultine2");                                  // another user's: comm only
    process("102", "/usr/bin/qxvaultine2x", "qxvaultine2x");
    process("103", "/usr/bin/other", "qxvaultine2");  // renamed itself: the exe decides
    process("104", "", "averyverylongna");            // comm cut to 15 bytes
    process("105", "", "averyverylongnb");
    process("self", "/usr/bin/qxvaultine2", "");
    fs::create_directories(proc.Path() / "12x");

    const ProcessLister lister("/nonexistent", proc.String());
    EXPECT_EQ(lister.ProcessesByExecutableName("qxvaultine2"), (std::vector<int>{7, 100, 101}));
    EXPECT_EQ(lister.ProcessesByExecutableName("AVeryVeryLongName"), (std::vector<int>{104}));
    EXPECT_EQ(lister.ExecutableFileName(101), "qxvaultine2");
    EXPECT_EQ(lister.ExecutableFileName(999), "");
    EXPECT_TRUE(ProcessLister("/nonexistent", proc.String() + "/none").ProcessesByExecutableName("x").empty());
}

}  // namespace
}  // namespace qxv::platform
