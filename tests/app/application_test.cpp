/*
 * Drives Application::Run end to end against a ScriptedUi that records each UI method called and
 * answers from prepared queues. The tests check which flow a command line picks (settings sheet,
 * encryption, unlock or launch error) and which messages it shows. The fixture points every
 * special folder and the instance-mutex folder at one temporary folder, so the settings file, new
 * containers and the named mutex all land there. Tests that need another copy of the program
 * either hold the same named mutex themselves or start real child processes of a helper executable
 * and read their output line by line.
 */
#include "app/application.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/file_error_message.h"
#include "app/message_texts.h"
#include "engine_v2/library.h"
#include "platform/text_encoding.h"
#include "settings/settings_file.h"
#include "tests/app/scripted_ui.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace qxv::app {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedUi;
namespace fs = std::filesystem;

// One folder is the program's, the desktop, the documents and the runtime
// folder: the settings file, containers and the lock file all land in it.
class ApplicationTest : public ::testing::Test {
protected:
    // Converts the temp folder's UTF-8 path to UTF-16 and dereferences the optional, so the folder
    // path must be valid UTF-8.
    std::u16string Here() const { return *platform::Utf16FromUtf8(folder_.String()); }
    // The settings file path the application reads and writes; tests that seed or break the
    // settings file must use exactly this name.
    std::u16string SettingsPath() const { return Here() + u"/QX Vaultine2.dat"; }

    ApplicationOptions Options(std::vector<std::string> arguments = {}) const
    {
        // argv[0] is the program's own path and the parser skips it, so tests pass only the real
        // arguments.
        arguments.insert(arguments.begin(), "qxvaultine2");
        // The same folder serves as all three special folders and as the folder of the instance
        // mutex, so a NamedMutex built on folder_.String() contends with the application's own
        // lock.
        return {arguments, SpecialFolders{Here(), Here(), Here()}, folder_.String()};
    }

    void Start(std::vector<std::string> arguments = {})
    {
        // Each Start builds a fresh Application and runs it to the end; ui_ keeps its recorded
        // calls across starts, so a second Start appends to Methods() unless calls is cleared.
        Application application(ui_, Options(std::move(arguments)));
        application.Run();
    }

    qxv::testing::TempFolder folder_{"app"};
    ScriptedUi ui_;
};

TEST_F(ApplicationTest, FirstRunShowsTheDefaultsAndTheSheetSavesThemEvenUnchanged)
{
    // Both flags start at the failing value, so the checks after Start fail if the sheet callback
    // never ran.
    bool heldLock = false;
    bool rivalGotIn = true;
    // Runs inside ShowSettingsSheet while the application is alive, so the global application and
    // its lock can be observed in the middle of Run.
    ui_.onSettingsSheet = [&](settings::SettingsRecord& record, const std::u16string& path, bool startModified) {
        EXPECT_EQ(record, settings::DefaultSettings());
        EXPECT_EQ(path, SettingsPath());
        EXPECT_TRUE(startModified);
        heldLock = TheApplication()->HoldsInstanceLock();
        // A second mutex of the same name in the same folder stands for another copy; its
        // TryLock(0) must fail while the sheet is up.
        platform::NamedMutex rival(kInstanceMutexName, folder_.String());
        rivalGotIn = rival.TryLock(0);
        // What the sheet does on OK.
        EXPECT_TRUE(settings::SaveSettingsFile(path, record).saved);
    };
    Start();
    // A first run without arguments shows the sheet and nothing else: no password prompt and no
    // message.
    EXPECT_EQ(ui_.Methods(), std::vector<std::string>{"ShowSettingsSheet"});
    EXPECT_TRUE(heldLock);
    EXPECT_FALSE(rivalGotIn);
    // The global application pointer is cleared once Run returns.
    EXPECT_EQ(TheApplication(), nullptr);
    platform::NamedMutex after(kInstanceMutexName, folder_.String());
    EXPECT_TRUE(after.TryLock(0));  // released at exit
    // Released so the second Start can take the lock again.
    after.Unlock();

    // The next start finds the file: nothing to save unless changed.
    ui_.onSettingsSheet = [&](settings::SettingsRecord&, const std::u16string&, bool startModified) {
        // The file saved by the first run is now found, so the sheet starts unmodified.
        EXPECT_FALSE(startModified);
    };
    Start();
    // Two, because the first run's call is still recorded.
    EXPECT_EQ(ui_.Count("ShowSettingsSheet"), 2u);
}

