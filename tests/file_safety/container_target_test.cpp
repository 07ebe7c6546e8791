// Where the container goes: any name the folder can hold, the old
// container's mode kept, and a target that could not be replaced refused
// before a single source is read.
#include <sys/stat.h>

#include "tests/file_safety/engines.h"
#include "tests/support/unprivileged.h"

namespace qxv::file_safety {
namespace {

mode_t ProcessUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

class ContainerTarget : public ::testing::TestWithParam<EngineKind> {};

INSTANTIATE_TEST_SUITE_P(Engines, ContainerTarget, ::testing::ValuesIn(Engines()), EngineName);

// The longest name a folder holds works, new or over an old container, whose
// permission bits the new one keeps (a private container stays private).
TEST_P(ContainerTarget, TheLongestNameIsWrittenAndTheOldModeKept)
{
    TempFolder root;
    fs::create_directories(root / "src");
    WriteBytes(root / "src" / "f", Noise(5000, 1));
    const fs::path target = root / std::string(255, 'c');
    Engine engine(GetParam());
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing);
        if (existing) {
            ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        }
        ASSERT_EQ(engine.Encrypt(target, {root / "src"}), kOk);
        EXPECT_EQ(Mode(target) & 07777, existing ? 0600u : 0666u & ~ProcessUmask());
        EXPECT_EQ(Names(root.Path()), (std::vector<std::string>{std::string(255, 'c'), "src"}));
        Engine reader(GetParam());
        TempFolder restored;
        ASSERT_EQ(reader.Decrypt(target, restored / "out"), kOk);
        EXPECT_EQ(Listing(restored / "out" / "src"), Listing(root / "src"));
    }
}

// A target that cannot be replaced fails as creating it fails, (2, 5) or
// (2, 3) naming it, after the start notification and before any source is
// read, not after the whole container was written.
TEST_P(ContainerTarget, ATargetThatCannotBeReplacedFailsFirst)
{
    TempFolder root;
    fs::create_directories(root / "src");
    WriteBytes(root / "src" / "f", Noise(5000, 1));
    WriteBytes(root / "read-only.lock", Noise(100, 2));
    fs::permissions(root / "read-only.lock", fs::perms::owner_read | fs::perms::group_read);
    fs::create_directories(root / "folder.lock");
    struct Case {
        fs::path target;
        int32_t error;
    };
    const Case cases[] = {
        {root / "read-only.lock", 5},
        {root / "folder.lock", 5},
        {root / "missing" / "c.lock", 3},
    };
    const auto before = Listing(root.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.string());
        std::vector<int32_t> codes;
        Engine engine(GetParam());
        // A job waiting for its password key may send the job's byte count
        // (nothing done) meanwhile, so that a stop reaches it.
        engine.OnNotify([&](int32_t code) {
            if (code != container::kNotifyJobBytes) codes.push_back(code);
        });
        EXPECT_EQ(engine.Encrypt(c.target, {root / "src"}), SystemError(c.error));
        EXPECT_EQ(engine.ErrorText(), c.target.string());
        EXPECT_EQ(codes, (std::vector<int32_t>{container::kNotifyEncryptStart, container::kNotifyEncryptEnd}));
        EXPECT_EQ(Listing(root.Path()), before);
    }

    // A folder the user may not write to, even where root could.
    fs::create_directories(root / "closed");
    WriteBytes(root / "closed" / "c.lock", Noise(100, 3));
    fs::permissions(root / "closed", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(root.Path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(root / "src", fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(root / "src" / "f", fs::perms::others_read, fs::perm_options::add);
    const fs::path closed = root / "closed" / "c.lock";
    const EngineKind kind = GetParam();
    EXPECT_TRUE(RunUnprivileged([&] {
        Engine engine(kind);
        return engine.Encrypt(closed, {root / "src"}) == SystemError(5) && engine.ErrorText() == closed.string();
    }));
    EXPECT_EQ(Names(root / "closed"), std::vector<std::string>{"c.lock"});
    EXPECT_EQ(ReadBytes(closed), Noise(100, 3));
}

}  // namespace
}  // namespace qxv::file_safety
