// A password key whose Argon2id memory the process may not have (ulimit -v)
// is a failure that says so and how much, never "an unknown reason".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine_v3/container_format.h"
#include "tests/support/container_files.h"
#include "tests/support/qxvtr_runner.h"
#include "tests/support/temp_folder.h"

namespace qxv::testing {
namespace {

namespace fs = std::filesystem;

// Room for the program, not for 1 GiB of Argon2id.
constexpr char kLimit[] = "ulimit -v 786432; exec ";
// Room for the program, not for an Argon2id of 128 MiB.
constexpr char kRoomForNoKey[] = "ulimit -v 150000; exec ";

TEST(QxvtrKeyMemory, AKeyBeyondTheMemoryLimitSaysHowMuchItNeeds)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "A sanitizer reserves more address space than any ulimit -v this test sets";
#endif
    TempFolder root("memory");
    WriteBytes(root / "a.txt", Bytes(100, 'a'));
    WritePasswordFile(root / "pw", "pw");
    // Any wrap key will do: a reader derives before it can tell.
    crypto::SecretBytes dataKey(engine_v3::kKeyLength);
    std::vector<engine_v3::NewWrap> wraps;
    wraps.push_back({engine_v3::WrapKind::kPassword, crypto::SecretBytes(engine_v3::kKeyLength)});
    const std::array<uint8_t, engine_v3::kSaltLength> salt{};
    WriteBytes(root / "big.lock",
               engine_v3::WriteContainerImage(engine_v3::MakeHeader({1024 * 1024, 1}, salt, "", wraps, dataKey.View()),
                                              dataKey.View(), {}));
    fs::create_directories(root / "out");
    const std::string commands[] = {
        "encrypt -q --format 3 --kdf-memory 1024 --password-file pw -o new.lock a.txt",
        "list --password-file pw big.lock",
        "test -q --password-file pw big.lock",
        "decrypt -q --password-file pw -o out big.lock",
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        QxvtrCall call;
        call.args = {"-c", kLimit + std::string(QXVTR_PATH) + " " + command};
        call.folder = root.Path();
        const QxvtrOutcome outcome = RunQxvtr("/bin/sh", call);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_NE(outcome.err.find("the password key needs 1024 MiB of memory, more than this process may use"),
                  std::string::npos)
            << outcome.err;
        EXPECT_FALSE(fs::exists(root / "new.lock"));
        EXPECT_TRUE(fs::is_empty(root / "out"));
    }
}

// A key change whose password key cannot have its memory says how much it
// needs, as the other commands do.
TEST(QxvtrKeyMemory, AKeyChangeWithoutRoomForItsKeySaysHowMuchItNeeds)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "A sanitizer reserves more address space than any ulimit -v this test sets";
#endif
    TempFolder root("memory");
    WriteBytes(root / "a.txt", Bytes(100, 'a'));
    WritePasswordFile(root / "old", "old");
    const auto run = [&](const std::string& command) {
        QxvtrCall call;
        call.args = {"-c", command};
        call.folder = root.Path();
        return RunQxvtr("/bin/sh", call);
    };
    const std::string qxvtr = std::string(QXVTR_PATH) + " ";
    ASSERT_EQ(
        run(qxvtr + "encrypt -q --format 3 --kdf-memory 128 --kdf-passes 1 --password-file old -o c.lock a.txt").status,
        0);
    const QxvtrOutcome refused = run(kRoomForNoKey + qxvtr + "keys c.lock --password-file old --add-recovery-key");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("the password key needs 128 MiB of memory, more than this process may use"),
              std::string::npos)
        << refused.err;
}

}  // namespace
}  // namespace qxv::testing