TEST_F(ApplicationTest, TheAppPasswordGuardsTheSheet)
{
    settings::SettingsRecord record = settings::DefaultSettings();
    // Turns the app password on; the comment is stored both as code page 932 bytes and as UTF-16,
    // and the prompt is checked against the UTF-16 one.
    record.IsOpenPassword = 1;
    record.AppOpenPassword = "himitsu";
    record.Comment = platform::Cp932FromUtf16(u"いつもの").bytes;
    record.CommentW = u"いつもの";
    ASSERT_TRUE(settings::SaveSettingsFile(SettingsPath(), record).saved);

    // One reply per AskAppPassword call: false means the user cancelled.
    ui_.appPasswordAnswers = {false};
    Start();
    EXPECT_EQ(ui_.Methods(), std::vector<std::string>{"AskAppPassword"});  // cancelled: no sheet
    // The prompt is handed the password saved in the file.
    EXPECT_EQ(ui_.lastStoredAppPassword, "himitsu");
    EXPECT_EQ(ui_.calls[0].text, u"いつもの");

    ui_.appPasswordAnswers = {true};
    ui_.onSettingsSheet = [&](settings::SettingsRecord& shown, const std::u16string&, bool startModified) {
        // The sheet receives the record exactly as saved, and because it came from the file it
        // starts unmodified.
        EXPECT_EQ(shown, record);
        EXPECT_FALSE(startModified);
    };
    Start();
    // The first run's cancelled prompt is still recorded, hence two AskAppPassword entries.
    EXPECT_EQ(ui_.Methods(), (std::vector<std::string>{"AskAppPassword", "AskAppPassword", "ShowSettingsSheet"}));
}

TEST_F(ApplicationTest, AnUnreadableSettingsFileIsReportedOnceAndTheRunGoesOn)
{
    fs::create_directory(folder_.Path() / "QX Vaultine2.dat");  // opening it fails
    // The expected text is built from the loader's own error, so the test does not depend on which
    // error opening a directory gives.
    const settings::StartupSettings expected = settings::LoadStartupSettings(SettingsPath());
    ASSERT_EQ(expected.load.outcome, settings::LoadOutcome::FileError);

    Start();
    // The load error is shown once, and the sheet still opens after it.
    EXPECT_EQ(ui_.Methods(), (std::vector<std::string>{"ShowMessage", "ShowSettingsSheet"}));
    // The message carries no file name and no advice.
    EXPECT_EQ(ui_.calls[0].text, FileErrorMessage<std::u16string>(expected.load.error, u"", false));
}

TEST_F(ApplicationTest, AMissingFileOnTheCommandLineGivesOneMessageAndNothingElse)
{
    const std::string missing = folder_.String() + "/missing.txt";
    // Built here rather than through Start, so Request() and the lock can be inspected after Run.
    Application application(ui_, Options({missing}));
    application.Run();
    // A missing path turns the whole launch into an error: one message, no sheet, no lock taken.
    EXPECT_EQ(application.Request().mode, kLaunchError);
    EXPECT_EQ(ui_.Methods(), std::vector<std::string>{"ShowMessage"});
    EXPECT_EQ(ui_.calls[0].text,
              FileErrorMessage<std::u16string>(platform::kErrorFileNotFound, *platform::Utf16FromUtf8(missing), true));
    EXPECT_TRUE(ui_.calls[0].text.ends_with(u"移動したか、名前を変えましたか？"));
    EXPECT_EQ(ui_.calls[0].icon, MessageIcon::Error);
    EXPECT_FALSE(application.HoldsInstanceLock());
}

