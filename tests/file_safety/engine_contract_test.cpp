// What every engine promises, written once and run over every format of the
// registry (engines.h is the face, format_adapters.cpp the per-format part):
// a new case here holds for all formats. Format-specific behaviour stays in
// each engine's own test folder.
#include "platform/fault_injection.h"
#include "tests/file_safety/engines.h"

namespace qxv::file_safety {
namespace {

class EngineContract : public ::testing::TestWithParam<EngineKind> {};

INSTANTIATE_TEST_SUITE_P(Engines, EngineContract, ::testing::ValuesIn(Engines()), EngineName);

// Sizes around the block and buffer edges, an empty file and folders nested
// and empty come back exactly.
TEST_P(EngineContract, ATreeComesBackExactly)
{
    TempFolder root;
    const fs::path tree = root / "tree";
    fs::create_directories(tree / "sub" / "deeper");
    fs::create_directories(tree / "empty");
    uint32_t seed = 1;
    // The last, written behind the job in whole pieces, ends inside one.
    for (size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{4097}, size_t{70000},
                        (size_t{2} << 20) + 17})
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

// A job stopped by a reply, or failed by a source that shrank, leaves the old
// container byte for byte and nothing beside it, and still ends with its end
// notification. A cancel that comes once every byte is written, while the
// container is made durable, still comes before its naming.
TEST_P(EngineContract, AStoppedOrFailedEncryptionKeepsTheOldContainer)
{
    struct Case {
        const char* name;
        int32_t cancelAt;       // the code replied 1 to; 0: none
        bool shrinkSecondFile;  // cut when the job starts
        ResultPair expected;
        bool cancelOnceFlushed = false;  // every reply after the container's flush cancels
    };
    const Case cases[] = {
        {"cancel at the start", container::kNotifyEncryptStart, false, kCancelled},
        {"cancel at the first item", container::kNotifyItemStart, false, kCancelled},
        {"cancel at the job's bytes", container::kNotifyJobBytes, false, kCancelled},
        {"cancel at an item's bytes", container::kNotifyItemBytes, false, kCancelled},
        {"cancel while the container is made durable", 0, false, kCancelled, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        WriteBytes(root / "a", Noise(30000, 1));
        WriteBytes(root / "b", Noise(30000, 2));
        fs::create_directories(root / "out");
        const Bytes old = Noise(100, 9);
        WriteBytes(root / "out" / "c.lock", old);
        std::vector<int32_t> codes;
        Engine engine(GetParam());
        const platform::FaultInjection counted;  // no faults: it counts the flushes
        engine.ReplyTo([&](int32_t code) -> intptr_t {
            codes.push_back(code);
            if (c.shrinkSecondFile && code == container::kNotifyEncryptStart) fs::resize_file(root / "b", 1001);
            if (c.cancelOnceFlushed && code != container::kNotifyEncryptEnd)
                return counted.Calls(platform::FileOperation::Flush) > 0 ? 1 : 0;
            return code == c.cancelAt ? 1 : 0;
        });
        EXPECT_EQ(engine.Encrypt(root / "out" / "c.lock", {root / "a", root / "b"}), c.expected);
        if (c.shrinkSecondFile) {
            EXPECT_EQ(engine.ErrorText(), (root / "b").string());
        }
        EXPECT_EQ(ReadBytes(root / "out" / "c.lock"), old);
        EXPECT_EQ(Names(root / "out"), std::vector<std::string>{"c.lock"});
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.back(), container::kNotifyEncryptEnd);
        EXPECT_EQ(engine.EndSuccess(), 0);
    }
}

// The overwrite option and the answers to each question decide which existing
// files a restore replaces.
TEST_P(EngineContract, OverwriteRulesForExistingFiles)
{
    struct Case {
        const char* name;
        std::string ao;
        intptr_t answer;
        ResultPair expected;
        size_t questions;
        bool aReplaced, bReplaced;
    };
    const Case cases[] = {
        {"AO1 overwrites silently", "-ao1", 0, kOk, 0, true, true},
        {"yes, twice", "-ao0", 1, kOk, 2, true, true},
        {"yes to all", "-ao0", 2, kOk, 1, true, true},
        {"no keeps the old files", "-ao0", 3, kOk, 2, false, false},
        {"no to all", "-ao0", 4, kOk, 1, false, false},
        {"no answer cancels", "-ao0", 0, kCancelled, 1, false, false},
        // a.txt is older than what comes in: replaced unasked; b.txt is newer: asked.
        {"AO2 asks only about newer files", "-ao2", 3, kOk, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        fs::create_directories(root / "src");
        fs::create_directories(root / "out");
        const timespec incoming{1'500'000'000, 0};
        for (const char* name : {"a.txt", "b.txt"}) {
            WriteBytes(root / "src" / name, Noise(300, 1));
            SetModifiedTime(root / "src" / name, incoming);
            WriteBytes(root / "out" / name, Noise(20, 2));
        }
        SetModifiedTime(root / "out" / "a.txt", {incoming.tv_sec - 86400, 0});
        SetModifiedTime(root / "out" / "b.txt", {incoming.tv_sec + 86400, 0});
        Engine engine(GetParam());
        ASSERT_EQ(engine.Encrypt(root / "c.lock", {root / "src" / "a.txt", root / "src" / "b.txt"}), kOk);

        size_t questions = 0;
        engine.ReplyTo([&](int32_t code) -> intptr_t {
            if (code != container::kNotifyOverwrite) return 0;
            ++questions;
            return c.answer;
        });
        EXPECT_EQ(engine.Decrypt(root / "c.lock", root / "out", "-edo0 " + c.ao), c.expected);
        EXPECT_EQ(questions, c.questions);
        EXPECT_EQ(ReadBytes(root / "out" / "a.txt"), c.aReplaced ? Noise(300, 1) : Noise(20, 2));
        EXPECT_EQ(ReadBytes(root / "out" / "b.txt"), c.bReplaced ? Noise(300, 1) : Noise(20, 2));
    }
}

// Two entries of one name, as from two folders' files of that name: the
// second finds the first standing there and is asked about like any other.
TEST_P(EngineContract, ANameTwiceIsAskedAboutTheSecondTime)
{
    TempFolder root;
    fs::create_directories(root / "x");
    fs::create_directories(root / "y");
    WriteBytes(root / "x" / "a.txt", Noise(300, 1));
    WriteBytes(root / "y" / "a.txt", Noise(200, 2));
    Engine engine(GetParam());
    if (GetParam().Adapter().HoldsANameOnce()) {
        // Its folders hold a name once: the second is refused, named, and nothing is written.
        EXPECT_EQ(engine.Encrypt(root / "c.lock", {root / "x" / "a.txt", root / "y" / "a.txt"}), SystemError(183));
        EXPECT_EQ(engine.ErrorText(), (root / "y" / "a.txt").string());
        EXPECT_EQ(Names(root.Path()), (std::vector<std::string>{"x", "y"}));
        return;
    }
    ASSERT_EQ(engine.Encrypt(root / "c.lock", {root / "x" / "a.txt", root / "y" / "a.txt"}), kOk);
    // Into the output folder, and into the container's folder that the job makes.
    for (const auto& [options, folder] : {std::pair{"-edo0 -ao0", ""}, std::pair{"-edo1 -ao0", "c"}}) {
        for (const auto& [answer, expected] : {std::pair{3, Noise(300, 1)}, std::pair{1, Noise(200, 2)}}) {
            SCOPED_TRACE(std::string(options) + ", answer " + std::to_string(answer));
            fs::remove_all(root / "out");
            fs::create_directories(root / "out");
            size_t questions = 0;
            engine.ReplyTo([&](int32_t code) -> intptr_t {
                if (code != container::kNotifyOverwrite) return 0;
                ++questions;
                return answer;
            });
            EXPECT_EQ(engine.Decrypt(root / "c.lock", root / "out", options), kOk);
            EXPECT_EQ(questions, 1u);
            EXPECT_EQ(ReadBytes(root / "out" / folder / "a.txt"), expected);
        }
    }
}

// "Replace this folder?" answered holds for the files below it, in its
// subfolders too, and a file that was not there comes either way. A format
// that never asks about folders asks about each file.
TEST_P(EngineContract, AnAnswerAboutAFolderHoldsForItsFiles)
{
    TempFolder root;
    const std::vector<std::string> standing = {"d/a.txt", "d/sub/b.txt"};
    fs::create_directories(root / "d" / "sub");
    for (const std::string& name : standing) WriteBytes(root / name, Noise(300, 1));
    WriteBytes(root / "d" / "new.txt", Noise(300, 1));
    Engine engine(GetParam());
    ASSERT_EQ(engine.Encrypt(root / "c.lock", {root / "d"}), kOk);
    const bool foldersAsked = GetParam().Adapter().AsksAboutFolders();
    for (const intptr_t answer : {container::kOverwriteYes, container::kOverwriteNo}) {
        SCOPED_TRACE("answer " + std::to_string(answer));
        fs::remove_all(root / "out");
        fs::create_directories(root / "out" / "d" / "sub");
        for (const std::string& name : standing) WriteBytes(root / "out" / name, Noise(20, 2));
        std::vector<std::string> asked;
        engine.AnswerOverwrites([&](const formats::OverwritePayload& question) -> intptr_t {
            asked.push_back(fs::path(question.path).filename().string());
            return answer;
        });
        ASSERT_EQ(engine.Decrypt(root / "c.lock", root / "out", "-edo0 -ao0"), kOk) << engine.ErrorText();
        const std::vector<std::string> expected =
            foldersAsked ? std::vector<std::string>{"d"} : std::vector<std::string>{"a.txt", "b.txt"};
        EXPECT_EQ(asked, expected);
        for (const std::string& name : standing)
            EXPECT_EQ(ReadBytes(root / "out" / name), answer == container::kOverwriteYes ? Noise(300, 1) : Noise(20, 2))
                << name;
        EXPECT_EQ(ReadBytes(root / "out" / "d" / "new.txt"), Noise(300, 1));
    }
}

// A decryption stopped before its files are in takes away the folders it
// made and left empty, the container's own folder too; the output folder and
// every folder that was there before stay.
TEST_P(EngineContract, AStoppedDecryptionTakesAwayTheFoldersItLeftEmpty)
{
    TempFolder root;
    fs::create_directories(root / "top" / "sub");
    WriteBytes(root / "top" / "sub" / "f.txt", Noise(300, 1));
    Engine engine(GetParam());
    ASSERT_EQ(engine.Encrypt(root / "c.lock", {root / "top"}), kOk);
    struct Case {
        const char* options;
        bool topThere;
        std::vector<std::string> left;  // in the output folder
    };
    const Case cases[] = {
        {"-edo0 -ao1", false, {"there"}},
        {"-edo0 -ao1", true, {"there", "top"}},
        {"-edo1 -ao1", false, {"there"}},  // into the folder c, made for the container
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + (c.topThere ? ", top there" : ""));
        fs::remove_all(root / "out");
        fs::create_directories(root / "out" / "there");
        if (c.topThere) fs::create_directories(root / "out" / "top");
        int entries = 0;
        // Stopped at the file, after its two folders were made.
        engine.ReplyTo(
            [&](int32_t code) -> intptr_t { return code == container::kNotifyEntryStart && ++entries == 3; });
        EXPECT_EQ(engine.Decrypt(root / "c.lock", root / "out", c.options), kCancelled);
        EXPECT_EQ(Names(root / "out"), c.left);
        if (c.topThere) {
            EXPECT_TRUE(fs::is_empty(root / "out" / "top"));
        }
    }
}

// A container cut short anywhere, at a record boundary or inside the data, is
// refused as damaged. In the two Windows formats what the cut left whole comes
// back: a cut in the data costs only the files it took. Nothing partial is
// ever written.
TEST_P(EngineContract, AContainerCutShortAnywhereIsRefused)
{
    TempFolder root;
    fs::create_directories(root / "tree" / "sub");
    WriteBytes(root / "tree" / "a", Noise(40, 1));
    WriteBytes(root / "tree" / "sub" / "b", Noise(20, 2));
    Engine engine(GetParam());
    ASSERT_EQ(engine.Encrypt(root / "c.lock", {root / "tree"}), kOk) << engine.ErrorText();
    const Bytes whole = ReadBytes(root / "c.lock");

    // Every byte: where the password's key costs an Argon2id run, the header's
    // key is derived once and handed to each try (HandOnKeyFor).
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(whole.size()));
        WriteBytes(root / "cut.lock", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
        fs::remove_all(root / "out");
        // The third format's map of its files is at its end: a cut past its header says so.
        const ResultPair result = engine.Decrypt(root / "cut.lock", root / "out");
        const bool endMissing = !GetParam().format->windowsPeer &&
                                result == ResultPair{jobservice::kResultLibrary, jobservice::kCodeEndMissing};
        EXPECT_TRUE(result == kFormatError || endMissing)
            << ::testing::PrintToString(result) << " " << engine.ErrorText();
        for (const auto& item : fs::recursive_directory_iterator(root / "out")) {
            if (!item.is_regular_file()) continue;
            EXPECT_EQ(ReadBytes(item.path()), ReadBytes(root / fs::relative(item.path(), root / "out"))) << item.path();
        }
        // The last byte belongs to b, stored after a: a comes back.
        if (cut + 1 == whole.size() && GetParam().format->windowsPeer) {
            EXPECT_EQ(ReadBytes(root / "out" / "tree" / "a"), Noise(40, 1));
        }
    }
}

}  // namespace
}  // namespace qxv::file_safety
