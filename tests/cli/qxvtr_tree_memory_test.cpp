// Encryption keeps a name per item, not a path: its memory follows the
// number of items, whatever their depth.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/qxvtr_runner.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wide_containers.h"

namespace qxv::testing {
namespace {

namespace fs = std::filesystem;

// 2,000 files at the bottom of 37 folders of 100-character names: each path
// is near the kernel's limit, 8 KB in UTF-16, so a copy of each file's path
// takes 16 MB and the names alone a few hundred KB. Quick to list, as the
// files are empty. Argon2id takes 64 MiB of the modern format's.
TEST(QxvtrTreeMemory, DeepPathsCostNoMemoryOfTheirOwnInAnyFormat)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "A sanitizer's shadow memory outweighs the bounds this test sets";
#endif
    TempFolder root("tree-memory");
    fs::path bottom = root / "tree";
    for (int level = 0; level < 37; ++level) bottom /= std::string(100, static_cast<char>('a' + level % 26));
    fs::create_directories(bottom);
    ASSERT_LT(bottom.native().size(), 3950u);
    for (int i = 0; i < 2000; ++i) std::ofstream(bottom / ("f" + std::to_string(i)));
    WritePasswordFile(root / "pw", "pw");

    struct Format {
        const char* name;
        std::vector<std::string> options;
        long mostKiB;  // the paths kept took 30 MB more in every format
    };
    const Format formats[] = {
        {"legacy", {"--format", "1"}, 20 * 1024},
        {"current", {"--format", "2"}, 20 * 1024},
        {"modern", {"--format", "3", "--kdf-memory", "64", "--kdf-passes", "1"}, 80 * 1024},
    };
    for (const Format& format : formats) {
        SCOPED_TRACE(format.name);
        std::vector<std::string> args{"encrypt", "-q", "--password-file", "pw", "-o", "c.lock"};
        args.insert(args.end(), format.options.begin(), format.options.end());
        args.push_back("tree");
        const QxvtrOutcome encrypt = RunQxvtrIn(QXVTR_PATH, root.Path(), args);
        ASSERT_EQ(encrypt.status, 0) << encrypt.err;
        EXPECT_LT(encrypt.peakKiB, format.mostKiB);
        fs::remove(root / "c.lock");
    }
}

// What a broad tree's files cost the encryption: the peak over 21,000 empty
// files less the peak over 1,000, per file. Each keeps its packed item and
// its name, and the modern format its index entry, which it seals at the end;
// nothing else grows with the files (a list of them beside the tree, a copy
// of the index). Where the job's thread derives the password's key, the
// tree's share does not come on top of Argon2id's memory either: the key is
// derived, and its memory given back, before the tree is listed.
TEST(QxvtrTreeMemory, EachFileCostsItsItemNameAndIndexEntryOnly)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "A sanitizer's shadow memory outweighs the bounds this test sets";
#endif
    constexpr int kFolderFiles = 1000;
    constexpr int kMoreFiles = 20 * kFolderFiles;
    TempFolder root("broad-tree");
    for (const auto& [tree, folders] : {std::pair{"small", 1}, std::pair{"broad", 1 + kMoreFiles / kFolderFiles}}) {
        for (int folder = 0; folder < folders; ++folder) {
            const fs::path path = root / tree / ("d" + std::to_string(folder));
            fs::create_directories(path);
            for (int i = 0; i < kFolderFiles; ++i) std::ofstream(path / ("file-" + std::to_string(i)));
        }
    }
    WritePasswordFile(root / "pw", "pw");
    const std::string key = "00112233445566778899aabbccddeeff";  // no Argon2id in the peaks

