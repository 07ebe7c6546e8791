/*
 * Tests the rules for where decrypted output goes: whether a folder named after the container is
 * needed, given the create-folder and no-double-folder flags and the kinds of top-level entries;
 * how that folder's name and path are formed from the container path; and how choosing the output
 * root creates, reuses or refuses folders on disk. The name and path tests are typed over
 * std::string and std::u16string, with each text written once in UTF-16 and converted by Text.
 * ChooseOutputRoot wraps OpenOutputTree with a job built from the flags. TempFolder gives each
 * check a fresh folder, and Thrown captures the file exception raised.
 */
#include "container/output_path_rules.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "container/engine_failures.h"
#include "container/output_tree.h"
#include "container/text_width.h"
#include "platform/text_encoding.h"
#include "platform/win32_error.h"

namespace qxv::container {
namespace {

namespace fs = std::filesystem;
using MFCEx::CFileExceptionW;

// Texts are written once in UTF-16 and given to each library in its width.
template <typename String>
String Text(const std::u16string& text)
{
    return FromUtf16<String>(text);
}

// Converts to UTF-8 before building the std::filesystem path, so non-ASCII names reach the disk as
// UTF-8 bytes.
fs::path DiskPath(const std::u16string& path) { return fs::path(platform::Utf8FromUtf16(path)); }

// Returns a copy of the CFileExceptionW the action threw, or nullopt when it finished normally.
std::optional<CFileExceptionW> Thrown(const std::function<void()>& action)
{
    try {
        action();
    } catch (const CFileExceptionW& error) {
        return error;
    }
    return std::nullopt;
}

// The root a reader's output tree takes for a job, the container's folder
// made when the rule asks for one.
template <typename String>
String ChooseOutputRoot(const DecryptionJob<String>& job, const TopLevelEntries& topLevel)
{
    // The chosen root comes back through the out parameter.
    String root;
    OpenOutputTree(job, topLevel, root);
    return root;
}
template <typename String>
String ChooseOutputRoot(const String& outputFolder, const String& containerPath, bool createFolder, bool noDoubleFolder,
                        const TopLevelEntries& topLevel)
{
    // Sets only the two paths and two flags; every other job field stays at its default.
    DecryptionJob<String> job;
    job.outputFolder = outputFolder;
    job.containerPath = containerPath;
    job.createFolder = createFolder;
    job.noDoubleFolder = noDoubleFolder;
    return ChooseOutputRoot(job, topLevel);
}

// A fresh folder per test, unique across processes and fixtures, removed afterwards.
class TempFolder {
public:
    TempFolder()
    {
        // The counter is shared by all TempFolders in the process, so several folders made within
        // one test, such as one per case in a loop, still get distinct names.
        static std::atomic<int> counter{0};
        // current_test_info is null when no test is running, hence the "x" in the name.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = fs::temp_directory_path() / ("qxv-outroot-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(counter++) + "-" + (test ? test->name() : "x"));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempFolder()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& Path() const { return path_; }
    // Converts the UTF-8 path to the UTF-16 form the tests build their texts from.
    std::u16string Wide() const { return *platform::Utf16FromUtf8(path_.string()); }

private:
    fs::path path_;
};

enum class Edo { Off, CreateFolder, NoDoubleFolder };  // 0, 1, 2

struct EdoFlags {
    bool createFolder;
    bool noDoubleFolder;
};

// NoDoubleFolder sets createFolder too, because noDoubleFolder on its own changes nothing, as the
// rule test below shows.
EdoFlags FlagsOf(Edo edo)
{
    switch (edo) {
    case Edo::Off: return {false, false};
    case Edo::CreateFolder: return {true, false};
    case Edo::NoDoubleFolder: return {true, true};
    }
    // Reached only for a value outside the enum; it gives both flags false.
    return {};
}

struct FolderNeedCase {
    const char* what;
    Edo edo;
    std::vector<bool> topLevelIsFolder;
    bool needed;
};

TEST(OutputFolderRule, NeedsAFolderByFlagsAndTopLevelEntries)
{
    // Off never asks for a folder and create always does. No-double asks for one unless the only
    // top-level entry is a folder, or there are no entries at all.
    const std::vector<FolderNeedCase> cases = {
        {"off, one folder", Edo::Off, {true}, false},
        {"off, one file", Edo::Off, {false}, false},
        {"off, two items", Edo::Off, {true, false}, false},
        {"off, none", Edo::Off, {}, false},
        {"create, one folder", Edo::CreateFolder, {true}, true},
        {"create, one file", Edo::CreateFolder, {false}, true},
        {"create, two items", Edo::CreateFolder, {true, false}, true},
        {"create, none", Edo::CreateFolder, {}, true},
        {"no double, one folder", Edo::NoDoubleFolder, {true}, false},
        {"no double, one file", Edo::NoDoubleFolder, {false}, true},
        {"no double, folder then file", Edo::NoDoubleFolder, {true, false}, true},
        {"no double, two folders", Edo::NoDoubleFolder, {true, true}, true},
        {"no double, file then folder", Edo::NoDoubleFolder, {false, true}, true},
        {"no double, many", Edo::NoDoubleFolder, {true, true, true, false}, true},
        {"no double, none", Edo::NoDoubleFolder, {}, false},
        // noDoubleFolder alone changes nothing.
        {"only no double, one file", Edo::Off, {false}, false},
    };
    // Each case is checked twice, once with the raw kind list and once with the TopLevelEntries
    // built from it, so both forms of the rule must agree.
    for (const auto& c : cases) {
        const EdoFlags flags = FlagsOf(c.edo);
        EXPECT_EQ(NeedsContainerFolder(flags.createFolder, flags.noDoubleFolder, c.topLevelIsFolder), c.needed)
            << c.what;
        EXPECT_EQ(
            NeedsContainerFolder(flags.createFolder, flags.noDoubleFolder, TopLevelEntries::Of(c.topLevelIsFolder)),
            c.needed)
            << c.what;
    }
    // noDoubleFolder without createFolder asks for no folder, even with two files at the top.
    EXPECT_FALSE(NeedsContainerFolder(false, true, std::vector<bool>{false, false}));
}

TEST(OutputFolderRule, TopLevelEntriesKeepsTheFirstKindAndTheCount)
{
    TopLevelEntries entries;
    entries.Add(true);
    entries.Add(false);
    entries.Add(false);
    EXPECT_EQ(entries.count, 3u);
    EXPECT_TRUE(entries.firstIsFolder);  // later kinds do not overwrite the first
}

template <typename String>
class OutputFolderNames : public ::testing::Test {
};
using Widths = ::testing::Types<std::string, std::u16string>;
TYPED_TEST_SUITE(OutputFolderNames, Widths);

TYPED_TEST(OutputFolderNames, NameDropsTwoExtensionsThenTrailingBlanksAndDots)
{
    using String = TypeParam;
    // At most two extensions go, then trailing blanks and dots: "x.tar.gz.lock" loses ".lock" and
    // ".gz" and keeps "x.tar", and "my. file.lock" loses ".lock" then ". file"'s extension "
    // file", leaving "my." and then "my".
    const std::vector<std::pair<std::u16string, std::u16string>> cases = {
        {u"/home/u/report.doc.lock", u"report"},
        {u"/home/u/photos.lock", u"photos"},
        {u"/home/u/notes..lock", u"notes"},
        {u"/home/u/notes. . .lock", u"notes"},
        {u"/home/u/a b .lock", u"a b"},
        {u"/home/u/x.tar.gz.lock", u"x.tar"},
        {u"/home/u/archive", u"archive"},
        {u"/home/u/archive.lock", u"archive"},
        {u"photos.lock", u"photos"},
        // Dots in the folders above are not extensions.
        {u"/home/u.v/w.x/plain", u"plain"},
        {u"/home/u.v/w.x/one.lock", u"one"},
        // Blanks and dots inside the name stay.
        {u"/home/u/my. file.lock", u"my"},
        {u"/home/u/ my file.lock", u" my file"},
        {u"/home/u/報告書.doc.lock", u"報告書"},
        {u"/home/u/写真　.lock", u"写真　"},  // an ideographic space is not a blank here
    };
    for (const auto& [container, name] : cases) {
        EXPECT_EQ(ContainerFolderName(Text<String>(container)), Text<String>(name))
            << platform::Utf8FromUtf16(container);
    }
}

TYPED_TEST(OutputFolderNames, ANameThatComesOutEmptyUsesTheFallback)
{
    using String = TypeParam;
    const String fallback = Text<String>(kFallbackContainerFolderName);
    ASSERT_FALSE(fallback.empty());
    // Each path comes out empty: "...lock" leaves ".." once ".lock" goes and then loses its
    // remaining dots, "/home/u/" has no name after the last slash, and "" has nothing at all.
    for (const char16_t* container : {u"/home/u/.lock", u"/home/u/...lock", u"/home/u/..", u"/home/u/ .lock",
                                      u"/home/u/. .lock", u"/home/u/", u".lock", u""}) {
        EXPECT_EQ(ContainerFolderName(Text<String>(container)), fallback) << platform::Utf8FromUtf16(container);
    }
}

TYPED_TEST(OutputFolderNames, PathJoinsWithOneSlash)
{
    using String = TypeParam;
    // The name is joined to the output folder with exactly one '/', whether or not the output
    // folder ends in one. An empty name becomes the fallback, which these cases expect to be
    // "decrypted".
    const std::vector<std::tuple<std::u16string, std::u16string, std::u16string>> cases = {
        {u"/out", u"/in/photos.lock", u"/out/photos"},
        {u"/out/", u"/in/photos.lock", u"/out/photos"},
        {u"/", u"/in/photos.lock", u"/photos"},
        {u"/", u"/in/.lock", u"/decrypted"},
        {u"/out", u"/in/.lock", u"/out/decrypted"},
        // No output folder: the name stays relative instead of landing in "/".
        {u"", u"/in/photos.lock", u"photos"},
        {u"/出力", u"/in/報告書.doc.lock", u"/出力/報告書"},
    };
    for (const auto& [output, container, expected] : cases) {
        EXPECT_EQ(ContainerFolderPath(Text<String>(output), Text<String>(container)), Text<String>(expected))
            << platform::Utf8FromUtf16(output) << " + " << platform::Utf8FromUtf16(container);
    }
}

TYPED_TEST(OutputFolderNames, TheRootCountsAsExistingAndIsKeptWhenNoFolderIsNeeded)
{
    using String = TypeParam;
    // With "/" as the output folder and no folder needed, "/" is the root as given.
    const TopLevelEntries oneFolder = TopLevelEntries::Of({true});
    EXPECT_EQ(ChooseOutputRoot(Text<String>(u"/"), Text<String>(u"/in/photos.lock"), false, false, oneFolder),
              Text<String>(u"/"));
    // No-double with a single top-level folder needs no container folder, so the root stays "/"
    // even with createFolder on.
    EXPECT_EQ(ChooseOutputRoot(Text<String>(u"/"), Text<String>(u"/in/photos.lock"), true, true, oneFolder),
              Text<String>(u"/"));
}

struct RootCase {
    Edo edo;
    std::vector<bool> topLevelIsFolder;
    bool intoContainerFolder;
};

TYPED_TEST(OutputFolderNames, ChooseOutputRootCreatesTheFolderOnlyWhenNeeded)
{
    using String = TypeParam;
    const std::vector<RootCase> cases = {
        {Edo::Off, {true}, false},
        {Edo::Off, {false}, false},
        {Edo::Off, {true, false}, false},
        {Edo::Off, {}, false},
        {Edo::CreateFolder, {true}, true},
        {Edo::CreateFolder, {false}, true},
        {Edo::CreateFolder, {true, false}, true},
        {Edo::CreateFolder, {}, true},
        {Edo::NoDoubleFolder, {true}, false},
        {Edo::NoDoubleFolder, {false}, true},
        {Edo::NoDoubleFolder, {true, false}, true},
        {Edo::NoDoubleFolder, {}, false},
    };
    // Each case gets its own TempFolder, so a folder made by one case cannot make a later case
    // look as if it had created one.
    for (size_t i = 0; i < cases.size(); ++i) {
        const RootCase& c = cases[i];
        TempFolder temp;
        const EdoFlags flags = FlagsOf(c.edo);
        const std::u16string output = temp.Wide() + u"/out";
        fs::create_directory(DiskPath(output));
        const String root =
            ChooseOutputRoot(Text<String>(output), Text<String>(temp.Wide() + u"/photos.lock"), flags.createFolder,
                             flags.noDoubleFolder, TopLevelEntries::Of(c.topLevelIsFolder));
        const std::u16string expected = c.intoContainerFolder ? output + u"/photos" : output;
        EXPECT_EQ(root, Text<String>(expected)) << "case " << i;
        // The disk check pairs with the returned path: the container folder must exist exactly
        // when the root points into it.
        EXPECT_EQ(fs::is_directory(DiskPath(output + u"/photos")), c.intoContainerFolder) << "case " << i;
    }
}

TYPED_TEST(OutputFolderNames, AContainerHoldingItsOwnFolderIsNotDoubledUnlessAskedFor)
{
    using String = TypeParam;
    TempFolder temp;
    const String output = Text<String>(temp.Wide());
    const String container = Text<String>(temp.Wide() + u"/photos.lock");
    const TopLevelEntries photosFolder = TopLevelEntries::Of({true});

    // Entries "photos/..." land in <output>/photos.
    EXPECT_EQ(ChooseOutputRoot(output, container, true, true, photosFolder), output);
    EXPECT_FALSE(fs::exists(temp.Path() / "photos"));

    // Entries "photos/..." land in <output>/photos/photos.
    EXPECT_EQ(ChooseOutputRoot(output, container, true, false, photosFolder), Text<String>(temp.Wide() + u"/photos"));
    EXPECT_TRUE(fs::is_directory(temp.Path() / "photos"));
}

TYPED_TEST(OutputFolderNames, AnExistingFolderIsReusedWithItsContents)
{
    using String = TypeParam;
    TempFolder temp;
    fs::create_directory(temp.Path() / "report");
    // A file placed in the folder beforehand shows whether reuse empties or replaces the folder.
    std::ofstream(temp.Path() / "report" / "kept.txt") << "old";

    // The output path ends in '/', yet the expected root has a single slash before "report".
    const String root = ChooseOutputRoot(Text<String>(temp.Wide() + u"/"), Text<String>(u"/in/report.doc.lock"), true,
                                         false, TopLevelEntries::Of({false}));
    EXPECT_EQ(root, Text<String>(temp.Wide() + u"/report"));
    std::ifstream kept(temp.Path() / "report" / "kept.txt");
    std::string content;
    kept >> content;
    EXPECT_EQ(content, "old");
}

TYPED_TEST(OutputFolderNames, ANonFolderAtThePathStopsTheJobWithThePath)
{
    using String = TypeParam;
    TempFolder temp;
    fs::create_directory(temp.Path() / "target");
    std::ofstream(temp.Path() / "file") << "x";
    // A link to a folder and a dangling link both count as something other than a folder at the
    // path, and the checks after the loop confirm that neither link was followed.
    fs::create_symlink(temp.Path() / "target", temp.Path() / "linkToFolder");
    fs::create_symlink(temp.Path() / "missing", temp.Path() / "danglingLink");

    for (const char16_t* name : {u"file", u"linkToFolder", u"danglingLink"}) {
        const std::u16string folder = temp.Wide() + u"/" + name;
        const auto error = Thrown([&] {
            ChooseOutputRoot(Text<String>(temp.Wide()), Text<String>(std::u16string(u"/in/") + name + u".lock"), true,
                             false, TopLevelEntries::Of({false}));
        });
        ASSERT_TRUE(error.has_value()) << platform::Utf8FromUtf16(name);
        // Every kind is expected to throw the already-exists system number with cause
        // accessDenied, naming the full folder path.
        EXPECT_EQ(error->m_lOsError, static_cast<int32_t>(platform::kErrorAlreadyExists));
        EXPECT_EQ(error->m_cause, CFileExceptionW::accessDenied);
        EXPECT_EQ(error->m_strFileName, folder);
    }
    // Nothing was made through the links.
    EXPECT_TRUE(fs::is_empty(temp.Path() / "target"));
    EXPECT_FALSE(fs::exists(temp.Path() / "missing"));
    EXPECT_TRUE(fs::is_regular_file(temp.Path() / "file"));
}

TYPED_TEST(OutputFolderNames, AMissingOutputFolderStopsTheJobWithTheFolderPath)
{
    using String = TypeParam;
    TempFolder temp;
    const std::u16string output = temp.Wide() + u"/absent";
    // The output folder itself is absent: the job stops without creating it, and the error names
    // the output folder rather than the container folder inside it.
    const auto error = Thrown([&] {
        ChooseOutputRoot(Text<String>(output), Text<String>(u"/in/photos.lock"), true, false,
                         TopLevelEntries::Of({false}));
    });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->m_lOsError, static_cast<int32_t>(platform::kErrorPathNotFound));
    EXPECT_EQ(error->m_strFileName, output);
    EXPECT_FALSE(fs::exists(DiskPath(output)));
}

TYPED_TEST(OutputFolderNames, AnEmptyNameGetsTheFallbackFolderNotTheOutputFolder)
{
    using String = TypeParam;
    TempFolder temp;
    // The container sits in the output folder: its own name must not be taken for the folder.
    std::ofstream(temp.Path() / ".lock") << "container";
    const String root = ChooseOutputRoot(Text<String>(temp.Wide()), Text<String>(temp.Wide() + u"/.lock"), true, false,
                                         TopLevelEntries::Of({false}));
    // The name comes out empty, so the fallback folder is made inside the output folder instead of
    // the output folder being used as the root.
    EXPECT_EQ(root, Text<String>(temp.Wide() + u"/" + kFallbackContainerFolderName));
    EXPECT_NE(root, Text<String>(temp.Wide()));
    EXPECT_TRUE(fs::is_directory(DiskPath(temp.Wide() + u"/" + kFallbackContainerFolderName)));
}

TEST(OutputFolderRule, BothWidthsMakeTheSameFolderOnDisk)
{
    TempFolder temp;
    const std::u16string container = u"/in/報告書.doc.lock";
    const std::string narrowRoot =
        ChooseOutputRoot(FromUtf16<std::string>(temp.Wide()), FromUtf16<std::string>(container), true, false,
                         TopLevelEntries::Of({false}));
    // Converted back to UTF-16, the narrow root matches the wide expectation, so both widths spell
    // the non-ASCII name the same way.
    EXPECT_EQ(ToUtf16(narrowRoot), temp.Wide() + u"/報告書");
    EXPECT_TRUE(fs::is_directory(DiskPath(temp.Wide() + u"/報告書")));
    // The wide library finds it there and reuses it.
    EXPECT_EQ(ChooseOutputRoot(temp.Wide(), container, true, false, TopLevelEntries::Of({false})),
              temp.Wide() + u"/報告書");
}

TEST(OutputFolderRule, TheJobOverloadReadsTheJobsFlagsAndPaths)
{
    TempFolder temp;
    DecryptionJob<std::u16string> job;
    job.outputFolder = temp.Wide();
    job.containerPath = u"/in/photos.lock";
    job.createFolder = true;
    job.noDoubleFolder = true;
    // One top-level folder with no-double needs no container folder, so the root is the output
    // folder itself.
    EXPECT_EQ(ChooseOutputRoot(job, TopLevelEntries::Of({true})), temp.Wide());
    // A single top-level file does need one, so the root is the "photos" folder made inside the
    // output folder.
    EXPECT_EQ(ChooseOutputRoot(job, TopLevelEntries::Of({false})), temp.Wide() + u"/photos");
    job.createFolder = false;
    job.outputFolder = temp.Wide() + u"/elsewhere";
    fs::create_directory(DiskPath(job.outputFolder));
    // With createFolder off, no folder is ever needed, so the root is the new output folder as
    // given.
    EXPECT_EQ(ChooseOutputRoot(job, TopLevelEntries::Of({false})), job.outputFolder);
}

}  // namespace
}  // namespace qxv::container
