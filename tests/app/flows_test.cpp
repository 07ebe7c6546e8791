/*
 * Drives the program's encryption and decryption flows from end to end against real libraries and
 * a scripted user interface. Each test sets a settings record and queues answers on a ScriptedUi
 * fake, then runs RunEncryptionMode or RunDecryptionMode through a FlowEnvironment. It then checks
 * the order of UI calls, the texts shown, the job return codes and the files left on disk. SetUp
 * lays out a temporary tree of Desktop, Documents, Program and src (a file and a subfolder), and
 * ResetUi must come before each scripted run so queues and results start empty. Legacy paths
 * travel as code page 932 bytes and current ones as UTF-16.
 */
#include "app/flows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/file_error_message.h"
#include "app/job_builders.h"
#include "app/key_files.h"
#include "app/message_texts.h"
#include "crypto/key_text.h"
#include "crypto/x25519.h"
#include "engine_v1/library.h"
#include "engine_v2/library.h"
#include "engine_v3/container_format.h"
#include "formats/registry.h"
#include "jobservice/job_string.h"
#include "platform/text_encoding.h"
#include "platform/win32_error.h"
#include "tests/app/scripted_ui.h"
#include "tests/support/temp_folder.h"
#include "windows_formats/container_framing.h"

namespace qxv::app {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedUi;

// The texts are spelled out here, apart from the program's constants.
const std::u16string kExistsQuestion = u"'%s'は既に存在します。\n上書きしますか？";
const std::u16string kNotAContainer = u"QX ヴォルティン2で暗号化されたファイルではありません。";
const std::u16string kOtherVersion = u"バージョンが異なる暗号ファイルのため復号化できません。";
const std::u16string kNoPasswordKey = u"このファイルはパスワードでは復号できません。";
const std::u16string kChooseAgain = u"出力先を指定しなおしてください。";
// These are compared character for character with what the flows show, so a change of wording in
// the program must be made here as well.
const std::u16string kNoUnicodeNames =
    u"ブリンドル形式は、Unicode文字を含むファイル名またはフォルダ名をサポートしていません。";

// The conversion's value() is taken without a check, so a failed conversion ends the test rather
// than yielding a wrong text.
std::u16string U16(std::string_view utf8) { return platform::Utf16FromUtf8(utf8).value(); }
// Goes through the path's narrow string, which on this platform holds the stored bytes, and those
// are read as UTF-8.
std::u16string Wide(const fs::path& path) { return U16(path.string()); }
// Gives the code page 932 bytes the legacy library takes; a character with no 932 form is recorded
// as a test failure, but the lossy bytes are still returned so the test can go on.
std::string Narrow(const fs::path& path)
{
    // lostCharacters is set by the conversion when some character had no 932 form.
    const platform::NarrowText narrow = platform::Cp932FromUtf16(Wide(path));
    EXPECT_FALSE(narrow.lostCharacters) << path;
    return narrow.bytes;
}

// Binary mode keeps the text byte for byte, and the temporary stream is flushed and closed at the
// end of the statement, before any later read.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
// Reads the whole file as bytes; a file that cannot be opened gives an empty string, because the
// iterator starts at its end.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Names are sorted so that comparisons do not depend on the order in which the directory is
// listed.
std::vector<std::string> Listing(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The parameters of the container's first password key record.
crypto::CipherParameters KeyParameters(const fs::path& container)
{
    const std::string bytes = ReadText(container);
    // Walks the records after the file header; each begins with a 32-bit little-endian length that
    // counts its own header, and a 16-bit tag four bytes in. A record of length 40 at offset `at`
    // moves the walk to `at + 40`.
    for (size_t at = container::kFileHeaderLength; at + container::kRecordHeaderLength <= bytes.size();) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
        const uint32_t length = container::ReadLe32(p);
        const uint16_t tag = container::ReadLe16(p + 4);
        // A length shorter than the record header would never advance `at` or would read inside
        // the header, and one reaching past the end would read beyond the bytes, so the walk stops
        // at either.
        if (length < container::kRecordHeaderLength || at + length > bytes.size()) break;
        // Only the first record tagged 16 is decoded, from the payload that follows its header.
        if (tag == 16)
            return container::DecodeKeyRecordPayload(
                       {p + container::kRecordHeaderLength, length - container::kRecordHeaderLength})
                .parameters;
        at += length;
    }
    // Non-fatal failure, so the default parameters returned make the caller's own checks fail as
    // well instead of stopping the test here.
    ADD_FAILURE() << "no key record in " << container;
    return {};
}

// Each text is given both as 932 bytes and as UTF-16, so one answer serves a legacy or a current
// flow; the last member is left value-initialised.
NewPassword Password(const std::string& password, const std::string& comment = "")
{
    return {{Narrow(password), U16(password)}, {Narrow(comment), U16(comment)}, {}};
}
// The same pair of forms for one attempt at the unlock dialog.
DualPassword Typed(const std::string& password) { return {Narrow(password), U16(password)}; }

// Holds one temporary tree per test, the settings the flows read, and the fake that records every
// dialog the flows open.
class FlowsTest : public ::testing::Test {
protected:
    // create_directories returns false for a folder that already exists, so these assertions also
    // require a fresh temporary folder; "src" is made before "src/data" so the latter makes only
    // the last level.
    void SetUp() override
    {
        for (const char* folder : {"Desktop", "Documents", "Program", "src", "src/data"})
            ASSERT_TRUE(fs::create_directories(root_ / folder));
        WriteText(root_ / "src/report.doc", "quarterly figures");
        WriteText(root_ / "src/data/inner.txt", "inside the folder");
        // Every test starts from the defaults and sets only the fields it is about.
        settings_ = settings::DefaultSettings();
        // Kept as a member so a test can point the desktop elsewhere before the next flow builds
        // its environment.
        desktop_ = root_ / "Desktop";
        ResetUi();
    }

    // A fresh fake whose progress dialogs hand the job to its library.
    void ResetUi()
    {
        // A new fake drops the previous run's queued answers and recorded calls, which would
        // otherwise be taken as this run's.
        ui_ = std::make_unique<ScriptedUi>();
        results_.clear();
        // Each progress dialog runs its job at once on this thread and records the return code, so
        // results_ holds one entry per job started, in order.
        const auto run = [this](const ProgressJob& job) { results_.push_back(testing::ExecuteHere(job)); };
        ui_->onEncryptionJob = run;
        ui_->onDecryptionJob = run;
    }

    // Built at each call, so a desktop_ or settings_ changed by a test is what the next flow sees.
    FlowEnvironment Environment()
    {
        return {*ui_, settings_, {Wide(desktop_), Wide(root_ / "Documents"), Wide(root_ / "Program")}};
    }

