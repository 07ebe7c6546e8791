/*
 * Checks how two job services classify files by their header: a legacy one with narrow paths and a
 * current one with wide paths. Each service accepts only its own header version and reports a
 * library result, a system result or no error. On failure, the legacy service's error text is the
 * path. The fixture writes files under a per-process temporary folder and removes it after each
 * test. Both services run over fake engines, so only detection and opening are exercised. The open
 * test also checks that an open container keeps writers out until it is closed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "jobservice/job_service.h"
#include "tests/jobservice/fake_engine.h"
#include "windows_formats/container_framing.h"

namespace qxv::jobservice {
namespace {

namespace fs = std::filesystem;

class ContainerDetection : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps parallel test runs apart, and any folder left by an earlier run is
        // removed first.
        root_ = fs::temp_directory_path() / ("qxv-detect-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "folder");
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string Write(const std::string& name, const std::string& bytes)
    {
        std::ofstream(root_ / name, std::ios::binary) << bytes;
        return (root_ / name).string();
    }
    // A header is the 16-character signature, then the version as four little-endian bytes, then
    // eight 0x01 bytes: 28 bytes in all.
    static std::string Header(uint32_t version, const std::string& signature = "Orvan Vaultine  ")
    {
        std::string header = signature;
        for (int i = 0; i < 4; ++i) header += static_cast<char>(version >> (8 * i));
        return header + std::string(8, '\x01');
    }

    fs::path root_;
    testing::Script<std::string> narrowScript_;
    testing::Script<std::u16string> wideScript_;
    // The legacy service takes narrow paths and matches header version 1. The current one takes
    // wide paths and matches version 2. Each has its own fake engine and script.
    JobServiceA legacy_{
        {JobDialect::Legacy, 100, [](MFCEx::CFileW& file) { return container::MatchFileHeader(file, 1); }},
        std::make_unique<testing::FakeEngine<std::string>>(narrowScript_)};
    JobServiceW current_{
        {JobDialect::Current, 200, [](MFCEx::CFileW& file) { return container::MatchFileHeader(file, 2); }},
        std::make_unique<testing::FakeEngine<std::u16string>>(wideScript_)};
};

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

TEST_F(ContainerDetection, ClassifiesPathsForBothLibraries)
{
    struct Case {
        const char* what;
        std::string path;
        int32_t current;
        ResultPair currentResult;
        int32_t legacy;
        ResultPair legacyResult;
    };
    // The other signature differs from the default only in its last character. The short file
    // holds 19 bytes, which cuts the version field after three of its four bytes.
    const Case cases[] = {
        {"current container", Write("v2.lock", Header(2)), 1, {kResultNone, 0}, 0, {kResultLibrary, 2}},
        {"legacy container", Write("v1.lock", Header(1)), 0, {kResultLibrary, 2}, 1, {kResultNone, 0}},
        {"version 3", Write("v3.lock", Header(3)), 0, {kResultLibrary, 2}, 0, {kResultLibrary, 2}},
        {"other signature",
         Write("other", Header(2, "Orvan Vaultine 2")),
         0,
         {kResultLibrary, 1},
         0,
         {kResultLibrary, 1}},
        {"shorter than a header",
         Write("short", Header(2).substr(0, 19)),
         0,
         {kResultLibrary, 1},
         0,
         {kResultLibrary, 1}},
        {"empty file", Write("empty", ""), 0, {kResultLibrary, 1}, 0, {kResultLibrary, 1}},
        {"folder", (root_ / "folder").string(), 0, {kResultLibrary, 1}, 0, {kResultLibrary, 1}},
        {"missing", (root_ / "missing.lock").string(), 0, {kResultSystem, 2}, 0, {kResultSystem, 2}},
        {"missing parent", (root_ / "nowhere" / "x.lock").string(), 0, {kResultSystem, 3}, 0, {kResultSystem, 3}},
    };
    // Every path is tried on both services. A missing file and a file under a missing folder are
    // expected to give different system codes.
    for (const auto& c : cases) {
        EXPECT_EQ(current_.CheckContainer(Wide(c.path)), c.current) << c.what;
        EXPECT_EQ(current_.LastResult(), c.currentResult) << c.what;
        EXPECT_EQ(legacy_.CheckContainer(c.path), c.legacy) << c.what;
        EXPECT_EQ(legacy_.LastResult(), c.legacyResult) << c.what;
        // A failure names the path in question; success leaves no text.
        EXPECT_EQ(legacy_.LastErrorText(), c.legacyResult.kind == kResultNone ? "" : c.path) << c.what;
    }
}

TEST_F(ContainerDetection, LegacyTellsALostCharacterFromARealQuestionMark)
{
    // Appending '?' to a real container's path names no file. The legacy service reports
    // kCodeNotRepresentable for it rather than a system error.
    EXPECT_EQ(legacy_.CheckContainer(Write("v1.lock", Header(1)) + "?"), 0);  // leads nowhere: lost
    EXPECT_EQ(legacy_.LastResult(), (ResultPair{kResultLibrary, kCodeNotRepresentable}));
    EXPECT_EQ(legacy_.CheckContainer(Write("real?.lock", Header(1))), 1);  // a name that holds '?'
    EXPECT_EQ(legacy_.LastResult(), (ResultPair{kResultNone, 0}));
}

TEST_F(ContainerDetection, OpenKeepsWritingDeniedUntilClose)
{
    const std::string path = Write("v3.lock", Header(3));
    ContainerHandle handle = current_.OpenContainer(Wide(path));  // the version is not compared here
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(current_.LastResult(), (ResultPair{kResultNone, 0}));

    MFCEx::CFileW writer;
    MFCEx::CFileExceptionW error;
    // While the handle is open, a read-write open with shareDenyWrite fails as a sharing violation
    // with OS code 32.
    EXPECT_FALSE(writer.Open(Wide(path), MFCEx::CFileW::modeReadWrite | MFCEx::CFileW::shareDenyWrite, &error));
    EXPECT_EQ(error.m_lOsError, 32);
    EXPECT_EQ(error.m_cause, MFCEx::CFileExceptionW::sharingViolation);

    // After closing, the same open succeeds, and closing a null handle returns -1.
    EXPECT_EQ(current_.CloseContainer(std::move(handle)), 0);
    EXPECT_TRUE(writer.Open(Wide(path), MFCEx::CFileW::modeReadWrite | MFCEx::CFileW::shareDenyWrite, &error));
    EXPECT_EQ(current_.CloseContainer(nullptr), -1);
}

TEST_F(ContainerDetection, OpenRefusesOtherSignaturesAndMissingFiles)
{
    // Without the signature the open returns no handle and reports library code 1, as detection
    // does. A missing file gives system code 2, with its path as the error text.
    EXPECT_EQ(legacy_.OpenContainer(Write("other", "plain text, not a container")), nullptr);
    EXPECT_EQ(legacy_.LastResult(), (ResultPair{kResultLibrary, 1}));
    EXPECT_EQ(legacy_.OpenContainer((root_ / "missing").string()), nullptr);
    EXPECT_EQ(legacy_.LastResult(), (ResultPair{kResultSystem, 2}));
    EXPECT_EQ(legacy_.LastErrorText(), (root_ / "missing").string());
}

}  // namespace
}  // namespace qxv::jobservice
