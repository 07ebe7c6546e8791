// A chain of folders far deeper than any path the kernel takes, through every
// format at one and two job threads: encrypted, tested, listed and decrypted,
// and what comes back is the chain, folder for folder. Minutes, not seconds.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/qxvtr_runner.h"
#include "tests/support/temp_folder.h"

namespace qxv::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kDepth = 16000;
constexpr char kBottom[] = "bottom\n";

// Folders alternate between two modes, so a mode lost anywhere on the way shows.
mode_t ModeAt(int level) { return level % 2 == 0 ? 0700u : 0750u; }

// top/chain/n/n/... with end.txt in the deepest, made through descriptors.
bool MakeChain(const fs::path& top)
{
    int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level <= kDepth && folder >= 0; ++level) {
        const char* name = level == 0 ? "chain" : "n";
        const int next = ::mkdirat(folder, name, ModeAt(level)) == 0
                             ? ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        ::close(folder);
        folder = next;
    }
    if (folder < 0) return false;
    const int file = ::openat(folder, "end.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    ::close(folder);
    if (file < 0) return false;
    const bool written = ::write(file, kBottom, sizeof kBottom - 1) == static_cast<ssize_t>(sizeof kBottom - 1);
    return ::close(file) == 0 && written;
}

std::vector<std::string> Names(int folder)
{
    std::vector<std::string> names;
    DIR* listing = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing == nullptr) return names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    return names;
}

// What is wrong with the chain below top, "" when nothing; each folder's mode
// is checked where the format keeps modes.
std::string ChainProblem(const fs::path& top, bool modesKept)
{
    int folder = ::open((top / "chain").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::string problem;
    for (int level = 0; problem.empty(); ++level) {
        struct stat status {};
        if (folder < 0 || ::fstat(folder, &status) != 0) {
            problem = "no folder at level " + std::to_string(level);
            break;
        }
        if (modesKept && (status.st_mode & 07777) != ModeAt(level)) {
            problem = "mode " + std::to_string(status.st_mode & 07777) + " at level " + std::to_string(level);
            break;
        }
        const std::vector<std::string> names = Names(folder);
        if (level < kDepth) {
            if (names != std::vector<std::string>{"n"}) problem = "not one folder n at level " + std::to_string(level);
            const int next = ::openat(folder, "n", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(folder);
            folder = next;
            continue;
        }
        if (names != std::vector<std::string>{"end.txt"}) problem = "not end.txt alone at the bottom";
        const int file = ::openat(folder, "end.txt", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        char content[64] = {};
        const ssize_t got = file >= 0 ? ::read(file, content, sizeof content) : -1;
        if (file >= 0) ::close(file);
        if (got < 0 || std::string(content, static_cast<size_t>(got)) != kBottom) problem = "end.txt differs";
        break;
    }
    if (folder >= 0) ::close(folder);
    return problem;
}

TEST(DeepChain, SixteenThousandFoldersComeBackInEveryFormatAtOneAndTwoThreads)
{
    TempFolder root("deep-chain");
    ASSERT_TRUE(MakeChain(root.Path()));
    WritePasswordFile(root / "pw", "pw");
    struct Format {
        const char* name;
        std::vector<std::string> options;
        bool modesKept;  // the Windows formats restore folders owner-only
    };
    const Format formats[] = {
        {"legacy", {"--format", "1"}, false},
        {"current", {"--format", "2"}, false},
        {"modern", {"--format", "3", "--kdf-memory", "64", "--kdf-passes", "1"}, true},
    };
    for (const Format& format : formats) {
        for (const char* threads : {"1", "2"}) {
            SCOPED_TRACE(std::string(format.name) + " at " + threads + " threads");
            std::vector<std::string> encrypt{"encrypt",         "-q", "--threads", threads,
                                             "--password-file", "pw", "-o",        "c.lock"};
            encrypt.insert(encrypt.end(), format.options.begin(), format.options.end());
            encrypt.push_back("chain");
            const QxvtrOutcome encrypted = RunQxvtrIn(QXVTR_PATH, root.Path(), encrypt);
            ASSERT_EQ(encrypted.status, 0) << encrypted.err;
            const QxvtrOutcome tested = RunQxvtrIn(
                QXVTR_PATH, root.Path(), {"test", "-q", "--threads", threads, "--password-file", "pw", "c.lock"});
            EXPECT_EQ(tested.status, 0) << tested.err;
            QxvtrCall list;
            list.args = {"list", "--password-file", "pw", "c.lock"};
            list.folder = root.Path();
            list.discardOut = true;  // 16,000 paths of up to 32,000 characters
            const QxvtrOutcome listed = RunQxvtr(QXVTR_PATH, list);
            EXPECT_EQ(listed.status, 0) << listed.err;
            const std::string out = std::string("out-") + format.name + "-" + threads;
            fs::create_directories(root / out);
            const QxvtrOutcome decrypted =
                RunQxvtrIn(QXVTR_PATH, root.Path(),
                           {"decrypt", "-q", "--threads", threads, "--password-file", "pw", "-o", out, "c.lock"});
            EXPECT_EQ(decrypted.status, 0) << decrypted.err;
            EXPECT_EQ(ChainProblem(root / out, format.modesKept), "");
            fs::remove(root / "c.lock");
        }
    }
    EXPECT_EQ(ChainProblem(root.Path(), true), "");  // the source as it was made
    // Deeper than the folder's own clean-up reaches, and than a descriptor a level allows.
    EXPECT_EQ(std::system(("rm -rf '" + root.String() + "'").c_str()), 0);
}

}  // namespace
}  // namespace qxv::testing