    // Mode 1 as start-up reaches it: the program's own parse, then the flow.
    void Encrypt(const std::vector<std::string>& arguments)
    {
        // A program path stands first, as a real launch gives argv[0], so the parser sees the
        // arguments after it.
        std::vector<std::string> argv{"/opt/qxvaultine2/qxvaultine2"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const CommandLineRequest request =
            ParseCommandLine(argv, QVTRLibV2::Library::TheJobService(), QVTRLibV1::Library::TheJobService());
        // An ASSERT inside a helper returns only from the helper; the calling test keeps running
        // with its later checks.
        ASSERT_EQ(request.mode, kLaunchEncrypt);
        RunEncryptionMode(Environment(), request, argv);
    }

    // Skips the command-line parse and fills the request directly: current containers as UTF-16,
    // legacy ones as 932 bytes.
    void Decrypt(const std::vector<fs::path>& current, const std::vector<fs::path>& legacy = {})
    {
        CommandLineRequest request;
        request.mode = kLaunchDecrypt;
        for (const fs::path& path : current) request.currentContainers.push_back(Wide(path));
        for (const fs::path& path : legacy) request.legacyContainers.push_back(Narrow(path));
        RunDecryptionMode(Environment(), request);
    }

    // A container written straight through a library.
    fs::path MakeContainer(const std::string& name, bool legacy, const std::string& password,
                           const std::string& comment = "")
    {
        const fs::path container = root_ / name;
        const int32_t result =
            legacy ? QVTRLibV1::Library::TheJobService().Execute(
                         0, BuildEncryptJob<std::string>(Narrow(container), {Narrow(root_ / "src/report.doc")},
                                                         Narrow(password), Narrow(comment)))
                   : QVTRLibV2::Library::TheJobService().Execute(
                         0, BuildEncryptJob<std::u16string>(Wide(container), {Wide(root_ / "src/report.doc")},
                                                            U16(password), U16(comment)));
        // The path is returned even when the job failed, so the failure shows here under the
        // container's name and later checks report what follows from it.
        EXPECT_EQ(result, 0) << name;
        return container;
    }

    // True only when the chosen library's CheckContainer returns 1, so a container made by the
    // other library does not count.
    bool IsContainer(const fs::path& path, bool legacy)
    {
        return legacy ? QVTRLibV1::Library::TheJobService().CheckContainer(Narrow(path)) == 1
                      : QVTRLibV2::Library::TheJobService().CheckContainer(Wide(path)) == 1;
    }

    // Declared before root_, so the temporary folder exists when root_'s initialiser asks for its
    // path.
    qxv::testing::TempFolder folder_{"flows"};
    const fs::path root_ = folder_.Path();
    fs::path desktop_;
    settings::SettingsRecord settings_;
    std::unique_ptr<ScriptedUi> ui_;
    std::vector<int32_t> results_;
};

// --- Encryption --------------------------------------------------------------

TEST_F(FlowsTest, EachOutputTypePutsTheContainerWhereItSays)
{
    // One row per output type; an empty expected path means the flow must end with no dialog and
    // no file.
    struct Case {
        const char* name;
        int32_t outputType;
        std::string givenFolder;  // under root
        std::string item;         // under root
        std::string expected;     // under root; empty: nothing is written
    };
    // Type 0 writes to the given folder or, when it is blank, the desktop; 1 writes beside the
    // item; 3 writes in the program folder; 4 and -1 do nothing. For "src/data/" the trailing
    // separator is dropped, so the container is named data.lock rather than .lock.
    const std::vector<Case> cases = {
        {"given folder", 0, "out", "src/report.doc", "out/report.doc.lock"},
        {"blank folder is the desktop", 0, "", "src/report.doc", "Desktop/report.doc.lock"},
        {"folder argument with a separator", 0, "out", "src/data/", "out/data.lock"},
        {"given folder with its separator", 0, "out/", "src/data", "out/data.lock"},
        {"beside the source", 1, "", "src/report.doc", "src/report.doc.lock"},
        {"beside a folder given with a separator", 1, "", "src/data/", "src/data.lock"},
        {"program folder", 3, "", "src/data/", "Program/data.lock"},
        {"unknown type", 4, "", "src/report.doc", ""},
        {"negative type", -1, "", "src/report.doc", ""},
    };
    // The given folder must exist beforehand; a later test shows that a missing one is reported,
    // not made.
    fs::create_directory(root_ / "out");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetUi();
        settings_.EncFileOutputType = c.outputType;
        // An empty folder string leaves the desktop rule to apply.
        settings_.EncFileOutputPathW = c.givenFolder.empty() ? u"" : Wide((root_ / c.givenFolder).string());
        // A password is queued only where a container is expected, so AllAnswersUsed catches a
        // dialog missing and the empty call list catches one too many.
        if (!c.expected.empty()) ui_->newPasswords.push_back(Password("pw"));

        Encrypt({(root_ / c.item).string()});

        EXPECT_TRUE(ui_->AllAnswersUsed());
        if (c.expected.empty()) {
            EXPECT_TRUE(ui_->calls.empty());  // no location, no message
            continue;
        }
        EXPECT_EQ(ui_->Methods(), (std::vector<std::string>{"AskNewPassword", "RunEncryptionJob"}));
        EXPECT_EQ(results_, std::vector<int32_t>{0});
        EXPECT_TRUE(IsContainer(root_ / c.expected, false));
        // The destination the flow handed to the job must be that same path, not only a file that
        // happens to land there.
        EXPECT_EQ(fs::path(ui_->jobs.back().destination), root_ / c.expected);
        // Removed so the next case does not meet an existing container and the overwrite question.
        fs::remove(root_ / c.expected);
    }
    // "-e" alone names nothing to encrypt.
    ResetUi();
    // The parse must still give encryption mode, since Encrypt asserts it, and the flow then stops
    // with no dialog.
    Encrypt({"-e"});
    EXPECT_TRUE(ui_->calls.empty());

