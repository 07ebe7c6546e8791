// A container of the two Windows formats cut short keeps its directory and
// every file before the cut: those come back whole, the ones the cut took are
// named as damaged, and list shows every entry.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/file_safety/engines.h"
#include "tests/support/job_threads.h"
#include "tests/support/qxvtr_runner.h"

namespace qxv::file_safety {
namespace {

class CutContainers : public ::testing::TestWithParam<EngineKind> {};

TEST_P(CutContainers, FilesBeforeTheCutAreRestoredAndTheOthersNamed)
{
    TempFolder root;
    const fs::path src = root / "src";
    fs::create_directories(src);
    for (int i = 0; i < 10; ++i) WriteBytes(src / ("f" + std::to_string(i)), Noise(100'000, static_cast<uint32_t>(i)));
    const fs::path container = root / "c.lock";
    ASSERT_EQ(Engine(GetParam()).Encrypt(container, {src}), kOk);
    const Bytes whole = ReadBytes(container);
    // Each file's stored data is about 100,000 bytes (noise does not compress), last in the file.
    struct Cut {
        const char* what;
        size_t dropped;
        int firstLost;  // the files from it on are cut
    } cuts[] = {{"by 16 bytes", 16, 9}, {"in the middle of the sixth file", 450'000, 5}};
    for (const Cut& cut : cuts) {
        for (const unsigned threads : {1u, 2u}) {
            SCOPED_TRACE(std::string(cut.what) + ", threads " + std::to_string(threads));
            WriteBytes(container, Bytes(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(cut.dropped)));
            const fs::path out = root / ("out" + std::to_string(threads) + "-" + std::to_string(cut.dropped));
            Engine engine(GetParam(), container::pipeline::ThreadBudget(threads));
            EXPECT_EQ(engine.Decrypt(container, out), kFormatError);
            container::UnrestoredEntries lost;
            for (int i = 0; i < 10; ++i) {
                const fs::path file = out / "src" / ("f" + std::to_string(i));
                if (i < cut.firstLost) {
                    EXPECT_EQ(ReadBytes(file), Noise(100'000, static_cast<uint32_t>(i))) << i;
                } else {
                    EXPECT_FALSE(fs::exists(file)) << i;
                    lost.push_back(
                        {*platform::Utf16FromUtf8(file.string()), container::UnrestoredReason::kDamagedData});
                }
            }
            EXPECT_EQ(engine.Unrestored(), lost);

            QxvtrCall call;
            call.args = {"list", "c.lock"};
            call.folder = root.Path();
            call.environment = {"QXVTR_PASSWORD=pw"};
            const QxvtrOutcome list = RunQxvtr(QXVTR_PATH, call);
            EXPECT_EQ(list.status, 0) << list.err;
            for (int i = 0; i < 10; ++i) EXPECT_NE(list.out.find("src/f" + std::to_string(i)), std::string::npos) << i;
        }
    }
}

// The third format keeps its map at its end: a cut container of it holds none.
std::vector<EngineKind> WindowsEngines()
{
    std::vector<EngineKind> kinds = Engines();
    std::erase_if(kinds, [](const EngineKind& kind) { return !kind.format->windowsPeer; });
    return kinds;
}

INSTANTIATE_TEST_SUITE_P(Engines, CutContainers, ::testing::ValuesIn(WindowsEngines()), EngineName);

}  // namespace
}  // namespace qxv::file_safety