    struct Format {
        const char* name;
        std::vector<std::string> options;
        long mostKiB;  // the broad tree's more than the small one's
    };
    // Between what each more file took before and takes now: 140, 150 and
    // 310 bytes then, 70, 60 and 160 now; and 2.5 MiB on top of Argon2id's then.
    const Format formats[] = {
        {"legacy", {"--format", "1", "--password-file", "pw"}, kMoreFiles * 115 / 1024},
        {"current", {"--format", "2", "--user-key", key}, kMoreFiles * 115 / 1024},
        {"modern", {"--format", "3", "--user-key", key}, kMoreFiles * 240 / 1024},
        {"modern, Argon2id first",
         {"--format", "3", "--kdf-memory", "64", "--kdf-passes", "1", "--password-file", "pw"},
         1024},
    };
    for (const Format& format : formats) {
        SCOPED_TRACE(format.name);
        long peakKiB[2] = {};
        for (const int broad : {0, 1}) {
            std::vector<std::string> args{"encrypt", "-q", "--threads", "2", "-o", "c.lock"};
            args.insert(args.end(), format.options.begin(), format.options.end());
            args.push_back(broad ? "broad" : "small");
            QxvtrCall call;
            call.args = std::move(args);
            call.folder = root.Path();
            // One malloc arena: on a busy machine the job's threads would
            // otherwise spread over more arenas, which adds a megabyte or so
            // of free memory that is no more of the tree's than another run's.
            call.environment = {"MALLOC_ARENA_MAX=1"};
            const QxvtrOutcome encrypt = RunQxvtr(QXVTR_PATH, call);
            ASSERT_EQ(encrypt.status, 0) << encrypt.err;
            peakKiB[broad] = encrypt.peakKiB;
            fs::remove(root / "c.lock");
        }
        EXPECT_LT(peakKiB[1] - peakKiB[0], format.mostKiB) << peakKiB[0] << " KiB, then " << peakKiB[1] << " KiB";
    }
}

// Reading keeps the index as it was stored and decodes an entry when it is
// used; list prints each as it comes and test keeps none: what they hold
// beyond a small container's is a few hundred bytes an entry (kept whole and
// decoded, the entries took 700).
TEST(QxvtrTreeMemory, ReadingAContainerHoldsLittleAnEntryInAnyFormat)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "A sanitizer's shadow memory outweighs the bounds this test sets";
#endif
    TempFolder root("read-memory");
    WritePasswordFile(root / "pw", "pw");
    constexpr size_t kFiles = 20'000;
    for (const WideContainerFormat& format : WideContainerFormats()) {
        ASSERT_TRUE(WrittenApart([&] {
            format.write(root / "small.lock", 1);
            format.write(root / "large.lock", kFiles);
        }));
        for (const char* command : {"list", "test"}) {
            SCOPED_TRACE(std::string(format.name) + " " + command);
            const auto run = [&](const char* container) {
                QxvtrCall call;
                call.args = {command, "-q"};
                call.args.insert(call.args.end(), format.key.begin(), format.key.end());
                call.args.push_back(container);
                call.folder = root.Path();
                call.discardOut = true;
                return RunQxvtr(QXVTR_PATH, call);
            };
            const QxvtrOutcome small = run("small.lock");
            ASSERT_EQ(small.status, 0) << small.err;
            const QxvtrOutcome large = run("large.lock");
            ASSERT_EQ(large.status, 0) << large.err;
            EXPECT_LT((large.peakKiB - small.peakKiB) * 1024 / static_cast<long>(kFiles), 250);
        }
    }
    // From a pipe, the modern format keeps each entry as it comes, as the
    // index at the end holds it, and checks each name once in its folder by a
    // few bits of a hash; the index is compared with them as it arrives, never
    // held beside them. A set of the names and the whole index beside the
    // entries took some 330 bytes an entry; 115 now.
    SCOPED_TRACE("modern test from a pipe");
    const auto fromPipe = [&](const char* container) {
        QxvtrCall call;
        call.args = {"test", "-q"};
        call.args.insert(call.args.end(), kWideUserKeyOption.begin(), kWideUserKeyOption.end());
        call.args.push_back("-");
        call.folder = root.Path();
        const Bytes bytes = ReadBytes(root / container);
        call.input = std::string(bytes.begin(), bytes.end());
        return RunQxvtr(QXVTR_PATH, call);
    };
    const QxvtrOutcome small = fromPipe("small.lock");
    ASSERT_EQ(small.status, 0) << small.err;
    const QxvtrOutcome large = fromPipe("large.lock");
    ASSERT_EQ(large.status, 0) << large.err;
    EXPECT_LT((large.peakKiB - small.peakKiB) * 1024 / static_cast<long>(kFiles), 200);
}

}  // namespace
}  // namespace qxv::testing