    // A cancelled password leaves nothing behind, not even the creatability probe's file.
    ResetUi();
    settings_.EncFileOutputType = 0;
    settings_.EncFileOutputPathW.clear();
    // An empty answer is how the fake cancels the password dialog.
    ui_->newPasswords.push_back(std::nullopt);
    Encrypt({(root_ / "src/report.doc").string()});
    EXPECT_EQ(ui_->Methods(), std::vector<std::string>{"AskNewPassword"});
    // Each place a container could have gone is listed to show nothing was left there.
    EXPECT_TRUE(Listing(root_ / "out").empty());
    EXPECT_TRUE(Listing(root_ / "Desktop").empty());
    EXPECT_EQ(Listing(root_ / "src"), (std::vector<std::string>{"data", "report.doc"}));
}

TEST_F(FlowsTest, AskEachTimeUsesTheSaveDialogAlone)
{
    // Type 2 asks for the save path every time, with no fixed folder.
    settings_.EncFileOutputType = 2;
    ui_->savePaths.push_back(Wide(root_ / "chosen.lock"));
    ui_->newPasswords.push_back(Password("pw"));
    Encrypt({(root_ / "src/report.doc").string(), (root_ / "src/data").string()});
    EXPECT_EQ(ui_->Methods(), (std::vector<std::string>{"AskContainerSavePath", "AskNewPassword", "RunEncryptionJob"}));
    EXPECT_EQ(ui_->calls[0].text, Wide(root_ / "src/report.doc.lock"));  // beside the item, not where we run
    // The password dialog names what it will encrypt: the first item and how many.
    EXPECT_EQ(ui_->calls[1].text, Wide(root_ / "src/report.doc"));
    // Two arguments were given, so the dialog is told of two items.
    EXPECT_EQ(ui_->newPasswordItemCounts, std::vector<size_t>{2});
    EXPECT_TRUE(IsContainer(root_ / "chosen.lock", false));

    ResetUi();
    ui_->savePaths.push_back(std::nullopt);  // cancel
    Encrypt({(root_ / "src/report.doc").string()});
    EXPECT_EQ(ui_->Methods(), std::vector<std::string>{"AskContainerSavePath"});
}

TEST_F(FlowsTest, AnExistingContainerIsOverwrittenOnlyOnYes)
{
    // Type 3 puts the container at Program/report.doc.lock, where a file is placed first to raise
    // the question.
    settings_.EncFileOutputType = 3;
    const fs::path existing = root_ / "Program/report.doc.lock";
    std::u16string question = kExistsQuestion;
    // The question is the template with %s replaced by the full wide path, exactly as the flow
    // must format it.
    question.replace(question.find(u"%s"), 2, Wide(existing));

    // No: the save dialog opens beside the item being encrypted; the old file stays.
    WriteText(existing, "old contents");
    // false answers No, which leads to the save dialog rather than to overwriting.
    ui_->yesNoAnswers.push_back(false);
    ui_->savePaths.push_back(Wide(root_ / "elsewhere.lock"));
    ui_->newPasswords.push_back(Password("pw"));
    Encrypt({(root_ / "src/report.doc").string()});
    EXPECT_EQ(ui_->Methods(),
              (std::vector<std::string>{"AskYesNo", "AskContainerSavePath", "AskNewPassword", "RunEncryptionJob"}));
    EXPECT_EQ(ui_->calls[0].text, question);
    EXPECT_EQ(ui_->calls[1].text, Wide(root_ / "src/report.doc.lock"));
    EXPECT_EQ(ReadText(existing), "old contents");
    EXPECT_TRUE(IsContainer(root_ / "elsewhere.lock", false));

    // Yes: the container takes its place.
    ResetUi();
    ui_->yesNoAnswers.push_back(true);
    ui_->newPasswords.push_back(Password("pw"));
    Encrypt({(root_ / "src/report.doc").string()});
    // On Yes no save dialog opens; the container goes to the same path.
    EXPECT_EQ(ui_->Methods(), (std::vector<std::string>{"AskYesNo", "AskNewPassword", "RunEncryptionJob"}));
    EXPECT_TRUE(IsContainer(existing, false));
}

TEST_F(FlowsTest, APlaceThatCannotTakeTheContainerIsReportedOnceThenTheSaveDialogOpens)
{
    struct Case {
        const char* name;
        fs::path folder;
        platform::Win32Error error;
    };
    // A folder that does not exist must be reported with the path-not-found error.
    std::vector<Case> cases = {{"missing folder", root_ / "missing", platform::kErrorPathNotFound}};
    fs::create_directory(root_ / "locked");
    // Read and enter only, so creating a file inside it fails with access denied.
    fs::permissions(root_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    if (geteuid() != 0)  // root writes anywhere
        cases.push_back({"folder without write access", root_ / "locked", platform::kErrorAccessDenied});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetUi();
        settings_.EncFileOutputType = 0;
        settings_.EncFileOutputPathW = Wide(c.folder);
        ui_->savePaths.push_back(Wide(root_ / "instead.lock"));
        ui_->newPasswords.push_back(Password("pw"));
        Encrypt({(root_ / "src/report.doc").string()});

        EXPECT_EQ(ui_->Methods(), (std::vector<std::string>{"ShowMessage", "AskContainerSavePath", "AskNewPassword",
                                                            "RunEncryptionJob"}));
        // The message is the file error for the would-be container path, the container's own name
        // inside the folder, followed by a newline and the request to choose again.
        EXPECT_EQ(ui_->calls[0].text,
                  FileErrorMessage<std::u16string>(c.error, Wide(c.folder / "report.doc.lock"), false) + u"\n" +
                      kChooseAgain);
        // Here the save dialog starts in the documents folder, unlike after a No to overwriting,
        // where it starts beside the item.
        EXPECT_EQ(ui_->calls[1].text, Wide(root_ / "Documents/report.doc.lock"));
        EXPECT_TRUE(IsContainer(root_ / "instead.lock", false));
        // Removed so the next case writes to a path that is free again.
        fs::remove(root_ / "instead.lock");
    }
}

TEST_F(FlowsTest, TheApplicationPasswordServesOnlyWhenBothSettingsAreOn)
{
    struct Case {
        int32_t isOpenPassword;
        int32_t useForEncryption;
        bool legacy;
        bool dialog;
    };
    // Fields are the two settings, the format, and whether the password dialog must open: only the
    // 1,1 rows skip it, in both formats.
    const std::vector<Case> cases = {
        {1, 1, false, false}, {1, 1, true, false}, {0, 1, false, true}, {1, 0, false, true}, {0, 0, true, true}};
    settings_.EncFileOutputType = 0;
    // The application password is kept only as 932 bytes and the comment in both forms, so both
    // formats can take them.
    settings_.AppOpenPassword = Narrow("秘密の鍵");
    settings_.Comment = Narrow("いつもの");
    settings_.CommentW = U16("いつもの");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.isOpenPassword) + std::to_string(c.useForEncryption) +
                     (c.legacy ? " legacy" : ""));
        ResetUi();
        settings_.IsOpenPassword = c.isOpenPassword;
        settings_.IsOpenPasswordUseEnc = c.useForEncryption;
        // 1 selects the legacy library and 2 the current one in these cases.
        settings_.EncodeVertion = c.legacy ? 1 : 2;
        if (c.dialog) ui_->newPasswords.push_back(Password("typed", "入力した"));
        Encrypt({(root_ / "src/report.doc").string()});

        EXPECT_EQ(ui_->Count("AskNewPassword"), c.dialog ? 1u : 0u);
        ASSERT_EQ(results_, std::vector<int32_t>{0});
        const fs::path container = root_ / "Desktop/report.doc.lock";
        const std::string password = c.dialog ? "typed" : "秘密の鍵";
        const std::string comment = c.dialog ? "入力した" : "いつもの";

        // The container opens with that password and shows that comment.
        ui_->unlockAnswers.push_back({{Typed("wrong"), Typed(password)}});
        settings_.DecFileOutputType = 9;  // stop before extracting
        if (c.legacy) Decrypt({}, {container});
        else Decrypt({container});
        // The two checks show the container opens with the expected password and no other.
        EXPECT_EQ(ui_->verifyResults, (std::vector<bool>{false, true}));
        // The stored comment is what the unlock dialog shows, which tells which comment the
        // container got.
        EXPECT_EQ(ui_->TextsOf("AskUnlockPassword"), std::vector<std::u16string>{U16(comment)});
        // Removed so the next case's container is written fresh at the same path.
        fs::remove(container);
    }
}

