// test is a decryption that writes nothing: on any container, sound or
// crafted, it ends as decrypt into an empty folder does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine_v1/library.h"
#include "engine_v2/library.h"
#include "tests/support/container_files.h"
#include "tests/support/qxvtr_runner.h"
#include "tests/support/temp_folder.h"

namespace qxv::testing {
namespace {

namespace fs = std::filesystem;

// Tags both Windows formats share.
constexpr uint16_t kPasswordKeyTag = 16;
constexpr uint16_t kCommentTag = 19;

// One data key for every container, so that a key record of one container
// opens another's data.
Bytes FixedDataKey()
{
    Bytes key(16);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x5a ^ (13 * i));
    return key;
}

// The tree at input encrypted under password "first" with a comment, whose
// record is then replaced by the key record of the same tree under "second":
// no offset moves, and the container has two key records, "second" first.
template <typename Service, typename Engine, typename String>
Bytes TwoKeyContainer(const typename Service::Identity& identity, const fs::path& folder, const fs::path& input)
{
    Service service(identity, std::make_unique<Engine>(SecretKey(FixedDataKey())));
    const auto encrypt = [&](const std::string& password, size_t commentLength) {
        const fs::path container = folder / (password + ".lock");
        const std::string job = "a -p\"" + password + "\" -c\"" + std::string(commentLength, 'c') + "\" \"" +
                                container.string() + "\" \"" + input.string() + "\"";
        service.Execute(0, String(job.begin(), job.end()));
        EXPECT_EQ(service.LastResult(), kOk);
        return ReadBytes(container);
    };
    const auto recordOf = [](const Bytes& bytes, uint16_t tag) {
        for (const RawRecord& record : RawRecords(bytes))
            if (record.tag == tag) return record;
        return RawRecord{};
    };
    const Bytes second = encrypt("second", 1);
    const RawRecord secondKey = recordOf(second, kPasswordKeyTag);
    // A comment's record grows by the same few bytes a character.
    const uint32_t one = recordOf(encrypt("first", 1), kCommentTag).length;
    const uint32_t step = recordOf(encrypt("first", 2), kCommentTag).length - one;
    if (step != 0 && secondKey.length >= one && (secondKey.length - one) % step == 0) {
        Bytes first = encrypt("first", 1 + (secondKey.length - one) / step);
        const RawRecord comment = recordOf(first, kCommentTag);
        EXPECT_EQ(comment.length, secondKey.length);
        EXPECT_LT(comment.offset, recordOf(first, kPasswordKeyTag).offset);
        std::copy_n(second.begin() + static_cast<std::ptrdiff_t>(secondKey.offset), secondKey.length,
                    first.begin() + static_cast<std::ptrdiff_t>(comment.offset));
        return first;
    }
    ADD_FAILURE() << "no comment of the key record's length";
    return {};
}

TEST(QxvtrAgreement, TestEndsAsDecryptIntoAnEmptyFolderDoes)
{
    TempFolder root("agreement");
    const auto run = [&](std::vector<std::string> args) { return RunQxvtrIn(QXVTR_PATH, root.Path(), args); };
    for (const char* folder : {"in", "file", "folder/a"}) fs::create_directories(root / folder);
    WriteBytes(root / "in" / "f.txt", Noise(3000, 1));
    WriteBytes(root / "file" / "a", Noise(10, 2));
    WriteBytes(root / "folder" / "a" / "inner.txt", Noise(10, 3));
    for (int i = 0; i < 50; ++i) fs::create_directories(root / "many" / std::to_string(i) / "a");
    WritePasswordFile(root / "first", "first");
    WritePasswordFile(root / "second", "second");

    const Bytes legacyKeys = TwoKeyContainer<QVTRLibV1::JobService, QVTRLibV1::Engine, std::string>(
        QVTRLibV1::kIdentity, root.Path(), root / "in");
    const Bytes currentKeys = TwoKeyContainer<QVTRLibV2::JobService, QVTRLibV2::Engine, std::u16string>(
        QVTRLibV2::kIdentity, root.Path(), root / "in");
    const auto written = [&](const Bytes& bytes) { return [&bytes](const fs::path& c) { WriteBytes(c, bytes); }; };
    const auto encrypted = [&](std::string format, std::vector<std::string> inputs) {
        return [&run, format, inputs](const fs::path& c) {
            std::vector<std::string> args{"encrypt",     "-q", "--password-file", "first", "--format", format,
                                          "--overwrite", "-o", c.string()};
            args.insert(args.end(), inputs.begin(), inputs.end());
            const QxvtrOutcome outcome = run(args);
            ASSERT_EQ(outcome.status, 0) << outcome.err;
        };
    };
    std::vector<std::string> manyOfOneName;
    for (int i = 0; i < 50; ++i) manyOfOneName.push_back("many/" + std::to_string(i) + "/a");

    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* passwordFile;
        int status;
    } cases[] = {
        // The last key record counts, as the legacy reader takes it.
        {"legacy, two keys, the last opens", written(legacyKeys), "first", 0},
        {"legacy, two keys, the first opens", written(legacyKeys), "second", 3},
        // Any password key record that opens it does, as the current reader takes it.
        {"current, two keys, the second opens", written(currentKeys), "first", 0},
        {"current, two keys, the first opens", written(currentKeys), "second", 0},
        {"current, folders of one name", encrypted("current", manyOfOneName), "first", 0},
        // No disk holds a file and a folder of one name in one folder: the
        // container contradicts itself, whichever comes first.
        {"current, a file then a folder of one name", encrypted("current", {"file/a", "folder/a"}), "first", 4},
        {"current, a folder then a file of one name", encrypted("current", {"folder/a", "file/a"}), "first", 4},
        {"legacy, a file then a folder of one name", encrypted("legacy", {"file/a", "folder/a"}), "first", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path container = root / "c.lock";
        c.make(container);
        const QxvtrOutcome test = run({"test", "-q", "--password-file", c.passwordFile, "c.lock"});
        EXPECT_EQ(test.status, c.status) << test.err;
        fs::remove_all(root / "out");
        const QxvtrOutcome decrypt = run({"decrypt", "-q", "--overwrite", "all", "--folder", "never", "--password-file",
                                          c.passwordFile, "-o", "out", "c.lock"});
        EXPECT_EQ(decrypt.status, c.status) << decrypt.err;
        if (c.status == 0) {
            EXPECT_TRUE(fs::exists(root / "out")) << decrypt.err;
        }
    }
}

}  // namespace
}  // namespace qxv::testing
