/*
 * Tests ParseCommandLine and ParseArguments, which turn argv into a CommandLineRequest: a launch
 * mode, the plain items, the containers split between the current and the legacy library, and an
 * error text in UTF-16 and in code page 932. The fixture writes real files into a fresh temporary
 * folder and runs fresh library instances over them: plain text, a file too short for a header,
 * container headers of versions 1, 2 and 3, and names that code page 932 cannot hold. One table
 * covers flags, classification and missing paths. A second table swaps both libraries for
 * ScriptedInspection to reach results that real files cannot produce, and the last tests cover
 * --help, --version and unknown long options.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "app/message_texts.h"
#include "engine_v1/library.h"
#include "engine_v2/library.h"
#include "platform/text_encoding.h"
#include "platform/win32_error.h"

namespace qxv::app {
namespace {

namespace fs = std::filesystem;
using jobservice::ResultPair;

// The texts are spelled out here, apart from the program's constants.
const std::u16string kAdvice =
    u"ファイル名またはパスが長い場合は、ファイル名を変更するかほかのフォルダにコピーしてください。"
    u"ファイルが作成できない場合は、ほかのフォルダか環境で再実行してください。";
// Advice for a path that is not there, used in place of kAdvice.
const std::u16string kMissingAdvice = u"この場所にはありません。移動したか、名前を変えましたか？";
// The legacy library's text for a container whose version neither library accepts.
const std::u16string kOtherVersion = u"バージョンが異なる暗号ファイルのため復号化できません。";
// Shown when a legacy-format container's name cannot be written in code page 932.
const std::u16string kNoUnicodeNames =
    u"ブリンドル形式は、Unicode文字を含むファイル名またはフォルダ名をサポートしていません。";

// value() throws if the text is not valid UTF-8, which fails the test.
std::u16string U16(const std::string& utf8) { return platform::Utf16FromUtf8(utf8).value(); }
// Converts to code page 932 and drops the flag that tells whether characters were lost.
std::string Narrow(const std::u16string& text) { return platform::Cp932FromUtf16(text).bytes; }

// A container is only its header here: the signature and a version.
void WriteHeader(const fs::path& path, uint32_t version)
{
    std::ofstream out(path, std::ios::binary);
    out << "Orvan Vaultine  ";
    // The version follows the signature as four bytes, least significant first: version 2 gives 02
    // 00 00 00.
    for (int shift = 0; shift < 32; shift += 8) out.put(static_cast<char>(version >> shift & 0xFF));
}

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id, a counter and a random value keep folder names apart across tests and
        // parallel processes.
        static std::atomic<int> counter{0};
        root_ = fs::temp_directory_path() / ("qxv_command_line_test_" + std::to_string(getpid()) + "_" +
                                             std::to_string(counter++) + "_" + std::to_string(std::random_device{}()));
        // ASSERT stops the test if the folder already exists or cannot be made.
        ASSERT_TRUE(fs::create_directory(root_));
        WriteText(root_ / "plain.txt", "just text, longer than a header would be");
        WriteText(root_ / "short.lock", "Orvan Vau");  // too short to hold a header
        // Version 2 belongs to the current library, 1 to the legacy one and 3 to neither; the
        // non-ASCII names test what the legacy 932 list can hold.
        WriteHeader(root_ / "current.lock", 2);
        WriteHeader(root_ / "second.lock", 2);
        WriteHeader(root_ / "legacy.lock", 1);
        WriteHeader(root_ / "future.lock", 3);
        WriteHeader(root_ / "旧形式.lock", 1);
        WriteHeader(root_ / "😀.lock", 1);
        WriteHeader(root_ / "😀2.lock", 2);
        fs::create_directory(root_ / "folder");
    }

    void TearDown() override
    {
        // Cleanup errors are ignored, so TearDown never fails a test.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // "{dir}" stands for the test's folder.
    std::string Expand(std::string text) const
    {
        const std::string dir = root_.string();
        // The search resumes after the inserted folder, so a folder path that itself contains
        // {dir} cannot make the loop run forever.
        for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at + dir.size()))
            text.replace(at, 5, dir);
        return text;
    }

    CommandLineRequest Parse(const std::vector<std::string>& arguments)
    {
        // A fixed program path as argv[0]; it is never examined.
        std::vector<std::string> argv{"/opt/qxvaultine2/qxvaultine2"};
        for (const std::string& argument : arguments) argv.push_back(Expand(argument));
        // Uses this fixture's own library instances, not the process-wide ones.
        return ParseCommandLine(argv, current_, legacy_);
    }

    fs::path root_;
    // Fresh libraries, so no result is left over from another test.
    QVTRLibV2::JobService current_{QVTRLibV2::kIdentity, std::make_unique<QVTRLibV2::Engine>()};
    QVTRLibV1::JobService legacy_{QVTRLibV1::kIdentity, std::make_unique<QVTRLibV1::Engine>()};
};

// One row gives arguments with {dir} placeholders and the expected request; paths are written once
// in UTF-8 and converted in the test body.
struct ParseCase {
    const char* name;
    std::vector<std::string> arguments;
    LaunchMode mode;
    std::vector<std::string> items;
    std::vector<std::string> currentContainers;
    std::vector<std::string> legacyContainers;  // UTF-8 here, 932 in the request
    std::string errorTextW;                     // UTF-8 here
    std::u16string errorText;                   // 932 in the request
};

// UTF-8 copies, so the table can join them with std::string paths before expansion.
const std::string kAdviceUtf8 = platform::Utf8FromUtf16(kAdvice);
const std::string kMissingAdviceUtf8 = platform::Utf8FromUtf16(kMissingAdvice);
// The part of a missing-file message between the path and the advice.
const std::string kMissingFileText =
    "\nファイルアクセス時にエラーが発生しました。（指定されたファイルが見つかりません。）\n";

// Rows show that only -e, -E, -d and -D pick a mode, that other single-dash words are ignored
// unless reserved, that the last mode flag wins, that a list of only containers decrypts with
// items left empty, and that one plain item turns the run into encryption with every path an item.
const std::vector<ParseCase> kParseCases = {
    {"NoArguments", {}, kLaunchSettings, {}, {}, {}, "", u""},
    {"FlagE", {"-e"}, kLaunchEncrypt, {}, {}, {}, "", u""},
    {"FlagUpperE", {"-E"}, kLaunchEncrypt, {}, {}, {}, "", u""},
    {"FlagUpperD", {"-D"}, kLaunchDecrypt, {}, {}, {}, "", u""},
    {"FlagEdIgnored", {"-ed"}, kLaunchSettings, {}, {}, {}, "", u""},
    {"FlagXIgnored", {"-x"}, kLaunchSettings, {}, {}, {}, "", u""},
    {"LoneHyphenIgnored", {"-"}, kLaunchSettings, {}, {}, {}, "", u""},
    {"LaterModeFlagWins", {"-e", "-d"}, kLaunchDecrypt, {}, {}, {}, "", u""},
    {"EmptyArgumentNamesNothing", {""}, kLaunchSettings, {}, {}, {}, "", u""},
    {"OnlyContainers",
     {"{dir}/current.lock", "{dir}/legacy.lock", "{dir}/second.lock"},
     kLaunchDecrypt,
     {},
     {"{dir}/current.lock", "{dir}/second.lock"},
     {"{dir}/legacy.lock"},
     "",
     u""},
    {"OnePlainFileAmongContainers",
     {"{dir}/current.lock", "{dir}/plain.txt", "{dir}/legacy.lock"},
     kLaunchEncrypt,
     {"{dir}/current.lock", "{dir}/plain.txt", "{dir}/legacy.lock"},
     {},
     {},
     "",
     u""},
    {"Folder", {"{dir}/folder"}, kLaunchEncrypt, {"{dir}/folder"}, {}, {}, "", u""},
    {"FileTooShortForAHeader", {"{dir}/short.lock"}, kLaunchEncrypt, {"{dir}/short.lock"}, {}, {}, "", u""},
    {"MissingFile",
     {"{dir}/missing.txt"},
     kLaunchError,
     {},
     {},
     {},
     "{dir}/missing.txt" + kMissingFileText + kMissingAdviceUtf8,
     u""},
    {"MissingFolder",
     {"{dir}/nothing/x.txt"},
     kLaunchError,
     {},
     {},
     {},
     "{dir}/nothing/x.txt\nファイルアクセス時にエラーが発生しました。（指定されたパスが見つかりません。）\n" +
         kMissingAdviceUtf8,
     u""},
    // A slash starts a path here, never a flag.
    {"SlashIsAPath",
     {"/e", "{dir}/plain.txt"},
     kLaunchError,
     {},
     {},
     {},
     "/e" + kMissingFileText + kMissingAdviceUtf8,
     u""},
    // The first failure stops the examination: later flags and paths change nothing.
    {"FirstFailureStops",
     {"{dir}/plain.txt", "{dir}/gone1", "-d", "{dir}/gone2", "{dir}/current.lock"},
     kLaunchError,
     {},
     {},
     {},
     "{dir}/gone1" + kMissingFileText + kMissingAdviceUtf8,
     u""},
    {"FlagBeforeFailureDoesNotSaveIt",
     {"-e", "{dir}/gone"},
     kLaunchError,
     {},
     {},
     {},
     "{dir}/gone" + kMissingFileText + kMissingAdviceUtf8,
     u""},
    // Explicit modes leave the lists as classified.
    {"DecryptFlagKeepsPlainItems",
     {"-d", "{dir}/plain.txt", "{dir}/current.lock"},
     kLaunchDecrypt,
     {"{dir}/plain.txt", "{dir}/current.lock"},
     {"{dir}/current.lock"},
     {},
     "",
     u""},
    {"EncryptFlagKeepsContainers",
     {"{dir}/legacy.lock", "-e"},
     kLaunchEncrypt,
     {"{dir}/legacy.lock"},
     {},
     {"{dir}/legacy.lock"},
     "",
     u""},
    // Reserved flags stop the automatic choice only.
    {"ReservedP", {"-p", "{dir}/plain.txt"}, kLaunchSettings, {"{dir}/plain.txt"}, {}, {}, "", u""},
    {"ReservedPt",
     {"{dir}/current.lock", "-pt"},
     kLaunchSettings,
     {"{dir}/current.lock"},
     {"{dir}/current.lock"},
     {},
     "",
     u""},
    {"ReservedUnregisterAnyCase",
     {"-UNREGISTER", "{dir}/plain.txt"},
     kLaunchSettings,
     {"{dir}/plain.txt"},
     {},
     {},
     "",
     u""},
    {"ReservedUnregserverAnyCase",
     {"-unregserver", "{dir}/plain.txt"},
     kLaunchSettings,
     {"{dir}/plain.txt"},
     {},
     {},
     "",
     u""},
    {"UpperPIsNotReserved", {"-P", "{dir}/plain.txt"}, kLaunchEncrypt, {"{dir}/plain.txt"}, {}, {}, "", u""},
    {"UpperDdeIsNotReserved", {"-DDE", "{dir}/plain.txt"}, kLaunchEncrypt, {"{dir}/plain.txt"}, {}, {}, "", u""},
    {"ReservedWithExplicitMode",
     {"-dde", "-e", "{dir}/current.lock"},
     kLaunchEncrypt,
     {"{dir}/current.lock"},
     {"{dir}/current.lock"},
     {},
     "",
     u""},
    // Signature present, but neither library's version: the legacy library's text.
    {"UnknownVersion", {"{dir}/future.lock"}, kLaunchError, {}, {}, {}, "", kOtherVersion},
    // Named as typed: its 932 form has lost what the format cannot hold.
    {"LegacyContainerWithoutA932Name",
     {"{dir}/😀.lock"},
     kLaunchError,
     {},
     {},
     {},
     "{dir}/😀.lock\n" + platform::Utf8FromUtf16(kNoUnicodeNames),
     kNoUnicodeNames},
    {"CurrentContainerWithAnyName", {"{dir}/😀2.lock"}, kLaunchDecrypt, {}, {"{dir}/😀2.lock"}, {}, "", u""},
};

// Prints each case by its name in test output.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class CommandLineTable : public CommandLineTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(CommandLineTable, Classifies)
{
    const ParseCase& c = GetParam();
    const CommandLineRequest request = Parse(c.arguments);

    EXPECT_EQ(request.mode, c.mode);
    std::vector<std::u16string> items, current;
    std::vector<std::string> legacy;
    // Expected paths are expanded, then converted to the form the request holds: UTF-16 for items
    // and current containers, 932 bytes for legacy ones.
    for (const std::string& item : c.items) items.push_back(U16(Expand(item)));
    for (const std::string& path : c.currentContainers) current.push_back(U16(Expand(path)));
    for (const std::string& path : c.legacyContainers) legacy.push_back(Narrow(U16(Expand(path))));
    EXPECT_EQ(request.items, items);
    EXPECT_EQ(request.currentContainers, current);
    EXPECT_EQ(request.legacyContainers, legacy);
    // Expanded too, because the wide text embeds the missing path.
    EXPECT_EQ(request.errorTextW, U16(Expand(c.errorTextW)));
    EXPECT_EQ(request.errorText, Narrow(c.errorText));
}

// Test names come from the case names, so those must be unique and consist only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineTable, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& test) { return test.param.name; });

TEST_F(CommandLineTest, FlagsAndClassificationSetTheirMarks)
{
    // -p after the paths still sets reservedFlagSeen: flags may stand anywhere.
    CommandLineRequest request = Parse({"{dir}/plain.txt", "{dir}/current.lock", "-p"});
    EXPECT_TRUE(request.pathGiven);
    EXPECT_TRUE(request.hasPlainItems);
    EXPECT_TRUE(request.hasContainers);
    EXPECT_TRUE(request.reservedFlagSeen);

    // An empty argument and an ignored flag set no marks, and -e is no path.
    request = Parse({"-e", "", "-x"});
    EXPECT_FALSE(request.pathGiven);
    EXPECT_FALSE(request.hasPlainItems);
    EXPECT_FALSE(request.hasContainers);
    EXPECT_FALSE(request.reservedFlagSeen);
}

TEST_F(CommandLineTest, LegacyContainerListHoldsCodePage932)
{
    const CommandLineRequest request = Parse({"{dir}/旧形式.lock"});
    EXPECT_EQ(request.mode, kLaunchDecrypt);
    ASSERT_EQ(request.legacyContainers.size(), 1u);
    // The legacy list holds the path as code page 932 bytes, not UTF-8.
    EXPECT_EQ(request.legacyContainers[0], root_.string() + "/\x8B\x8C\x8C\x60\x8E\xAE.lock");
}

TEST_F(CommandLineTest, ArgumentThatIsNotUtf8ParsesNothing)
{
    // The valid container before it is not classified either: the split failed as a whole.
    const CommandLineRequest request = Parse({"{dir}/current.lock", "{dir}/\xFF.txt"});
    // One bad argument discards the whole list: settings mode with no items, even though the first
    // path was a valid container.
    EXPECT_EQ(request.mode, kLaunchSettings);
    EXPECT_TRUE(request.items.empty());
    EXPECT_TRUE(request.currentContainers.empty());
    EXPECT_FALSE(request.pathGiven);
}

TEST_F(CommandLineTest, ProgramPathIsNeverRead)
{
    // Invalid UTF-8 in argv[0] does not trigger the fallback for arguments that are not UTF-8.
    const std::vector<std::string> argv{"/opt/\xFF/qxvaultine2", Expand("{dir}/current.lock")};
    EXPECT_EQ(ParseCommandLine(argv, current_, legacy_).mode, kLaunchDecrypt);
}

TEST_F(CommandLineTest, ProcessWideLibraries)
{
    const std::string plain = Expand("{dir}/plain.txt");
    const std::string container = Expand("{dir}/current.lock");
    const char* argv[] = {"qxvaultine2", container.c_str()};
    // The argc/argv overload uses the process-wide library instances.
    EXPECT_EQ(ParseCommandLine(2, argv).mode, kLaunchDecrypt);
    const char* mixed[] = {"qxvaultine2", container.c_str(), plain.c_str()};
    const CommandLineRequest request = ParseCommandLine(3, mixed);
    EXPECT_EQ(request.mode, kLaunchEncrypt);
    // With a plain file present, the container counts as an item too.
    EXPECT_EQ(request.items.size(), 2u);
}

// A library that answers as told, for the results real files cannot provoke.
template <typename String>
class ScriptedInspection final : public ContainerInspection<String> {
public:
    // What CheckContainer returns; the cases below use 1 where the library calls the file its
    // container.
    int32_t answer = 0;
    ResultPair result{};
    String errorText;
    platform::Win32Error lastError = 0;  // left behind by the check
    // Counts CheckContainer calls, so tests can tell whether the legacy library was asked.
    int calls = 0;

    int32_t CheckContainer(const String&) override
    {
        ++calls;
        // Leaves the last error behind the way a real check would, since the parser reads it when
        // no result is reported.
        platform::SetLastError(lastError);
        return answer;
    }
    ResultPair GetLastResult() override { return result; }
    String GetLastErrorText() override { return errorText; }
};

// Per row: the current library's answer, result and text, the legacy library's result and text,
// the shared last error, both expected texts, whether the legacy library must be asked, and the
// mode, which is error unless stated.
struct ScriptedCase {
    const char* name;
    int32_t currentAnswer;
    ResultPair currentResult;
    std::u16string currentText;
    ResultPair legacyResult;
    std::u16string legacyText;  // 932 when handed out
    platform::Win32Error lastError;
    std::u16string expectedW;
    std::u16string expectedNarrow;  // 932 in the request
    bool legacyAsked;
    LaunchMode mode = kLaunchError;
};

// A path under a folder that should not exist, for the cases where the parser names the argument
// itself.
const std::u16string kPath = u"/nonexistent_qxv_folder/報告.txt";

// One row a case reads better than one field a line.
// clang-format off
const std::vector<ScriptedCase> kScriptedCases = {
    {"CurrentOtherLibraryCode", 0, {jobservice::kResultLibrary, jobservice::kCodeBusy}, u"", {}, u"", 0,
     kOtherVersion, u"", false},
    {"CurrentUnknownCode", 0, {jobservice::kResultLibrary, jobservice::kCodeUnknown}, u"", {}, u"", 0, kOtherVersion,
     u"", false},
    // The library's own text names the file, with the advice.
    {"CurrentSystemError", 0, {jobservice::kResultSystem, 5}, u"/data/other", {}, u"", 0,
     u"/data/other\nファイルアクセス時にエラーが発生しました。（アクセスが拒否されました。）\n" + kAdvice, u"", false},
    // No result but a system error: the argument named, no advice.
    {"CurrentNoResultWithSystemError", 0, {}, u"", {}, u"", 32,
     kPath + u"\nファイルアクセス時にエラーが発生しました。（プロセスはファイルにアクセスできません。別のプロセスが使用中です。）",
     u"", false},
    {"CurrentNoResultNoError", 0, {}, u"", {}, u"", 0, u"", u"", false},
    {"LegacyPlainItem", 0, {jobservice::kResultLibrary, jobservice::kCodeOtherVersion}, u"",
     {jobservice::kResultLibrary, jobservice::kCodeNotContainer}, u"", 0, u"", u"", true, kLaunchEncrypt},
    {"LegacyOtherVersion", 0, {jobservice::kResultLibrary, jobservice::kCodeOtherVersion}, u"",
     {jobservice::kResultLibrary, jobservice::kCodeOtherVersion}, u"", 0, u"", kOtherVersion, true},
    {"LegacyNotRepresentable", 0, {jobservice::kResultLibrary, jobservice::kCodeOtherVersion}, u"",
     {jobservice::kResultLibrary, jobservice::kCodeNotRepresentable}, u"", 0, kPath + u"\n" + kNoUnicodeNames,
     kNoUnicodeNames, true},
    {"LegacySystemError", 0, {jobservice::kResultLibrary, jobservice::kCodeOtherVersion}, u"",
     {jobservice::kResultSystem, 2}, u"/data/旧", 0, u"",
     u"/data/旧\nファイルアクセス時にエラーが発生しました。（指定されたファイルが見つかりません。）\n" + kMissingAdvice, true},
    {"LegacyNoResultWithSystemError", 0, {jobservice::kResultLibrary, jobservice::kCodeOtherVersion}, u"", {}, u"", 5,
     u"", kPath + u"\nファイルアクセス時にエラーが発生しました。（アクセスが拒否されました。）", true},
    {"LegacyNoResultNoError", 0, {jobservice::kResultLibrary, jobservice::kCodeOtherVersion}, u"", {}, u"", 0, u"", u"",
     true},
    // Called a container, but the long-name form fails: the argument named, with the advice.
    {"CurrentContainerThatIsGone", 1, {}, u"", {}, u"", 0,
     kPath + u"\nファイルアクセス時にエラーが発生しました。（指定されたパスが見つかりません。）\n" + kMissingAdvice, u"",
     false},
};
// clang-format on

void PrintTo(const ScriptedCase& c, std::ostream* os) { *os << c.name; }

class ScriptedTable : public ::testing::TestWithParam<ScriptedCase> {};

TEST_P(ScriptedTable, EveryResultHasItsText)
{
    const ScriptedCase& c = GetParam();
    ScriptedInspection<std::u16string> current;
    current.answer = c.currentAnswer;
    current.result = c.currentResult;
    current.errorText = c.currentText;
    current.lastError = c.lastError;
    ScriptedInspection<std::string> legacy;
    legacy.result = c.legacyResult;
    legacy.errorText = Narrow(c.legacyText);
    legacy.lastError = c.lastError;

    // Every row passes the same path followed by -e, so a path classified as plain gives
    // encryption.
    const CommandLineRequest request = ParseArguments({kPath, u"-e"}, current, legacy);

    // The legacy library is asked only after the current one reports another version.
    EXPECT_EQ(legacy.calls, c.legacyAsked ? 1 : 0);
    EXPECT_EQ(request.mode, c.mode);
    EXPECT_EQ(request.errorTextW, c.expectedW);
    EXPECT_EQ(request.errorText, Narrow(c.expectedNarrow));
    // Items are filled exactly when parsing succeeded.
    EXPECT_EQ(request.items.empty(), c.mode == kLaunchError);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptedTable, ::testing::ValuesIn(kScriptedCases),
                         [](const ::testing::TestParamInfo<ScriptedCase>& test) { return test.param.name; });

TEST(CommandLine, LegacyContainerThatIsGoneNamesThe932Path)
{
    ScriptedInspection<std::u16string> current;
    // The current library passes the path on; the legacy one calls it a container, but the path is
    // gone, so the error goes into the narrow text only.
    current.result = {jobservice::kResultLibrary, jobservice::kCodeOtherVersion};
    ScriptedInspection<std::string> legacy;
    legacy.answer = 1;
    const CommandLineRequest request = ParseArguments({kPath}, current, legacy);
    EXPECT_EQ(request.mode, kLaunchError);
    EXPECT_TRUE(request.errorTextW.empty());
    EXPECT_EQ(request.errorText,
              Narrow(kPath + u"\nファイルアクセス時にエラーが発生しました。（指定されたパスが見つかりません。）\n" +
                     kMissingAdvice));
}

TEST(CommandLine, EachPathAskedOnceAndFlagsNever)
{
    ScriptedInspection<std::u16string> current;
    current.result = {jobservice::kResultLibrary, jobservice::kCodeNotContainer};
    ScriptedInspection<std::string> legacy;
    // Flags never reach the libraries: two paths, two calls.
    const CommandLineRequest request = ParseArguments({u"-d", u"a", u"-x", u"b", u"-e"}, current, legacy);
    EXPECT_EQ(current.calls, 2);
    EXPECT_EQ(legacy.calls, 0);
    // The last flag -e wins over -d, and since the current library said not-container, the legacy
    // one was never asked and both paths are plain items.
    EXPECT_EQ(request.mode, kLaunchEncrypt);
    EXPECT_EQ(request.items, (std::vector<std::u16string>{u"a", u"b"}));
}

}  // namespace
}  // namespace qxv::app

namespace qxv::app {
namespace {

TEST(InformationRequested, HelpAndVersionAloneArePrintedEverythingElseRunsTheProgram)
{
    // Version output is the program name, a space, the given version and a newline.
    EXPECT_EQ(InformationRequested({"qxvaultine2", "--version"}, "2.0.0"), "qxvaultine2 2.0.0\n");
    EXPECT_EQ(InformationRequested({"qxvaultine2", "--help"}, "2.0.0"), platform::Utf8FromUtf16(kTextUsage));
    // Only an exact --help or --version standing alone counts; short forms, extra arguments or
    // other letter case give nullopt and the normal run.
    for (const std::vector<std::string>& argv :
         std::vector<std::vector<std::string>>{{"qxvaultine2"},
                                               {"qxvaultine2", "-h"},
                                               {"qxvaultine2", "-v"},
                                               {"qxvaultine2", "--help", "a.txt"},
                                               {"qxvaultine2", "a.txt", "--version"},
                                               {"qxvaultine2", "--HELP"}}) {
        EXPECT_EQ(InformationRequested(argv, "2.0.0"), std::nullopt) << argv.back();
    }
}

// A "--" option we do not know is a usage error, not a path to encrypt or a
// reason to open the settings; the Windows program's single-dash flags and
// paths keep their rules.
TEST(UnknownLongOption, IsNamedWhereverItStands)
{
    // The first -- word after argv[0] that is not a lone --help or --version is named, including a
    // bare -- and --help beside a path; single-dash flags and a path that starts with a slash are
    // never named.
    const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
        {{"qxvaultine2", "--bogus"}, "--bogus"},
        {{"qxvaultine2", "a.txt", "--bogus", "--other"}, "--bogus"},
        {{"qxvaultine2", "--HELP"}, "--HELP"},
        {{"qxvaultine2", "--help", "a.txt"}, "--help"},
        {{"qxvaultine2", "--"}, "--"},
        {{"qxvaultine2"}, std::nullopt},
        {{"qxvaultine2", "--help"}, std::nullopt},
        {{"qxvaultine2", "--version"}, std::nullopt},
        {{"qxvaultine2", "-e", "a.txt", "-x"}, std::nullopt},
        {{"qxvaultine2", "/home/u/--odd"}, std::nullopt},
    };
    for (const auto& [argv, option] : cases) EXPECT_EQ(UnknownLongOption(argv), option) << argv.back();
}

}  // namespace
}  // namespace qxv::app