TEST_F(FlowsTest, TheCurrentFormatWritesAes256AndTheLegacyFormatAes128)
{
    settings_.EncFileOutputType = 0;
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "current");
        ResetUi();
        // 0 selects the current format here and 1 the legacy one.
        settings_.EncodeVertion = legacy ? 1 : 0;
        ui_->newPasswords.push_back(Password("pw"));
        // Two items are given and the container is named after the first, data.lock.
        Encrypt({(root_ / "src/data").string(), (root_ / "src/report.doc").string()});
        const fs::path container = root_ / "Desktop/data.lock";
        ASSERT_TRUE(IsContainer(container, legacy));
        // No longer than the Windows program's dialog takes, or it could not be typed there.
        EXPECT_EQ(ui_->newPasswordMaxLengths.back(), 63u);
        const crypto::CipherParameters parameters = KeyParameters(container);
        EXPECT_EQ(parameters.cipherId, 2u);
        // Key lengths are in bytes: 16 bytes is 128 bits and 32 bytes is 256 bits, as the test
        // name says.
        EXPECT_EQ(parameters.keyLength, legacy ? 16u : 32u);
        EXPECT_EQ(parameters.blockLength, 16u);
        fs::remove(container);
    }
}

// The new format, chosen on the sheet: the dialog judges the password against
// its Argon2id cost, the container opens like any other, and a damaged one is
// called damaged rather than "another version".
TEST_F(FlowsTest, TheNewFormatIsWrittenWhenChosenAndOpensLikeAnyOther)
{
    settings_.EncFileOutputType = 0;
    settings_.EncodeVertion = settings::kEncodeVertionModern;
    ResetUi();
    ui_->newPasswords.push_back(Password("pw"));
    Encrypt({(root_ / "src/report.doc").string()});
    // The dialog is told the key cost once, for the single password it asks for.
    ASSERT_EQ(ui_->newPasswordKeyCosts.size(), 1u);
    EXPECT_EQ(ui_->newPasswordKeyCosts[0].function, PasswordKeyCost::Function::Argon2id);
    EXPECT_EQ(ui_->newPasswordKeyCosts[0].memoryMiB, 256u);
    EXPECT_GE(ui_->newPasswordMaxLengths.at(0), 1024u);  // long passphrases fit
    const fs::path container = root_ / "Desktop/report.doc.lock";
    std::string bytes = ReadText(container);
    // The first eight bytes are the new format's signature, which shows this flow wrote that
    // format.
    EXPECT_EQ(bytes.substr(0, 8), "\x89QXVLOCK");
    bytes[25] = static_cast<char>(bytes[25] ^ 1);  // in the salt: the header's checksum no longer holds
    WriteText(root_ / "damaged.lock", bytes);
    ResetUi();
    Decrypt({root_ / "damaged.lock"});
    // The damaged copy gets exactly one message, the damaged text, and no unlock dialog.
    EXPECT_EQ(ui_->TextsOf("ShowMessage"), std::vector<std::u16string>{std::u16string(kTextContainerDamaged)});

    ResetUi();
    ui_->unlockAnswers.push_back({{Typed("wrong"), Typed("pw")}});
    settings_.DecFileOutputType = 0;
    settings_.DecFileOutputPathW = Wide(root_ / "out");
    settings_.DecFileOutputPath = Narrow(root_ / "out");
    // With AutoCreateFolder on, the output may land in a folder made for it, which is why the
    // files are found by a recursive walk below.
    settings_.AutoCreateFolder = 1;
    settings_.DoubleCreateFolder = 0;
    fs::create_directories(root_ / "out");
    // The counter is read before the run so only the derivations this decryption makes are
    // counted.
    const uint64_t derivedBefore = engine_v3::PasswordWrapKeysDerived();
    Decrypt({container});
    EXPECT_EQ(ui_->verifyResults, (std::vector<bool>{false, true}));
    EXPECT_EQ(results_, std::vector<int32_t>{0});
    // One Argon2id for each password typed: the job takes the key the dialog's check derived.
    EXPECT_EQ(engine_v3::PasswordWrapKeysDerived() - derivedBefore, 2u);
    std::vector<std::string> restored;  // wherever the folder rule put it
    for (const auto& item : fs::recursive_directory_iterator(root_ / "out"))
        if (item.is_regular_file()) restored.push_back(ReadText(item.path()));
    EXPECT_EQ(restored, std::vector<std::string>{"quarterly figures"});
}

