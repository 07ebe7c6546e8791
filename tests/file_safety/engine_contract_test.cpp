// What every engine promises, written once and run over each of them (kEngines
// in engines.h is the per-engine face): a new case here holds for all formats.
// Format-specific behaviour stays in tests/engine_v1 and tests/engine_v2.
#include "tests/file_safety/engines.h"

namespace qxv::file_safety {
namespace {

class EngineContract : public ::testing::TestWithParam<EngineKind> {};

INSTANTIATE_TEST_SUITE_P(Engines, EngineContract, ::testing::ValuesIn(kEngines), EngineName);

// Sizes around the block and buffer edges, an empty file and folders nested
// and empty come back exactly.
TEST_P(EngineContract, ATreeComesBackExactly)
{
    TempFolder root;
    const fs::path tree = root / "tree";
    fs::create_directories(tree / "sub" / "deeper");
    fs::create_directories(tree / "empty");
    uint32_t seed = 1;
    for (size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{4097}, size_t{70000}})
        WriteBytes(tree / ("f" + std::to_string(size)), Noise(size, seed++));
    WriteBytes(tree / "sub" / "deeper" / "g", Noise(300, seed++));

    Engine engine(GetParam());
    ASSERT_EQ(engine.Encrypt(root / "c.lock", {tree}), kOk) << engine.ErrorText();
    ASSERT_EQ(engine.Decrypt(root / "c.lock", root / "out"), kOk) << engine.ErrorText();
    EXPECT_EQ(Listing(root / "out" / "tree"), Listing(tree));
}

// A container written over one of its own inputs must not destroy it.
TEST_P(EngineContract, AnInputThatIsTheTargetItself)
{
    TempFolder root;
    fs::create_directories(root / "d");
    const Bytes content = Noise(3000, 1);
    WriteBytes(root / "d" / "f.txt", content);
    WriteBytes(root / "d" / "g.txt", Noise(10, 2));
    fs::create_symlink(root / "d" / "f.txt", root / "link");
    Engine engine(GetParam());

    for (const fs::path& input : {root / "d" / "f.txt", root / "link"}) {
        SCOPED_TRACE(input.filename().string());
        EXPECT_EQ(engine.Encrypt(root / "d" / "f.txt", {input, root / "d" / "g.txt"}), SystemError(32));
        EXPECT_EQ(engine.ErrorText(), input.string());
        EXPECT_EQ(ReadBytes(root / "d" / "f.txt"), content);
        EXPECT_EQ(Names(root / "d"), (std::vector<std::string>{"f.txt", "g.txt"}));  // nothing left beside it
    }

    // An old container inside a folder being stored is left out, not refused.
    WriteBytes(root / "d" / "c.lock", Noise(50, 3));
    ASSERT_EQ(engine.Encrypt(root / "d" / "c.lock", {root / "d"}), kOk) << engine.ErrorText();
    ASSERT_EQ(engine.Decrypt(root / "d" / "c.lock", root / "out"), kOk) << engine.ErrorText();
    auto expected = Listing(root / "d");
    expected.erase("c.lock");
    EXPECT_EQ(Listing(root / "out" / "d"), expected);
}

}  // namespace
}  // namespace qxv::file_safety
