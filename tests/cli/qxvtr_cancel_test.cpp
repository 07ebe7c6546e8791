// A signal is obeyed wherever it lands, even while the password key is
// derived (seconds of Argon2id that nothing interrupts): the job ends
// cancelled within a fifth of a second and puts nothing in place.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine_v3/container_format.h"
#include "tests/support/container_files.h"
#include "tests/support/kill_sweep.h"
#include "tests/support/qxvtr_runner.h"
#include "tests/support/temp_folder.h"

namespace qxv::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Seconds of Argon2id on these machines: far longer than the wait before the signal.
constexpr engine_v3::KdfCost kSlowCost{256 * 1024, 16};

struct Interrupted {
    int status = -1;
    double secondsToEnd = 0;  // from the signal to the process's end
};

// Starts qxvtr in folder, sends SIGINT after half a second and times its end.
Interrupted RunOnceAndInterrupt(const fs::path& folder, const std::vector<std::string>& args)
{
    const Clock::time_point started = Clock::now();
    std::optional<Clock::time_point> signalled;
    QxvtrCall call;
    call.args = args;
    call.folder = folder;
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer sleeps a second before a process ends, to catch races at
    // exit: that second is not the job's.
    const char* options = std::getenv("TSAN_OPTIONS");
    call.environment.push_back(std::string("TSAN_OPTIONS=") + (options ? options : "") + " atexit_sleep_ms=0");
#endif
    call.watch = [&](pid_t pid) {
        if (!signalled && Clock::now() - started >= std::chrono::milliseconds(500)) {
            signalled = Clock::now();
            kill(pid, SIGINT);
        }
    };
    Interrupted run;
    run.status = RunQxvtr(QXVTR_PATH, call).status;
    if (signalled) run.secondsToEnd = std::chrono::duration<double>(Clock::now() - *signalled).count();
    return run;
}

// A loaded machine can be slow to run the child at all: the best of three
// tries counts for the time; every try must end cancelled.
Interrupted RunAndInterrupt(const fs::path& folder, const std::vector<std::string>& args)
{
    Interrupted best;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Interrupted run = RunOnceAndInterrupt(folder, args);
        if (run.status != 5) return run;
        if (attempt == 0 || run.secondsToEnd < best.secondsToEnd) best = run;
        if (best.secondsToEnd < 0.2) break;
    }
    return best;
}

std::vector<std::string> Listing(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(folder)) names.push_back(item.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(QxvtrCancel, EncryptingLeavesTheDerivationAndKeepsTheOldContainer)
{
    for (const char* threads : {"1", "2", "8"}) {
        SCOPED_TRACE(std::string("--threads ") + threads);
        TempFolder root("cancel");
        WriteBytes(root / "a.txt", Bytes(1000, 'a'));
        WriteBytes(root / "keep.lock", Bytes{'o', 'l', 'd'});
        WritePasswordFile(root / "pw", "pw");
        const Interrupted run = RunAndInterrupt(
            root.Path(), {"encrypt", "-q", "--format", "3", "--kdf-memory", "256", "--kdf-passes", "16", "--threads",
                          threads, "--overwrite", "--password-file", "pw", "-o", "keep.lock", "a.txt"});
        EXPECT_EQ(run.status, 5);
        EXPECT_LT(run.secondsToEnd, 0.2);
        EXPECT_EQ(ReadBytes(root / "keep.lock"), (Bytes{'o', 'l', 'd'}));
        EXPECT_EQ(Listing(root.Path()), (std::vector<std::string>{"a.txt", "keep.lock", "pw"}));
    }
}

TEST(QxvtrCancel, ReadingCommandsLeaveTheDerivation)
{
    TempFolder root("cancel");
    // Made without deriving anything: any key seals the password's wrap, and
    // every reader derives before it can tell.
    crypto::SecretBytes dataKey(engine_v3::kKeyLength), wrapKey(engine_v3::kKeyLength);
    std::vector<engine_v3::NewWrap> wraps;
    wraps.push_back({engine_v3::WrapKind::kPassword, std::move(wrapKey)});
    const std::array<uint8_t, engine_v3::kSaltLength> salt{};
    engine_v3::ContainerItem file;
    file.entry.name = "a.txt";
    file.entry.mode = 0644;
    file.content = Bytes(1000, 'a');
    std::vector<engine_v3::ContainerItem> items;
    items.push_back(std::move(file));
    WriteBytes(root / "slow.lock",
               engine_v3::WriteContainerImage(engine_v3::MakeHeader(kSlowCost, salt, "", wraps, dataKey.View()),
                                              dataKey.View(), std::move(items)));
    WritePasswordFile(root / "pw", "pw");
    fs::create_directories(root / "out");
    const std::vector<std::string> commands[] = {
        {"list", "--password-file", "pw", "slow.lock"},
        {"test", "-q", "--threads", "1", "--password-file", "pw", "slow.lock"},
        {"test", "-q", "--threads", "2", "--password-file", "pw", "slow.lock"},
        {"decrypt", "-q", "--threads", "1", "--password-file", "pw", "-o", "out", "slow.lock"},
        {"decrypt", "-q", "--threads", "2", "--password-file", "pw", "-o", "out", "slow.lock"},
    };
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command[0] + " " + command[2] + " " + command[3]);
        const Interrupted run = RunAndInterrupt(root.Path(), command);
        EXPECT_EQ(run.status, 5);
        EXPECT_LT(run.secondsToEnd, 0.2);
        EXPECT_TRUE(fs::is_empty(root / "out"));
    }
    // A folder made for the job goes with it.
    const Interrupted run =
        RunAndInterrupt(root.Path(), {"decrypt", "-q", "--password-file", "pw", "-o", "made", "slow.lock"});
    EXPECT_EQ(run.status, 5);
    EXPECT_FALSE(fs::exists(root / "made"));
}

// A few kills at points spread over a decryption that replaces every file:
// nothing is left but the files, each whole. The hundred-run sweep over both
// formats is with the large tests.
TEST(QxvtrKill, ADecryptionKilledAnywhereLeavesNothingHidden)
{
    TempFolder root("kill");
    std::filesystem::create_directories(root / "src");
    for (uint32_t i = 0; i < 100; ++i) WriteBytes(root / "src" / ("f" + std::to_string(i)), Noise(3000, i));
    WritePasswordFile(root / "pw", "pw");
    ASSERT_EQ(
        RunQxvtrIn(QXVTR_PATH, root.Path(), {"encrypt", "-q", "--password-file", "pw", "-o", "c.lock", "src"}).status,
        0);
    const KillSweepResult sweep = SweepDecryptKills(
        QXVTR_PATH, root.Path(),
        {"decrypt", "-q", "--overwrite", "all", "--password-file", "pw", "-o", "out", "c.lock"}, root / "out", 5);
    EXPECT_EQ(sweep.changed, 0) << sweep.example;
}

}  // namespace
}  // namespace qxv::testing