// No Argon2id here: the key file alone, and the recovery key the settings ask for.
TEST_F(FlowsTest, AKeyFileMadeNewAndARecoveryKeyOpenTheNewFormatsContainer)
{
    const fs::path keyFile = root_ / "key";
    // An empty result means the key file was made.
    ASSERT_EQ(MakeKeyFile(Wide(keyFile)), std::nullopt);
    const std::string key = ReadText(keyFile);
    // The new key file holds 64 bytes.
    EXPECT_EQ(key.size(), 64u);
    // Only its owner may read and write it.
    EXPECT_EQ(fs::status(keyFile).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(MakeKeyFile(Wide(keyFile)), std::nullopt);  // never written over
    EXPECT_EQ(ReadText(keyFile), key);

    settings_.EncFileOutputType = 0;
    settings_.EncodeVertion = settings::kEncodeVertionModern;
    // Asks the flow to make a recovery key, which the user must confirm as stored before anything
    // is written.
    settings_.RecoveryKey = 1;
    const fs::path container = root_ / "Desktop/report.doc.lock";
    NewPassword keyFileAlone;
    // Only the key file is set, so no password protects the container.
    keyFileAlone.keyFile = Wide(keyFile);
    // The recovery key not confirmed as stored: nothing is written.
    ui_->newPasswords.push_back(keyFileAlone);
    ui_->recoveryKeyAnswers.push_back(false);
    Encrypt({(root_ / "src/report.doc").string()});
    EXPECT_EQ(ui_->Methods(), (std::vector<std::string>{"AskNewPassword", "ConfirmRecoveryKey"}));
    // The dialog is told it may offer a key file for this format.
    EXPECT_EQ(ui_->newPasswordOffersKeyFile, std::vector<bool>{true});
    EXPECT_FALSE(fs::exists(container));

    ResetUi();
    ui_->newPasswords.push_back(keyFileAlone);
    ui_->recoveryKeyAnswers.push_back(true);
    Encrypt({(root_ / "src/report.doc").string()});
    ASSERT_EQ(results_, std::vector<int32_t>{0});
    const std::vector<std::u16string> shown = ui_->TextsOf("ConfirmRecoveryKey");
    ASSERT_EQ(shown.size(), 1u);
    // The text shown to the user must parse back into a recovery key.
    EXPECT_TRUE(crypto::key_text::ParseRecoveryKey(platform::Utf8FromUtf16(shown[0])).key.has_value());

    // The unlock dialog takes a file; a wrong one hears what opens the container, never which key failed.
    WriteText(root_ / "other", std::string(40, 'x'));
    WriteText(root_ / "short", "too short");
    settings_.DecFileOutputType = 0;
    settings_.DecFileOutputPathW = Wide(root_ / "out");
    settings_.DecFileOutputPath = Narrow(root_ / "out");
    fs::create_directories(root_ / "out");
    ResetUi();
    ui_->unlockKeysAnswers.push_back(
        {{{{}, Wide(root_ / "short"), {}}, {Typed("pw"), Wide(root_ / "other"), {}}, {{}, Wide(keyFile), {}}}});
    Decrypt({container});
    EXPECT_EQ(ui_->Methods(), (std::vector<std::string>{"AskUnlockKeys", "RunDecryptionJob"}));
    // The short file is refused for its size, naming the path; the wrong pair gets only the list
    // of ways that open this container.
    EXPECT_EQ(ui_->verifyRefusals,
              (std::vector<std::u16string>{
                  u"キーファイルには32バイト以上のファイルを指定してください。\n" + Wide(root_ / "short"),
                  u"この暗号ファイルは次のいずれかで開けます。\n  キーファイル\n  回復キー"}));
    EXPECT_EQ(results_, std::vector<int32_t>{0});
    std::vector<std::string> restored;
    for (const auto& item : fs::recursive_directory_iterator(root_ / "out"))
        if (item.is_regular_file()) restored.push_back(ReadText(item.path()));
    EXPECT_EQ(restored, std::vector<std::string>{"quarterly figures"});
    ASSERT_EQ(ui_->unlockWays.size(), 1u);
    // The container reports that both a key file and a recovery key open it.
    EXPECT_TRUE(ui_->unlockWays[0].keyFile && ui_->unlockWays[0].recoveryKey);

    // The recovery key as typed from paper: a slip in one group is named as a typo before any key is
    // tried; typed again with spaces and an input method's full-width digits, it opens the container.
    std::u16string typo = shown[0];
    // With each group and its hyphen taking seven characters, 3 * 7 + 2 is the third character of
    // the fourth group; that character is bumped by one, with 9 wrapping to 0.
    typo[3 * 7 + 2] = typo[3 * 7 + 2] == u'9' ? u'0' : static_cast<char16_t>(typo[3 * 7 + 2] + 1);
    std::u16string spaced;
    // Hyphens become spaces and ASCII digits become their full-width forms, as an input method may
    // type them.
    for (const char16_t c : shown[0])
        spaced += c == u'-' ? u' ' : c >= u'0' && c <= u'9' ? static_cast<char16_t>(c - u'0' + u'０') : c;
    // The output folder is emptied so the check below sees only what this run restored.
    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "out");
    ResetUi();
    UnlockKeys typoKey;
    typoKey.recoveryKey = crypto::SecretString<char16_t>(std::u16string_view(typo));
    UnlockKeys rightKey;
    rightKey.recoveryKey = crypto::SecretString<char16_t>(std::u16string_view(spaced));
    // The typo first, then the spaced form; the typo must be refused by its group alone and the
    // second must open the container.
    ui_->unlockKeysAnswers.push_back({{typoKey, rightKey}});
    Decrypt({container});
    EXPECT_EQ(ui_->verifyRefusals, std::vector<std::u16string>{u"回復キーの4番目の組に入力の誤りがあります。"});
    EXPECT_EQ(results_, std::vector<int32_t>{0});
    restored.clear();
    for (const auto& item : fs::recursive_directory_iterator(root_ / "out"))
        if (item.is_regular_file()) restored.push_back(ReadText(item.path()));
    EXPECT_EQ(restored, std::vector<std::string>{"quarterly figures"});
}

// An identity file others may read or change is warned of, as qxvtr warns of
// it, and the decryption goes on; one kept to its owner is not.
TEST_F(FlowsTest, AnIdentityFileOthersMayReadIsWarnedOfAndTheJobGoesOn)
{
    // A fresh key pair: the public key becomes the container's recipient and the secret key goes
    // into the identity file.
    const crypto::x25519::KeyPair pair = crypto::x25519::GenerateKeyPair();
    const fs::path identity = root_ / "identity.txt";
    // A comment line comes before the encoded secret key, so the reader must skip it.
    WriteText(identity, "# mine\n" + crypto::key_text::EncodeIdentity(pair.secretKey.View()) + "\n");
    const formats::FormatDescription& modern = formats::FormatOfSetting(settings::kEncodeVertionModern);
    container::SlotKeys recipient;
    recipient.recipients.push_back(pair.publicKey);
    const fs::path container = root_ / "to-me.lock";
    // Empty password and comment, so only the recipient slot added next can open the container.
    JobString<std::u16string> job = BuildEncryptJob<std::u16string>(Wide(container), {Wide(root_ / "src/report.doc")},
                                                                    u"", u"", FormatJobParameters(modern));
    job += jobservice::SlotKeyJobOptions(recipient).view();
    // Written through the new format's own job service, not through a flow.
    ASSERT_EQ(modern.CallsIn<std::u16string>().service().Execute(0, job), 0);

    settings_.DecFileOutputType = 0;
    settings_.DecFileOutputPathW = Wide(root_ / "out");
    settings_.DecFileOutputPath = Narrow(root_ / "out");
    // First the file with group read (0640), which must be warned of, then owner-only (0600),
    // which must not.
    for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                                 fs::perms::owner_read | fs::perms::owner_write}) {
        fs::permissions(identity, mode);
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        ResetUi();
        ui_->unlockKeysAnswers.push_back({{{{}, Wide(identity), {}}}});
        Decrypt({container});
        // Exposed exactly when the group may read, matching the first mode.
        const bool exposed = (mode & fs::perms::group_read) != fs::perms::none;
        EXPECT_EQ(ui_->Methods(), exposed
                                      ? (std::vector<std::string>{"AskUnlockKeys", "ShowMessage", "RunDecryptionJob"})
                                      : (std::vector<std::string>{"AskUnlockKeys", "RunDecryptionJob"}));
        if (exposed) {
            // The warning names the file's actual mode, 0640, and the file's path on the next
            // line.
            EXPECT_EQ(ui_->calls[1].text,
                      u"この秘密鍵ファイルは、ほかのユーザーも読み取りや変更ができる設定です（アクセス権 "
                      u"0640）。自分だけが読み書きできるようにしてください（chmod 600）。\n" +
                          Wide(identity));
            EXPECT_EQ(ui_->calls[1].icon, MessageIcon::Warning);
        }
        EXPECT_EQ(results_, std::vector<int32_t>{0});
        ASSERT_EQ(ui_->unlockWays.size(), 1u);
        // An identity file counts as a key file, and no recovery key was made.
        EXPECT_TRUE(ui_->unlockWays[0].keyFile && !ui_->unlockWays[0].recoveryKey);
    }
}