TEST_F(ApplicationTest, AnArgumentThatIsNotUtf8IsNamedThenTheSheetOpens)
{
    std::ofstream(folder_.Path() / "plan.txt") << "plan";
    // The first argument is a real file; the second starts with a valid UTF-8 character and then
    // has bytes that are not valid UTF-8.
    Start({folder_.String() + "/plan.txt",
           "\xE3\x81\x82\x81"
           "b\xFF"});
    // A warning and then the sheet, not the encryption of plan.txt: one bad argument drops the
    // whole command line.
    EXPECT_EQ(ui_.Methods(), (std::vector<std::string>{"ShowMessage", "ShowSettingsSheet"}));
    std::u16string expected(kTextArgumentNotUtf8);
    // The named argument keeps its valid character and shows each invalid byte as a \x escape.
    expected.replace(expected.find(u"%s"), 2, u"あ\\x81b\\xFF");
    EXPECT_EQ(ui_.calls[0].text, expected);
    EXPECT_EQ(ui_.calls[0].icon, MessageIcon::Warning);
    EXPECT_EQ(FirstArgumentNotUtf8({"qxvaultine2", "\xFF", "plain"}), u"\\xFF");  // the program's own path is not read
    // Only the entries after the first are read, so an invalid argv[0] with valid later entries
    // gives nullopt.
    EXPECT_EQ(FirstArgumentNotUtf8({"\xFF", "plain", "あ"}), std::nullopt);
}

TEST(LaunchError, TheWideTextFirstThenTheNarrowOne)
{
    // Each case gives the narrow (code page 932) and wide error texts and the message texts
    // expected, in order.
    struct Case {
        const char* name;
        std::string narrow;
        std::u16string wide;
        std::vector<std::u16string> shown;
    };
    const std::string narrowText = platform::Cp932FromUtf16(kTextOtherVersion).bytes;
    // The wide text wins when both are set; the narrow one is decoded from 932 only when the wide
    // one is empty; with neither nothing is shown; a byte that is not valid 932 still yields a
    // message.
    const Case cases[] = {
        {"both", narrowText, u"wide", {u"wide"}},
        {"narrow only, from 932", narrowText, u"", {std::u16string(kTextOtherVersion)}},
        {"neither", "", u"", {}},
        {"narrow that is not 932 still says something", "bad \x81", u"", {u"bad \xDC81"}},
    };
    for (const Case& c : cases) {
        ScriptedUi ui;
        CommandLineRequest request;
        request.mode = kLaunchError;
        request.errorText = c.narrow;
        request.errorTextW = c.wide;
        ShowLaunchError(ui, request);
        EXPECT_EQ(ui.TextsOf("ShowMessage"), c.shown) << c.name;
        // Comparing the total number of calls proves that no other UI method ran besides the
        // expected messages.
        EXPECT_EQ(ui.calls.size(), c.shown.size()) << c.name;
    }
}

TEST_F(ApplicationTest, TheCommandLineChoosesTheFlowAndNeitherTakesTheLock)
{
    // The test holds the instance lock itself, as an open settings sheet would.
    platform::NamedMutex sheetOpen(kInstanceMutexName, folder_.String());
    ASSERT_TRUE(sheetOpen.TryLock(0));  // the runs may overlap an open sheet
    std::ofstream(folder_.Path() / "plan.txt") << "plan";

    // One new password for the encryption prompt; the job runs on this thread, so the container
    // exists before Start returns.
    ui_.newPasswords = {NewPassword{{"pw", u"pw"}, {}, {}}};
    ui_.onEncryptionJob = [](const ProgressJob& job) { testing::ExecuteHere(job); };
    Start({folder_.String() + "/plan.txt"});
    EXPECT_EQ(ui_.Methods(), (std::vector<std::string>{"AskNewPassword", "RunEncryptionJob"}));
    // Encryption writes the container next to its source, with .lock appended to the name.
    ASSERT_TRUE(fs::exists(folder_.Path() / "plan.txt.lock"));

    // Cleared so that the next check sees only the decrypt run.
    ui_.calls.clear();
    ui_.unlockAnswers = {{}};  // the user cancels
    Start({folder_.String() + "/plan.txt.lock"});
    // A container argument leads to the unlock prompt, and a cancel ends the run there.
    EXPECT_EQ(ui_.Methods(), std::vector<std::string>{"AskUnlockPassword"});
}

TEST_F(ApplicationTest, WhileAnotherCopyHoldsTheSheetAStartWithoutArgumentsEndsAtOnce)
{
    platform::NamedMutex sheetOpen(kInstanceMutexName, folder_.String());
    ASSERT_TRUE(sheetOpen.TryLock(0));
    const auto start = std::chrono::steady_clock::now();
    Start();
    // The run must not wait on the held lock.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // Not even a message: the start ends silently.
    EXPECT_TRUE(ui_.calls.empty());
}

