// A deep tree costs memory in its number of entries, not the square of its
// depth: qxvtr lists 32,000 folders nested in each other, and restores 8,000,
// in under 64 MiB.
#include <cstdlib>

#include "tests/engine_v2/engine_fixture.h"
#include "tests/support/qxvtr_runner.h"

namespace QVTRLibV2::e2e {
namespace {

const CipherParameters kParameters{16, 16, 2, 2};  // AES-128
constexpr long kMemoryLimitKiB = 64 * 1024;

// A sanitizer's shadow memory and quarantine swamp the figure this test reads.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

class DeepTrees : public ::testing::Test {
protected:
    // A container (password "pw") of depth folders named "n", each inside the
    // one before: a genuine container of one folder, its directory replaced.
    fs::path NestedFolders(uint64_t depth)
    {
        fs::create_directories(root_ / "n");
        const fs::path container = root_ / ("deep" + std::to_string(depth) + ".lock");
        Service service(FixedKey(16));
        EXPECT_EQ(service.Run(EncryptJob(u"-p\"pw\"", container, {root_ / "n"})), kOk);
        const Bytes genuine = ReadBytes(container);
        const Decoded decoded = Decode(genuine, FixedKey(16), kParameters);
        DirectoryEntry folder = decoded.entries.at(0);
        Bytes directory;
        for (uint64_t id = 1; id <= depth; ++id) {
            folder.id = id;
            folder.parentId = id - 1;
            folder.AppendEncoded(directory, false);
        }
        DataRecordPlain plain = decoded.plain;
        plain.directoryLength = directory.size();
        directory.resize(PaddedLength(directory.size(), kParameters.blockLength), 0);
        plain.dataAreaLength = directory.size();
        const RawRecord& dataRecord = decoded.records.at(decoded.records.size() - 2);
        Bytes bytes(genuine.begin(), genuine.begin() + static_cast<std::ptrdiff_t>(dataRecord.offset));
        AppendRecord(bytes, TAG_DATA, EncryptDataRecordBlock(plain, FixedKey(16), kParameters));
        const Bytes end = EncodeEndRecord();
        bytes.insert(bytes.end(), end.begin(), end.end());
        const Bytes cipher = CryptStream(FixedKey(16), kParameters, 0, directory, true);
        bytes.insert(bytes.end(), cipher.begin(), cipher.end());
        WriteBytes(container, bytes);
        return container;
    }

    QxvtrOutcome Qxvtr(std::vector<std::string> args)
    {
        QxvtrCall call;
        call.args = std::move(args);
        call.folder = root_.Path();
        call.environment = {"QXVTR_PASSWORD=pw"};
        call.discardOut = true;  // 32,000 paths of up to 64,000 bytes each
        return RunQxvtr(QXVTR_PATH, call);
    }

    TempFolder root_{"deep"};
};

TEST_F(DeepTrees, ListingAndRestoringTakeMemoryInTheNumberOfEntries)
{
    if (kSanitized) GTEST_SKIP() << "peak memory means nothing under a sanitizer";
    const QxvtrOutcome list = Qxvtr({"list", NestedFolders(32000).filename().string()});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_LT(list.peakKiB, kMemoryLimitKiB);

    const QxvtrOutcome restore =
        Qxvtr({"decrypt", "-q", "--folder", "never", "-o", "out", NestedFolders(8000).filename().string()});
    EXPECT_EQ(restore.status, 0) << restore.err;
    EXPECT_LT(restore.peakKiB, kMemoryLimitKiB);
    size_t depth = 0;
    for (fs::path at = root_ / "out" / "n"; fs::is_directory(at) && depth < 100; at /= "n") ++depth;
    EXPECT_EQ(depth, 100u);
    // Deeper than a path can reach: removed as rm does, one folder at a time.
    EXPECT_EQ(std::system(("rm -rf '" + (root_ / "out").string() + "'").c_str()), 0);
}

}  // namespace
}  // namespace QVTRLibV2::e2e