TEST_F(FlowsTest, TheLegacyFormatRefusesANameWithoutACodePage932Form)
{
    // 1 is the legacy format, whose names must all have a code page 932 form.
    settings_.EncodeVertion = 1;
    settings_.EncFileOutputType = 0;
    WriteText(root_ / "src/한국어.txt", "Korean name");
    WriteText(root_ / "src/😀.txt", "emoji name");
    // The '?' a lost character leaves must not be taken for this file.
    WriteText(root_ / "src/?.txt", "a real question mark");
    // Korean and an emoji have no 932 form, so either must stop the flow.
    for (const char* name : {"한국어.txt", "😀.txt"}) {
        SCOPED_TRACE(name);
        ResetUi();
        // The unsuitable name comes second, so the whole selection is checked before any dialog
        // opens.
        Encrypt({(root_ / "src/report.doc").string(), (root_ / "src" / name).string()});
        EXPECT_EQ(ui_->Methods(), std::vector<std::string>{"ShowMessage"});
        // Named, as typed: its 932 form has lost what the format cannot hold.
        EXPECT_EQ(ui_->calls[0].text, Wide(root_ / "src" / name) + u'\n' + kNoUnicodeNames);
        EXPECT_EQ(ui_->calls[0].icon, MessageIcon::Error);
        // Nothing was written where the container would have gone.
        EXPECT_TRUE(Listing(root_ / "Desktop").empty());
    }

    // So does a place the legacy library could not name.
    ResetUi();
    // A desktop whose own name has no 932 form, so the container's path cannot be given to the
    // legacy library.
    desktop_ = root_ / "바탕화면";
    fs::create_directory(desktop_);
    Encrypt({(root_ / "src/report.doc").string()});
    EXPECT_EQ(ui_->Methods(), std::vector<std::string>{"ShowMessage"});
    EXPECT_EQ(ui_->TextsOf("ShowMessage"),
              std::vector<std::u16string>{Wide(desktop_ / "report.doc.lock") + u'\n' + kNoUnicodeNames});
    EXPECT_TRUE(Listing(desktop_).empty());
    // Set back so the later cases write to the usual desktop.
    desktop_ = root_ / "Desktop";

    // And a given folder of the settings, whose 932 twin already reads "???".
    settings_.EncFileOutputPathW = Wide(root_ / "데이터");
    // The 932 twin is the lossy conversion, as a settings file may hold it.
    settings_.EncFileOutputPath = platform::Cp932FromUtf16(settings_.EncFileOutputPathW).bytes;
    ResetUi();
    Encrypt({(root_ / "src/report.doc").string()});
    EXPECT_EQ(ui_->TextsOf("ShowMessage"),
              std::vector<std::u16string>{Wide(root_ / "데이터" / "report.doc.lock") + u'\n' + kNoUnicodeNames});
    // The flow stops at the message and no job runs.
    EXPECT_EQ(ui_->Count("RunEncryptionJob"), 0u);
    settings_.EncFileOutputPathW.clear();
    settings_.EncFileOutputPath.clear();

    // A Japanese name has its form: the legacy container is written.
    WriteText(root_ / "src/日本語.txt", "Japanese name");
    ResetUi();
    ui_->newPasswords.push_back(Password("pw"));
    Encrypt({(root_ / "src/日本語.txt").string()});
    EXPECT_EQ(results_, std::vector<int32_t>{0});
    EXPECT_TRUE(IsContainer(root_ / "Desktop/日本語.txt.lock", true));
    // The dialog is told the format is legacy.
    EXPECT_EQ(ui_->newPasswordForLegacy, std::vector<bool>{true});  // the dialog refuses what 932 cannot hold

    // Decrypting into such a folder is refused too, before anything is made.
    const fs::path container = root_ / "Desktop/日本語.txt.lock";
    settings_.DecFileOutputType = 0;
    settings_.DecFileOutputPathW = Wide(root_ / "데이터");
    // The same lossy twin, now for the decryption output folder.
    settings_.DecFileOutputPath = platform::Cp932FromUtf16(settings_.DecFileOutputPathW).bytes;
    ResetUi();
    ui_->unlockAnswers.push_back({{Typed("pw")}});
    Decrypt({}, {container});
    // The password is asked first, then the folder is refused before any job.
    EXPECT_EQ(ui_->Methods(), (std::vector<std::string>{"AskUnlockPassword", "ShowMessage"}));
    ASSERT_EQ(ui_->TextsOf("ShowMessage").size(), 1u);
    EXPECT_TRUE(ui_->TextsOf("ShowMessage")[0].starts_with(Wide(root_ / "데이터")));
    EXPECT_TRUE(ui_->TextsOf("ShowMessage")[0].ends_with(u'\n' + kNoUnicodeNames));
    // Neither the lossy name nor the real folder may be created.
    EXPECT_FALSE(fs::exists(root_ / "???"));
    EXPECT_FALSE(fs::exists(root_ / "데이터"));
}

// A fresh home has no documents folder yet: the save dialog then starts at
// home, not in whatever folder the program was started in.
TEST_F(FlowsTest, WithoutADocumentsFolderTheSaveDialogStartsAtHome)
{
    // HOME is saved so the environment can be put back at the end of the test.
    const char* const before = std::getenv("HOME");
    const std::string oldHome = before ? before : "";
    // The substitute home holds no documents folder.
    fs::create_directories(root_ / "home");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    // The documents folder is removed so the fallback to home is what gets tested.
    fs::remove(root_ / "Documents");
    settings_.EncFileOutputType = 0;
    // A missing given folder raises the error message, and then the save dialog opens.
    settings_.EncFileOutputPathW = Wide(root_ / "missing");
    ui_->savePaths.push_back(std::nullopt);
    Encrypt({(root_ / "src/report.doc").string()});
    EXPECT_EQ(ui_->Methods(), (std::vector<std::string>{"ShowMessage", "AskContainerSavePath"}));
    // The suggestion starts in the substitute home with the container's name.
    EXPECT_EQ(ui_->calls[1].text, Wide(root_ / "home/report.doc.lock"));
    // HOME is restored, or unset again if it was not set before, so later tests see the
    // environment they started with.
    if (before) ::setenv("HOME", oldHome.c_str(), 1);
    else ::unsetenv("HOME");
}

// --- Decryption --------------------------------------------------------------