TEST_F(ApplicationTest, WithoutAUsableLockFileTheSheetStillOpens)
{
    // The mutex folder does not exist, so the lock cannot be made; the run goes on to the sheet
    // regardless.
    Application application(ui_, {{"qxvaultine2"}, SpecialFolders{Here(), Here(), Here()}, folder_.String() + "/gone"});
    application.Run();
    EXPECT_EQ(ui_.Methods(), std::vector<std::string>{"ShowSettingsSheet"});
}

// Two real copies of the program (the helper), a third program of the same
// executable name whose window has another title, and a second start.
TEST(ApplicationProcesses, ASecondStartActivatesTheOpenSheetAndLeavesOtherWindowsAlone)
{
    // The helpers publish their windows and keep the instance mutex in this shared folder.
    qxv::testing::TempFolder folder("act");
    // Collects lines until ReadLine gives nothing within five seconds.
    const auto allLines = [](qxv::testing::ChildProcess& child) {
        std::vector<std::string> lines;
        while (auto line = child.ReadLine(5s)) lines.push_back(*line);
        return lines;
    };

    // Started first, so it is likely listed first and really looked at.
    qxv::testing::ChildProcess other(QXV_STARTUP_HELPER, {"other", folder.String()});
    // Each helper prints ready once it is set up, so the next step cannot race its start.
    ASSERT_EQ(other.ReadLine(5s), "ready");
    qxv::testing::ChildProcess first(QXV_STARTUP_HELPER, {"sheet", folder.String()});
    // The first helper prints sheet when it shows the settings sheet, so it now holds the instance
    // lock.
    ASSERT_EQ(first.ReadLine(5s), "sheet");
    ASSERT_EQ(first.ReadLine(5s), "ready");

    // Started by a launcher: its identity goes to the sheet, which the window
    // manager then lets come to the front.
    setenv("DESKTOP_STARTUP_ID", "launcher-1_TIME4242", 1);
    // Both identities are set only around the spawn, so the second start inherits them and later
    // children do not.
    setenv("XDG_ACTIVATION_TOKEN", "token-1", 1);
    const auto start = std::chrono::steady_clock::now();
    qxv::testing::ChildProcess second(QXV_STARTUP_HELPER, {"start", folder.String()});
    unsetenv("DESKTOP_STARTUP_ID");
    unsetenv("XDG_ACTIVATION_TOKEN");
    // The second start exits with status 0 well inside the time limit.
    EXPECT_EQ(second.Wait(5s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(allLines(second), std::vector<std::string>{"end"});  // no sheet, no message
    // The first copy reports the activation with both identities that the second start passed on.
    EXPECT_EQ(first.ReadLine(5s), "activated launcher-1_TIME4242 token-1");

    // A second start from before starts passed an identity on posts the bare message.
    const std::vector<platform::PublishedWindow> sheets = platform::ListPublishedWindows(folder.String(), first.Pid());
    // Exactly one window is published for the first copy's process.
    ASSERT_EQ(sheets.size(), 1u);
    // Posting ActivateMessage directly, with no identity, gives a bare activated line.
    EXPECT_TRUE(platform::PostToPublishedWindow(folder.String(), first.Pid(), sheets[0].handle, ActivateMessage));
    EXPECT_EQ(first.ReadLine(5s), "activated");

    // Closing a helper's input makes it finish and print end.
    other.CloseInput();
    EXPECT_EQ(allLines(other), std::vector<std::string>{"end"});
    first.CloseInput();
    EXPECT_EQ(allLines(first), std::vector<std::string>{"end"});
    EXPECT_EQ(first.Wait(5s), 0);

    // Its lock went with it: the next start shows the sheet.
    qxv::testing::ChildProcess third(QXV_STARTUP_HELPER, {"start", folder.String()});
    // With the first copy gone, a new start takes the lock and shows the sheet.
    EXPECT_EQ(allLines(third), (std::vector<std::string>{"sheet", "end"}));
}

}  // namespace
}  // namespace qxv::app
