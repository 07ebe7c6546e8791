#pragma once
// A folder to decrypt hostile containers in, the same for every format: the
// tree a genuine container is made of, a sibling folder nothing may touch, and
// decryptions into fresh output folders. Whatever a container claims, nothing
// outside the output folder may change (nor may qxvtr list and test change
// anything), and no file written may be longer than an entry claims.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "container/job_warning.h"
#include "tests/support/container_files.h"
#include "tests/support/job_threads.h"
#include "tests/support/qxvtr_runner.h"
#include "tests/support/temp_folder.h"

namespace qxv::testing {

// What a decryption ended with.
struct Decrypted {
    ResultPair result;
    std::string errorText;                    // UTF-8, for failure messages
    container::UnrestoredEntries unrestored;  // what the job listed as left out
};

// Decrypts container into out (made first) with the password "pw", replacing
// what stands there: "-p\"pw\" -ao1 -edo0" in the format's own job string.
using DecryptInto = std::function<Decrypted(const std::filesystem::path& container, const std::filesystem::path& out,
                                            container::pipeline::ThreadBudget threads)>;

// The most bytes the container's entries of this name claim; nullopt when none is called that.
using ClaimedSize = std::function<std::optional<uint64_t>(const std::filesystem::path& name)>;

class HostileSandbox {
public:
    using Fill = std::function<Bytes(size_t size, uint32_t seed)>;

    // fill gives the source files' bytes; containerName is the hostile container's file name.
    HostileSandbox(const std::string& tag, std::string containerName, const Fill& fill = Noise)
        : root_(tag), containerName_(std::move(containerName))
    {
        std::filesystem::create_directories(Source() / "d");
        std::filesystem::create_directories(root_ / "sibling");
        std::filesystem::create_directories(root_ / "genuine");
        WriteBytes(root_ / "sibling" / "keep.txt", fill(10, 9));
        WriteBytes(Source() / "d" / "a.txt", fill(3000, 1));
        WriteBytes(Source() / "d" / "b.txt", fill(100, 2));
        WriteBytes(Source() / "t.txt", fill(500, 3));
    }

    const TempFolder& Root() const { return root_; }
    std::filesystem::path Source() const { return root_ / "src"; }
    // A genuine container's inputs: d (a.txt of 3000 bytes, b.txt of 100) and
    // t.txt of 500, which a writer stores as d, d/a.txt, d/b.txt, t.txt.
    std::vector<std::filesystem::path> Inputs() const { return {Source() / "d", Source() / "t.txt"}; }
    // Where a genuine container is made: outside the source tree.
    std::filesystem::path Genuine(const std::string& name) const { return root_ / "genuine" / name; }
    // Where the container being decrypted lies.
    std::filesystem::path Container() const { return root_ / containerName_; }
    // Where ExpectContained restores to, below folders made first.
    std::filesystem::path Out() const { return root_ / "x" / "y" / "out"; }

    // What the output folder holds, as Listing gives it.
    using Tree = std::map<std::string, std::string>;
    // Where output goes before the job: plant(out) may put a link there.
    using Plant = std::function<void(const std::filesystem::path& out)>;

    // Decrypts container into a fresh output folder two levels down: the job
    // ends with expected, nothing outside the output folder changes, qxvtr
    // list and test agree and write nothing, every file written is no longer
    // than claimed allows, and the output holds restored when that is given.
    void ExpectContained(const Bytes& container, ResultPair expected, const DecryptInto& decrypt,
                         const ClaimedSize& claimed, const std::optional<Tree>& restored = std::nullopt,
                         const Plant& plant = {})
    {
        namespace fs = std::filesystem;
        const fs::path out = Out();
        // The folders above the output exist first, so anything landing in them shows.
        fs::remove_all(root_ / "x");
        fs::create_directories(root_ / "x" / "y");
        if (plant) plant(out);
        WriteBytes(Container(), container);
        const auto before = Surroundings();
        const Decrypted decrypted = decrypt(Container(), out, JobThreadsOfThisRun());
        EXPECT_EQ(decrypted.result, expected) << decrypted.errorText;
        EXPECT_EQ(Surroundings(), before);
        ExpectListAndTest(Container(), TestStatusesAfter(expected));
        EXPECT_EQ(Surroundings(), before);
        if (restored) {
            EXPECT_EQ(Listing(out), *restored);
        }
        if (!fs::exists(out)) return;
        for (const auto& entry : fs::recursive_directory_iterator(out)) {
            if (!entry.is_regular_file()) continue;
            const std::optional<uint64_t> limit = claimed(entry.path().filename());
            ASSERT_TRUE(limit.has_value()) << "no entry claims " << entry.path();
            EXPECT_LE(entry.file_size(), *limit) << entry.path();
        }
    }

    // What a decryption at 1 and at 2 job threads must give: its pair, the
    // paths that come back (each file a copy of its source below sources), and
    // what it lists as left out, paths relative to the output folder.
    struct Outcome {
        ResultPair result;
        std::set<std::string> restored;
        container::UnrestoredEntries leftOut = {};
    };
    void ExpectAtEachThreadCount(const Bytes& container, const Outcome& expected, const DecryptInto& decrypt,
                                 const std::filesystem::path& sources)
    {
        namespace fs = std::filesystem;
        for (unsigned threads : {1u, 2u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const fs::path out = root_ / "out";
            fs::remove_all(out);
            WriteBytes(Container(), container);
            const Decrypted decrypted = decrypt(Container(), out, container::pipeline::ThreadBudget(threads));
            EXPECT_EQ(decrypted.result, expected.result) << decrypted.errorText;
            std::set<std::string> restored;
            for (const auto& [name, what] : Listing(out)) {
                restored.insert(name);
                if (what != "d") {
                    EXPECT_EQ(ReadBytes(out / name), ReadBytes(sources / name)) << name;
                }
            }
            EXPECT_EQ(restored, expected.restored);
            container::UnrestoredEntries leftOut = expected.leftOut;
            for (auto& entry : leftOut) entry.path = out.u16string() + u"/" + entry.path;
            EXPECT_EQ(decrypted.unrestored, leftOut);
        }
    }

private:
    // Everything below the test folder except the output folder.
    std::map<std::string, std::string> Surroundings() const
    {
        auto listing = Listing(root_.Path());
        std::erase_if(listing, [](const auto& item) { return item.first.starts_with("x/y/out"); });
        return listing;
    }

    TempFolder root_;
    std::string containerName_;
};

}  // namespace qxv::testing