// A folder in the settings file that starts with "~" (kept by an older copy,
// or written by hand) starts at the home folder when it is used, as a typed
// one does; it is not a folder named "~" in whatever folder the program runs in.
TEST_F(FlowsTest, AHomeFolderFromTheSettingsFileIsExpandedAtUse)
{
    const char* const before = std::getenv("HOME");
    // Saved so HOME can be put back at the end of the test.
    const std::string oldHome = before ? before : "";
    ::setenv("HOME", root_.c_str(), 1);
    // The output folder exists under the temporary root, which stands in as home.
    fs::create_directories(root_ / "out");
    settings_.EncFileOutputType = 0;
    // A folder written with a leading "~", as the settings file may hold it.
    settings_.EncFileOutputPathW = u"~/out";
    ui_->newPasswords.push_back(Password("pw"));
    Encrypt({(root_ / "src/report.doc").string()});
    EXPECT_TRUE(IsContainer(root_ / "out/report.doc.lock", false));

    settings_.DecFileOutputType = 0;
    settings_.DecFileOutputPathW = u"~/out";
    settings_.AutoCreateFolder = 1;
    settings_.DoubleCreateFolder = 0;
    ui_->unlockAnswers.push_back({{Typed("pw")}});
    Decrypt({root_ / "out/report.doc.lock"});
    // With AutoCreateFolder on and DoubleCreateFolder off, the files go into a folder named after
    // the container, here out/report.
    EXPECT_EQ(ReadText(root_ / "out/report/report.doc"), "quarterly figures");
    // Proves the "~" was expanded and not taken as a folder name under the current directory.
    EXPECT_FALSE(fs::exists(fs::current_path() / "~"));
    // HOME is restored, or unset again if it was not set before.
    if (before) ::setenv("HOME", oldHome.c_str(), 1);
    else ::unsetenv("HOME");
}

TEST_F(FlowsTest, AContainerWithOnlyUserKeysIsSkippedAndTheNextIsStillDecrypted)
{
    const fs::path userKeyOnly = root_ / "user.lock";
    // A container whose only key is a user key given on the command line, so no password can open
    // it.
    ASSERT_EQ(QVTRLibV2::Library::TheJobService().Execute(
                  0, u"a -etAES -ekl16 -ebl16 -u00112233445566778899aabbccddeeff \"" + Wide(userKeyOnly) + u"\" \"" +
                         Wide(root_ / "src/report.doc") + u"\""),
              0);
    const fs::path current = MakeContainer("current.lock", false, "pw");
    const fs::path legacy = MakeContainer("legacy.lock", true, "pw");
    fs::create_directories(root_ / "out");  // the readers never make the output folder
    settings_.DecFileOutputType = 0;
    settings_.DecFileOutputPathW = Wide(root_ / "out");
    settings_.DecFileOutputPath = Narrow(root_ / "out");
    settings_.AutoCreateFolder = 1;
    settings_.DoubleCreateFolder = 0;
    ui_->unlockAnswers.push_back({{Typed("pw")}});
    ui_->unlockAnswers.push_back({{Typed("pw")}});

    // The user-key container is named first, so its message must come before the other two
    // containers' dialogs, each of which takes one queued password in turn.
    Decrypt({userKeyOnly, current}, {legacy});

    EXPECT_EQ(ui_->Methods(), (std::vector<std::string>{"ShowMessage", "AskUnlockPassword", "RunDecryptionJob",
                                                        "AskUnlockPassword", "RunDecryptionJob"}));
    // The first message says this file cannot be opened with a password, and the run goes on to
    // the next container.
    EXPECT_EQ(ui_->calls[0].text, kNoPasswordKey);
    EXPECT_EQ(results_, (std::vector<int32_t>{0, 0}));
    // Each container gets its own folder, named after it, because AutoCreateFolder is on.
    EXPECT_EQ(ReadText(root_ / "out/current/report.doc"), "quarterly figures");
    EXPECT_EQ(ReadText(root_ / "out/legacy/report.doc"), "quarterly figures");
    // No folder was made for the skipped container.
    EXPECT_FALSE(fs::exists(root_ / "out/user"));
}

TEST_F(FlowsTest, WhatIsNotAnOpenableContainerGetsOneMessage)
{
    WriteText(root_ / "plain.lock", "not a container at all, just text");
    // The signature with a version no library knows, and an end record.
    WriteText(root_ / "v3.lock", std::string("Orvan Vaultine  \x03\0\0\0\x06\0\0\0\xFF\xFF", 26));
    const fs::path current = MakeContainer("current.lock", false, "pw");
    const fs::path legacy = MakeContainer("legacy.lock", true, "pw");
    struct Case {
        const char* name;
        std::vector<fs::path> current, legacy;
        std::u16string message;
    };
    // A missing file also gets the not-a-container text; a container given to the other library
    // gets the other-version text.
    const std::vector<Case> cases = {
        {"plain file", {root_ / "plain.lock"}, {}, kNotAContainer},
        {"plain file, legacy", {}, {root_ / "plain.lock"}, kNotAContainer},
        {"missing file", {root_ / "missing.lock"}, {}, kNotAContainer},
        {"version 3", {root_ / "v3.lock"}, {}, kOtherVersion},
        {"legacy container taken for current", {legacy}, {}, kOtherVersion},
        {"current container taken for legacy", {}, {current}, kOtherVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetUi();
        Decrypt(c.current, c.legacy);
        EXPECT_EQ(ui_->Methods(), std::vector<std::string>{"ShowMessage"});
        EXPECT_EQ(ui_->TextsOf("ShowMessage"), std::vector<std::u16string>{c.message});
    }
}

TEST_F(FlowsTest, TheUnlockDialogVerifiesWithTheContainersOwnLibrary)
{
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "current");
        ResetUi();
        // The comment "ヒント" is what the unlock dialog shows as a hint.
        const fs::path container = MakeContainer(legacy ? "l.lock" : "c.lock", legacy, "正しい", "ヒント");
        // Type 3 with AutoCreateFolder off puts report.doc straight into Program.
        settings_.DecFileOutputType = 3;
        settings_.AutoCreateFolder = 0;
        // Wrong, empty, then right: two refusals and one success for the first container.
        ui_->unlockAnswers.push_back({{Typed("違う"), Typed(""), Typed("正しい")}});
        // The second container gets one wrong attempt, then the queue is empty, which the fake
        // treats as a cancel.
        ui_->unlockAnswers.push_back({{Typed("違う")}});  // then cancelled
        if (legacy) Decrypt({}, {container, container});
        else Decrypt({container, container});

        // Four checks in all: three for the first container, one for the second.
        EXPECT_EQ(ui_->verifyResults, (std::vector<bool>{false, false, true, false}));
        EXPECT_EQ(ui_->TextsOf("AskUnlockPassword"), (std::vector<std::u16string>{U16("ヒント"), U16("ヒント")}));
        EXPECT_EQ(ui_->unlockedContainers, std::vector<std::u16string>(2, Wide(container)));  // the dialog names it
        // Only the container that was opened gets a job; the cancelled one gets none.
        EXPECT_EQ(ui_->Count("RunDecryptionJob"), 1u);
        EXPECT_EQ(results_, std::vector<int32_t>{0});
        EXPECT_EQ(ReadText(root_ / "Program/report.doc"), "quarterly figures");
        // Removed so the legacy round restores into an empty Program folder.
        fs::remove(root_ / "Program/report.doc");
    }
}

// The readers make no missing output folder; one the user typed just now is
// made by the flow, with the folders above it.
TEST_F(FlowsTest, AFolderTypedWhenAskedIsMadeBeforeTheJob)
{
    const fs::path container = MakeContainer("c.lock", false, "pw");
    // Type 2 asks for the folder; with AutoCreateFolder off the files go into the chosen folder
    // itself.
    settings_.DecFileOutputType = 2;
    settings_.AutoCreateFolder = 0;
    ui_->unlockAnswers.push_back({{Typed("pw")}});
    // Two levels that do not yet exist, both made by the flow.
    ui_->outputFolders.push_back(Wide(root_ / "new/deeper"));
    Decrypt({container});
    EXPECT_EQ(results_, std::vector<int32_t>{0});
    EXPECT_EQ(ReadText(root_ / "new/deeper/report.doc"), "quarterly figures");

    // A folder that cannot be made: its error, and no job.
    WriteText(root_ / "file", "in the way");
    ResetUi();
    ui_->unlockAnswers.push_back({{Typed("pw")}});
    ui_->outputFolders.push_back(Wide(root_ / "file/sub"));
    Decrypt({container});
    // The error comes after the folder is asked for, and no job follows.
    EXPECT_EQ(ui_->Methods(), (std::vector<std::string>{"AskUnlockPassword", "AskOutputFolder", "ShowMessage"}));
    EXPECT_NE(ui_->TextsOf("ShowMessage")[0].find(Wide(root_ / "file/sub")), std::u16string::npos);
}

// A fresh home folder has no desktop yet: both defaults make it, and nothing
// else; a folder named in the settings is never made.
TEST_F(FlowsTest, AMissingDesktopIsMadeButAGivenFolderIsNot)
{
    const fs::path container = MakeContainer("c.lock", false, "pw");
    // The desktop's parent exists but the desktop does not, as in a fresh home.
    desktop_ = root_ / "fresh/Desktop";
    fs::create_directories(root_ / "fresh");
    settings_.DecFileOutputType = 0;
    settings_.AutoCreateFolder = 0;
    ui_->unlockAnswers.push_back({{Typed("pw")}});
    Decrypt({container});
    EXPECT_EQ(results_, std::vector<int32_t>{0});
    EXPECT_EQ(ReadText(desktop_ / "report.doc"), "quarterly figures");

    // The desktop is removed again to show that encryption makes it as well.
    fs::remove_all(desktop_);
    settings_.EncFileOutputType = 0;
    ResetUi();
    ui_->newPasswords.push_back(Password("pw"));
    Encrypt({(root_ / "src/report.doc").string()});
    EXPECT_EQ(results_, std::vector<int32_t>{0});
    EXPECT_TRUE(IsContainer(desktop_ / "report.doc.lock", false));

    // Named in the settings: it may lie on a volume that is not mounted.
    settings_.DecFileOutputPathW = Wide(root_ / "unmounted/out");
    ResetUi();
    ui_->unlockAnswers.push_back({{Typed("pw")}});
    Decrypt({container});
    // No successful job: either none ran or it failed, since the folder is missing.
    EXPECT_NE(results_, std::vector<int32_t>{0});
    // Not even the top folder of the given path was made.
    EXPECT_FALSE(fs::exists(root_ / "unmounted"));
}

TEST_F(FlowsTest, EachOutputFolderTypeExtractsWhereItSays)
{
    fs::create_directories(root_ / "box");
    fs::create_directories(root_ / "picked");
    fs::create_directories(root_ / "given");
    struct Case {
        const char* name;
        int32_t outputType;
        std::string givenFolder;               // under root
        std::optional<std::string> askAnswer;  // under root; for type 2
        // Types 1 and 3 name the folder with a trailing separator, and the check matches the job's
        // text exactly.
        std::string expectedFolder;            // under root, as the job names it; empty: skipped
        // True only where the folder was chosen by a rule and not named by the user or the
        // settings.
        bool sayWhere = false;                 // a folder nobody named: the end says where the files are
    };
    const std::vector<Case> cases = {
        {"given folder", 0, "given", std::nullopt, "given"},
        {"blank folder is the desktop", 0, "", std::nullopt, "Desktop", true},
        {"the container's folder", 1, "", std::nullopt, "box/"},
        {"asked", 2, "", "picked", "picked"},
        {"asked and cancelled", 2, "", std::nullopt, ""},
        {"program folder", 3, "", std::nullopt, "Program/", true},
        {"unknown type", 5, "", std::nullopt, ""},
    };
    settings_.AutoCreateFolder = 0;
    for (const bool legacy : {false, true}) {
        const fs::path container = root_ / "box" / (legacy ? "l.lock" : "c.lock");
        // Moved into "box" so type 1, the container's folder, points somewhere other than the
        // root.
        fs::rename(MakeContainer("made.lock", legacy, "pw"), container);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (legacy ? " legacy" : ""));
            ResetUi();
            settings_.DecFileOutputType = c.outputType;
            settings_.DecFileOutputPathW = c.givenFolder.empty() ? u"" : Wide(root_ / c.givenFolder);
            // Both forms are set so a legacy and a current container see the same folder.
            settings_.DecFileOutputPath = c.givenFolder.empty() ? "" : Narrow(root_ / c.givenFolder);
            ui_->unlockAnswers.push_back({{Typed("pw")}});
            // An empty askAnswer queues a cancel for the folder dialog.
            if (c.outputType == 2)
                ui_->outputFolders.push_back(c.askAnswer ? std::optional(Wide(root_ / *c.askAnswer)) : std::nullopt);
            if (legacy) Decrypt({}, {container});
            else Decrypt({container});

            EXPECT_TRUE(ui_->AllAnswersUsed());
            if (c.expectedFolder.empty()) {
                EXPECT_EQ(ui_->Count("RunDecryptionJob"), 0u);
                continue;
            }
            ASSERT_EQ(ui_->Count("RunDecryptionJob"), 1u);
            // The job text must carry the -edir option with the expected folder in quotes,
            // followed by a space.
            EXPECT_NE(ui_->TextsOf("RunDecryptionJob")[0].find(u" -edir\"" +
                                                               U16(root_.string() + "/" + c.expectedFolder) + u"\" "),
                      std::u16string::npos);
            EXPECT_EQ(results_, std::vector<int32_t>{0});
            EXPECT_EQ(ui_->jobs.back().destination, U16(root_.string() + "/" + c.expectedFolder));
            EXPECT_EQ(ui_->jobs.back().sayWhereFilesWent, c.sayWhere);
            // Each case restores report.doc into its folder, and it is removed afterwards so the
            // next case starts without it.
            const fs::path restored = root_ / c.expectedFolder / "report.doc";
            EXPECT_EQ(ReadText(restored), "quarterly figures");
            fs::remove(restored);
        }
    }
}

}  // namespace
}  // namespace qxv::app
