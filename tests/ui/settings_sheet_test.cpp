/*
 * Exercises CUtilitySheet, the settings sheet whose encryption, decryption, password and version
 * pages edit a SettingsRecord and write it to a settings file on OK or Apply. Each test builds a
 * sheet over the fixture's record and a file in a temporary folder, then changes controls found by
 * object name on a given page. It then checks the Apply button state, the boxes recorded by
 * MessageBoxScript, which page is current, the record in memory and the file read back. The
 * startModified argument decides whether an untouched sheet still writes on OK.
 */
#include "ui/settings_sheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <filesystem>
#include <functional>

#include "app/application.h"
#include "app/file_error_message.h"
#include "app/message_texts.h"
#include "platform/text_encoding.h"
#include "platform/user_folders.h"
#include "settings/settings_file.h"
#include "ui/message_box.h"
#include "ui/password_page.h"

namespace qxv::ui {
namespace {

using settings::SettingsRecord;

// Turns a UTF-16 view into a QString for comparison with the recorded box texts.
QString Text(std::u16string_view text) { return QStringView(text).toString(); }

class SettingsSheetTest : public testing::Test {
protected:
    SettingsSheetTest()
    {
        settings_.ApplyDefaults();
        // As a saved file has it; 0 would make the encryption page count as changed.
        settings_.EncodeVertion = settings::kEncodeVertionCurrent;
    }

    // The settings file lives in this test's temporary folder, so no test sees another's file.
    std::u16string FilePath() const { return ToU16(folder_.filePath(QStringLiteral("QX Vaultine2.dat"))); }
    bool FileWritten() const
    {
        return std::filesystem::exists(folder_.filePath(QStringLiteral("QX Vaultine2.dat")).toStdString());
    }
    // Reads the file back. A load other than Loaded fails the test, but the record is still
    // returned in whatever state the load left it.
    SettingsRecord Stored() const
    {
        SettingsRecord stored;
        EXPECT_EQ(settings::LoadSettingsFile(FilePath(), stored).outcome, settings::LoadOutcome::Loaded);
        return stored;
    }

    // The page is made current before it is searched, as a user would reach it; a page never made
    // current is treated differently (see APageNeverOpenedLeavesItsSettingsUntouched). The search
    // stays within that page, so the same name on two pages, such as edit1017 or radio1018, does
    // not clash.
    template <typename Control>
    static Control* Find(CUtilitySheet& sheet, int page, const char* name)
    {
        sheet.Tabs()->setCurrentIndex(page);
        auto* control = sheet.Tabs()->widget(page)->findChild<Control*>(QString::fromLatin1(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }

    // Holds the settings file and is removed with the fixture.
    QTemporaryDir folder_;
    SettingsRecord settings_;
    // Records every message box shown while the fixture lives.
    MessageBoxScript boxes_;
};

// Page indices in tab order, matching the captions checked in
// TheSheetHasItsCaptionPagesAndButtons.
constexpr int kEncryption = 0, kDecryption = 1, kPassword = 2, kVersion = 3;

TEST_F(SettingsSheetTest, OkWritesTheFileOnlyWhenSomethingChangedOrNoFileWasThere)
{
    {
        // With startModified false and nothing changed, Apply starts disabled and OK accepts
        // without writing.
        CUtilitySheet sheet(settings_, FilePath(), /*startModified=*/false);
        EXPECT_FALSE(sheet.ApplyButton()->isEnabled());
        sheet.accept();
        EXPECT_EQ(sheet.result(), QDialog::Accepted);
    }
    EXPECT_FALSE(FileWritten());

    // First run: the defaults are saved although nothing was touched.
    CUtilitySheet sheet(settings_, FilePath(), /*startModified=*/true);
    sheet.accept();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    ASSERT_TRUE(FileWritten());
    EXPECT_EQ(Stored(), settings_);
    // No box was shown, so the write succeeded.
    EXPECT_TRUE(boxes_.Texts().empty());
}

TEST_F(SettingsSheetTest, ComboStoresOneForTheLegacyEntryTwoForTheCurrentAndThreeForTheNew)
{
    struct Case {
        int32_t stored;
        int entry;
        int32_t expected;
    };
    // The combo shows entry 1 for a stored 1, entry 2 for a stored 3 and entry 0 for anything
    // else; a stored 0 or 2 both show entry 0.
    const auto entryOf = [](int32_t stored) { return stored == 1 ? 1 : stored == 3 ? 2 : 0; };
    for (const Case c :
         {Case{0, 1, 1}, Case{2, 1, 1}, Case{1, 0, 2}, Case{0, 0, 0}, Case{0, 2, 3}, Case{3, 0, 2}, Case{3, 2, 3}}) {
        SCOPED_TRACE(testing::Message() << "stored " << c.stored << ", entry " << c.entry);
        settings_.EncodeVertion = c.stored;
        CUtilitySheet sheet(settings_, FilePath(), false);
        auto* combo = Find<QComboBox>(sheet, kEncryption, "combo1010");
        EXPECT_EQ(combo->currentIndex(), entryOf(c.stored));
        combo->setCurrentIndex(c.entry);
        // Every value but 1 and 3 shows as the current entry: leaving it there is no change.
        const bool change = c.entry != entryOf(c.stored);
        EXPECT_EQ(sheet.ApplyButton()->isEnabled(), change);
        if (!change) {
            EXPECT_EQ(settings_.EncodeVertion, c.stored);
            continue;
        }
        sheet.ApplyButton()->click();
        EXPECT_EQ(settings_.EncodeVertion, c.expected);
        EXPECT_EQ(Stored().EncodeVertion, c.expected);
        // After a successful Apply the sheet's snapshot matches the controls again, so Apply turns
        // off.
        EXPECT_FALSE(sheet.ApplyButton()->isEnabled());
    }
}

// Offered only for the format that takes one, and saved as the settings are.
TEST_F(SettingsSheetTest, TheRecoveryKeyIsOfferedForTheNewFormatAndSaved)
{
    settings_.EncodeVertion = settings::kEncodeVertionCurrent;
    CUtilitySheet sheet(settings_, FilePath(), false);
    auto* combo = Find<QComboBox>(sheet, kEncryption, "combo1010");
    auto* recovery = Find<QCheckBox>(sheet, kEncryption, "recoveryKey");
    // Starting from kEncodeVertionCurrent the checkbox is disabled; choosing entry 2 enables it.
    EXPECT_FALSE(recovery->isEnabled());
    combo->setCurrentIndex(2);
    EXPECT_TRUE(recovery->isEnabled());
    recovery->setChecked(true);
    sheet.ApplyButton()->click();
    EXPECT_EQ(settings_.RecoveryKey, 1);
    EXPECT_EQ(Stored().RecoveryKey, 1);
}

// The list offers every format of the registry with the texts the sheet has
// always shown, and says which one the Windows program cannot open.
TEST_F(SettingsSheetTest, TheFormatListOffersEveryFormatAndNamesTheOneWindowsCannotOpen)
{
    CUtilitySheet sheet(settings_, FilePath(), false);
    auto* combo = Find<QComboBox>(sheet, kEncryption, "combo1010");
    QStringList entries;
    for (int i = 0; i < combo->count(); ++i) entries << combo->itemText(i);
    EXPECT_EQ(entries, (QStringList{QStringLiteral("QX ヴォルティン2形式（AES 256bit）"),
                                    QStringLiteral("ブリンドル形式（AES 128bit）"),
                                    QStringLiteral("新形式（Argon2id・XChaCha20-Poly1305）")}));
    // The note's text doubles as the combo's accessible description, so assistive tools announce
    // the same warning.
    auto* note = Find<QLabel>(sheet, kEncryption, "notForWindowsNote");
    EXPECT_EQ(note->text(), QStringLiteral("新形式の暗号ファイルはWindows版では開けません。Windows版と共有するときは"
                                           "QX ヴォルティン2形式を選んでください。"));
    EXPECT_EQ(combo->accessibleDescription(), note->text());
}

// A first start (no file, so no format stored): nothing counts as changed
// until the user changes something, and the sheet keeps its size when a page
// is first shown.
TEST_F(SettingsSheetTest, AFreshSheetHasNothingToApplyAndKeepsItsSize)
{
    // Only the defaults are applied here, without the fixture's EncodeVertion, as on a first start
    // with no file.
    SettingsRecord fresh;
    fresh.ApplyDefaults();
    CUtilitySheet sheet(fresh, FilePath(), true);
    sheet.show();
    // processEvents lets showing and layout settle before the reference size is taken.
    QApplication::processEvents();
    const QSize first = sheet.size();
    // Making each page current in turn must neither resize the sheet nor enable Apply, even with
    // startModified true.
    for (int page = 0; page < sheet.Tabs()->count(); ++page) {
        sheet.Tabs()->setCurrentIndex(page);
        QApplication::processEvents();
        EXPECT_EQ(sheet.size(), first) << page;
        EXPECT_FALSE(sheet.ApplyButton()->isEnabled()) << page;
    }
    sheet.reject();
}

TEST_F(SettingsSheetTest, PasswordPageRefusesAndBecomesTheCurrentPage)
{
    struct Case {
        QString password, confirmation;
        std::u16string message;
    };
    // Kept in 932 and typed at every start: "café" would be stored as "caf?".
    const std::u16string_view pattern(app::kTextPasswordOutside932);
    // The expected message replaces the single %s of the pattern with the character 932 lacks, é.
    const size_t at = pattern.find(u"%s");
    ASSERT_NE(at, pattern.npos);
    const std::u16string cafe = std::u16string(pattern.substr(0, at)) + u"é" + std::u16string(pattern.substr(at + 2));
    // Each case breaks one rule and expects exactly one box naming it. "abc" against "ABC" shows
    // the comparison is case-sensitive.
    for (const Case& c :
         {Case{"", "", std::u16string(app::kTextPasswordRequired)},
          Case{"abc", "", std::u16string(app::kTextPasswordsDiffer)},
          Case{"abc", "ABC", std::u16string(app::kTextPasswordsDiffer)}, Case{"café", "café", cafe},
          Case{"\"\"", "\"\"", std::u16string(app::kTextPasswordOnlyQuotes)},
          // It may seal a Windows-format container: no longer than that dialog takes.
          Case{QString(64, u'x'), QString(64, u'x'), u"パスワードは63文字までです（入力：64文字）。"}}) {
        SCOPED_TRACE(c.password.toStdString() + "/" + c.confirmation.toStdString());
        boxes_.Clear();
        CUtilitySheet sheet(settings_, FilePath(), true);
        // Checking check1021 switches the opening password on, so the page's edits are checked on
        // OK.
        Find<QCheckBox>(sheet, kPassword, "check1021")->setChecked(true);
        Find<QLineEdit>(sheet, kPassword, "edit1027")->setText(c.password);
        Find<QLineEdit>(sheet, kPassword, "edit1050")->setText(c.confirmation);
        // A change on another page and a different current page: the refusal must still bring back
        // the password page and keep the encryption change unsaved.
        Find<QRadioButton>(sheet, kEncryption, "radio1020")->click();
        sheet.Tabs()->setCurrentIndex(kVersion);

        sheet.accept();
        EXPECT_EQ(boxes_.Texts(), std::vector<QString>{Text(c.message)});
        EXPECT_EQ(sheet.Tabs()->currentIndex(), kPassword);
        EXPECT_NE(sheet.result(), QDialog::Accepted);
        EXPECT_FALSE(FileWritten());
        // The record still holds the old output type, so nothing from the refused OK reached it.
        EXPECT_EQ(settings_.EncFileOutputType, settings::OUTPUT_PROGRAM_FOLDER);
        // The texts stay as typed for the user to correct.
        EXPECT_EQ(Find<QLineEdit>(sheet, kPassword, "edit1027")->text(), c.password);
    }
}

TEST_F(SettingsSheetTest, AGivenFolderIsRefusedWhenRelativeAndHasItsTildeExpanded)
{
    CUtilitySheet sheet(settings_, FilePath(), true);
    Find<QRadioButton>(sheet, kDecryption, "radio1018")->click();
    // "out" starts with neither "/" nor "~", so it is refused with %s replaced by the text.
    Find<QLineEdit>(sheet, kDecryption, "edit1017")->setText(QStringLiteral("out"));
    sheet.Tabs()->setCurrentIndex(kVersion);
    sheet.accept();
    EXPECT_EQ(
        boxes_.Texts(),
        std::vector<QString>{
            QStringView(app::kTextRelativeFolder).toString().replace(QStringLiteral("%s"), QStringLiteral("out"))});
    EXPECT_EQ(sheet.Tabs()->currentIndex(), kDecryption);
    EXPECT_FALSE(FileWritten());

    // The same sheet accepts once the text is fixed. The tilde becomes the home folder, and both
    // the wide path and its 932 narrow twin are stored.
    Find<QLineEdit>(sheet, kDecryption, "edit1017")->setText(QStringLiteral("~/復号"));
    sheet.accept();
    const std::u16string expanded = platform::Utf16FromFileNameBytes(platform::HomeFolder()) + u"/復号";
    EXPECT_EQ(Stored().DecFileOutputPathW, expanded);
    EXPECT_EQ(Stored().DecFileOutputPath, platform::Cp932FromUtf16(expanded).bytes);
}

// The settings file drops a line holding a second '=', and the setting with
// it (containers then went to the desktop): such a folder or comment is
// refused where it is typed, naming the character. A legacy container keeps
// its comment in 932, so there a character 932 cannot hold is refused too.
TEST_F(SettingsSheetTest, AFolderOrCommentTheFileCannotKeepIsRefusedWhereItIsTyped)
{
    const auto naming = [](std::u16string_view pattern, const QString& characters) {
        return Text(pattern).replace(QStringLiteral("%s"), characters);
    };
    // The expected text for "=", with that character in place of %s.
    const QString equals = naming(app::kTextSettingsCannotHold, QStringLiteral("="));
    struct Case {
        const char* name;
        int page;
        const char* edit;
        QString text;
        bool legacy;
        QString message;  // empty: stored
    };
    const Case cases[] = {
        {"decryption folder", kDecryption, "edit1017", QStringLiteral("/home/u/a=b"), false, equals},
        {"comment", kPassword, "edit1056", QStringLiteral("key=value"), false, equals},
        {"legacy comment", kPassword, "edit1056", QStringLiteral("café"), true,
         naming(app::kTextCommentOutside932, QStringLiteral("é"))},
        {"current comment", kPassword, "edit1056", QStringLiteral("café"), false, {}},
        {"legacy comment in 932", kPassword, "edit1056", QStringLiteral("猫の名前"), true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.Clear();
        // Each case starts with no file, so FileWritten() false shows that the refusal stopped the
        // write.
        std::filesystem::remove(folder_.filePath(QStringLiteral("QX Vaultine2.dat")).toStdString());
        CUtilitySheet sheet(settings_, FilePath(), false);
        // Entry 1 stores the legacy value 1 and entry 0 stores 2, which decides whether the
        // comment must fit 932.
        Find<QComboBox>(sheet, kEncryption, "combo1010")->setCurrentIndex(c.legacy ? 1 : 0);
        // radio1018 selects a given folder, so the decryption folder edit is in use.
        if (c.page == kDecryption) Find<QRadioButton>(sheet, kDecryption, "radio1018")->click();
        Find<QLineEdit>(sheet, c.page, c.edit)->setText(c.text);
        sheet.Tabs()->setCurrentIndex(kVersion);
        sheet.ApplyButton()->click();
        // Accepted cases store the comment exactly as typed, é included for the current format and
        // kana for the legacy one.
        if (c.message.isEmpty()) {
            EXPECT_TRUE(boxes_.Texts().empty());
            EXPECT_EQ(Stored().CommentW, ToU16(c.text));
            continue;
        }
        EXPECT_EQ(boxes_.Texts(), std::vector<QString>{c.message});
        EXPECT_EQ(sheet.Tabs()->currentIndex(), c.page);
        EXPECT_FALSE(FileWritten());
    }
}

// Nothing typed is cut: at 63 characters a line states the limit.
TEST_F(SettingsSheetTest, PasswordEditsStateTheLimitOfSixtyThreeCharactersAndCutNothing)
{
    CUtilitySheet sheet(settings_, FilePath(), false);
    auto* password = Find<QLineEdit>(sheet, kPassword, "edit1027");
    auto* note = Find<QLabel>(sheet, kPassword, "passwordLengthNote");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // 62 keeps the note hidden, while 63 and 64 show it. All 64 characters stay in the edit, so
    // the limit is stated, not enforced, here.
    for (const int length : {62, 63, 64}) {
        password->setText(QString(length, QLatin1Char('x')));
        EXPECT_EQ(password->text().size(), length);
        EXPECT_EQ(!note->isHidden(), length >= 63) << length;
    }
}

TEST_F(SettingsSheetTest, ConfirmedPasswordAndCommentAreStoredWithTheirNarrowTwins)
{
    CUtilitySheet sheet(settings_, FilePath(), false);
    Find<QCheckBox>(sheet, kPassword, "check1021")->setChecked(true);
    Find<QLineEdit>(sheet, kPassword, "edit1027")->setText(QStringLiteral("ひみつ"));
    Find<QLineEdit>(sheet, kPassword, "edit1050")->setText(QStringLiteral("ひみつ"));
    Find<QLineEdit>(sheet, kPassword, "edit1056")->setText(QStringLiteral("猫の名前 ☃"));
    sheet.accept();
    ASSERT_EQ(sheet.result(), QDialog::Accepted);
    const SettingsRecord stored = Stored();
    EXPECT_EQ(stored.IsOpenPassword, 1);
    EXPECT_EQ(stored.AppOpenPassword, platform::Cp932FromUtf16(u"ひみつ").bytes);
    EXPECT_EQ(stored.CommentW, u"猫の名前 ☃");
    EXPECT_EQ(stored.Comment, platform::Cp932FromUtf16(u"猫の名前 ☃").bytes);  // the snowman has no 932 form
    // The record in memory equals the file, so the application's settings were updated along with
    // it.
    EXPECT_EQ(settings_, stored);
}

TEST_F(SettingsSheetTest, UncheckingTheOpeningPasswordClearsTheStoredPassword)
{
    settings_.IsOpenPassword = 1;
    settings_.IsOpenPasswordUseEnc = 1;
    settings_.AppOpenPassword = "secret";
    CUtilitySheet sheet(settings_, FilePath(), false);
    auto* ask = Find<QCheckBox>(sheet, kPassword, "check1021");
    // With a stored password the confirmation edit starts filled with it, and Apply starts
    // disabled.
    EXPECT_EQ(Find<QLineEdit>(sheet, kPassword, "edit1050")->text(), QStringLiteral("secret"));
    EXPECT_FALSE(sheet.ApplyButton()->isEnabled());
    ask->setChecked(false);
    // Unchecking is a change. On OK, both the file and the record lose the password.
    EXPECT_TRUE(sheet.ApplyButton()->isEnabled());
    sheet.accept();
    ASSERT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(Stored().IsOpenPassword, 0);
    EXPECT_EQ(Stored().AppOpenPassword, "");
    EXPECT_EQ(settings_.AppOpenPassword, "");
}

TEST_F(SettingsSheetTest, APageNeverOpenedLeavesItsSettingsUntouched)
{
    // Values the pages would rewrite if they were collected: an output type
    // outside 0..3, and an opening password that is on but empty (a refusal).
    settings_.DecFileOutputType = 7;
    settings_.IsOpenPassword = 1;
    {
        CUtilitySheet sheet(settings_, FilePath(), false);
        // Only the version and encryption pages become current; the decryption and password pages
        // stay unopened.
        sheet.Tabs()->setCurrentIndex(kVersion);
        Find<QRadioButton>(sheet, kEncryption, "radio1020")->click();
        sheet.accept();
        ASSERT_EQ(sheet.result(), QDialog::Accepted);
        EXPECT_TRUE(boxes_.Texts().empty());
    }
    SettingsRecord stored = Stored();
    // The opened encryption page stores its new choice.
    EXPECT_EQ(stored.EncFileOutputType, settings::OUTPUT_SOURCE_FOLDER);
    // The unopened pages' values pass through as they were: the 7 and the switched-on empty
    // password are both kept.
    EXPECT_EQ(stored.DecFileOutputType, 7);
    EXPECT_EQ(stored.IsOpenPassword, 1);

    // Opened, the decryption page shows 1018 for the unknown type and stores 0.
    CUtilitySheet sheet(settings_, FilePath(), false);
    EXPECT_TRUE(Find<QRadioButton>(sheet, kDecryption, "radio1018")->isChecked());
    // Apply is enabled right after opening, because the page's value for radio1018, 0, no longer
    // matches the stored 7.
    EXPECT_TRUE(sheet.ApplyButton()->isEnabled());
    sheet.ApplyButton()->click();
    EXPECT_EQ(Stored().DecFileOutputType, 0);
}

TEST_F(SettingsSheetTest, ControlsFollowTheirSwitchesAndApplyFollowsTheSnapshot)
{
    CUtilitySheet sheet(settings_, FilePath(), false);
    // Defaults: encryption to the program's folder, so no folder to type.
    auto* folder = Find<QLineEdit>(sheet, kEncryption, "edit1017");
    auto* browse = Find<QPushButton>(sheet, kEncryption, "button1016");
    EXPECT_TRUE(Find<QRadioButton>(sheet, kEncryption, "radio1054")->isChecked());
    EXPECT_FALSE(folder->isEnabled());
    Find<QRadioButton>(sheet, kEncryption, "radio1018")->click();
    EXPECT_TRUE(folder->isEnabled() && browse->isEnabled());
    EXPECT_TRUE(sheet.ApplyButton()->isEnabled());
    // Going back to radio1054 restores the snapshot's value, so Apply turns off again. Apply
    // follows a comparison with the snapshot, not a flag set by any edit.
    Find<QRadioButton>(sheet, kEncryption, "radio1054")->click();
    EXPECT_FALSE(folder->isEnabled() || browse->isEnabled());
    EXPECT_FALSE(sheet.ApplyButton()->isEnabled());

    auto* autoCreate = Find<QCheckBox>(sheet, kDecryption, "check1012");
    auto* noDouble = Find<QCheckBox>(sheet, kDecryption, "check1013");
    auto* confirm = Find<QCheckBox>(sheet, kDecryption, "check1014");
    auto* skipNewer = Find<QCheckBox>(sheet, kDecryption, "check1015");
    EXPECT_TRUE(noDouble->isEnabled() && skipNewer->isEnabled());
    autoCreate->setChecked(false);
    confirm->setChecked(false);
    // With check1012 and check1014 both cleared, check1013 and check1015 are disabled. Restoring
    // both returns the sheet to the snapshot, and Apply turns off.
    EXPECT_FALSE(noDouble->isEnabled() || skipNewer->isEnabled());
    EXPECT_TRUE(sheet.ApplyButton()->isEnabled());
    autoCreate->setChecked(true);
    confirm->setChecked(true);
    EXPECT_FALSE(sheet.ApplyButton()->isEnabled());

    auto* ask = Find<QCheckBox>(sheet, kPassword, "check1021");
    // These four controls stay disabled until check1021 is checked.
    const char* dependents[] = {"check1022", "edit1027", "edit1050", "edit1056"};
    for (const char* name : dependents) {
        EXPECT_FALSE(Find<QWidget>(sheet, kPassword, name)->isEnabled()) << name;
    }
    ask->setChecked(true);
    for (const char* name : dependents) {
        EXPECT_TRUE(Find<QWidget>(sheet, kPassword, name)->isEnabled()) << name;
    }
}

TEST_F(SettingsSheetTest, AFolderOutside932IsStoredWideAndConvertedForTheNarrowTwin)
{
    const std::u16string typed = u"/home/user/데이터/出力";
    CUtilitySheet sheet(settings_, FilePath(), false);
    Find<QRadioButton>(sheet, kDecryption, "radio1018")->click();
    Find<QLineEdit>(sheet, kDecryption, "edit1017")->setText(ToQString(typed));
    sheet.ApplyButton()->click();
    const SettingsRecord stored = Stored();
    EXPECT_EQ(stored.DecFileOutputPathW, typed);
    EXPECT_EQ(stored.DecFileOutputPath, platform::Cp932FromUtf16(typed).bytes);
    EXPECT_EQ(stored.DecFileOutputPath.find("/home/user/?\?\?/"), 0u);
}

TEST_F(SettingsSheetTest, AFailedWriteKeepsTheSheetOpenAndTheApplicationsSettings)
{
    const SettingsRecord before = settings_;
    // A regular file where the settings folder should be.
    const QString blocker = folder_.filePath(QStringLiteral("blocker"));
    ASSERT_TRUE(QFile(blocker).open(QIODevice::WriteOnly));
    // The path runs through a regular file, so the settings file cannot be created there.
    CUtilitySheet sheet(settings_, ToU16(blocker) + u"/QX Vaultine2.dat", true);
    Find<QRadioButton>(sheet, kEncryption, "radio1020")->click();
    sheet.accept();
    ASSERT_EQ(boxes_.Texts().size(), 1u);
    // Only the first ten characters of the pattern are compared, so whatever the text fills in
    // does not matter.
    EXPECT_TRUE(boxes_.Texts()[0].contains(Text(app::kTextFileAccessErrorNamed).left(10)))
        << boxes_.Texts()[0].toStdString();
    EXPECT_NE(sheet.result(), QDialog::Accepted);
    // Neither the application's record nor the sheet's snapshot takes the refused values.
    EXPECT_EQ(settings_, before);
    EXPECT_EQ(sheet.Snapshot(), before);
    // The changed flag went with the failed write: a second Apply does not try again.
    sheet.ApplyButton()->click();
    EXPECT_EQ(boxes_.Texts().size(), 1u);
}

TEST_F(SettingsSheetTest, ActivateMessageShowsTheSheetWithOrWithoutAnIdentity)
{
    // Both a bare post and one carrying encoded activation data must show the hidden sheet.
    const std::function<bool(platform::WindowHandle)> posts[] = {
        [](platform::WindowHandle w) { return platform::PostMessage(w, app::ActivateMessage, 0, 0); },
        [](platform::WindowHandle w) {
            return platform::PostMessageWithData(w, app::ActivateMessage,
                                                 app::EncodeActivation({"launch_TIME7", 7, "token-1"}));
        },
    };
    for (const auto& post : posts) {
        CUtilitySheet sheet(settings_, FilePath(), false);
        ASSERT_FALSE(sheet.isVisible());
        ASSERT_TRUE(post(sheet.Window()));
        // Up to 100 rounds of event processing for the posted message to be delivered.
        for (int i = 0; i < 100 && !sheet.isVisible(); ++i) {
            QApplication::processEvents();
        }
        EXPECT_TRUE(sheet.isVisible());
        // The token was for the platform's one request, never for what this copy starts later.
        EXPECT_EQ(qgetenv("XDG_ACTIVATION_TOKEN"), QByteArray());
        sheet.hide();
    }
}

TEST_F(SettingsSheetTest, TheSheetHasItsCaptionPagesAndButtons)
{
    CUtilitySheet sheet(settings_, FilePath(), false);
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("設定 - QX ヴォルティン2"));
    std::vector<QString> tabs;
    for (int i = 0; i < sheet.Tabs()->count(); ++i) {
        tabs.push_back(sheet.Tabs()->tabText(i));
    }
    EXPECT_EQ(tabs, (std::vector<QString>{"暗号化", "復号化", "パスワード", "バージョン情報"}));
    std::vector<QString> buttons;
    for (const char* name : {"okButton", "cancelButton", "applyButton"}) {
        buttons.push_back(sheet.findChild<QPushButton*>(QString::fromLatin1(name))->text());
    }
    EXPECT_EQ(buttons, (std::vector<QString>{"OK", "キャンセル", "適用(&A)"}));
    // No context-help button in the title bar.
    EXPECT_FALSE(sheet.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    // The version page text must contain both version numbers.
    const QString version = Find<QLabel>(sheet, kVersion, "versionText")->text();
    EXPECT_TRUE(version.contains(QStringLiteral("2.00")) && version.contains(QStringLiteral("1.00")))
        << version.toStdString();
}

}  // namespace
}  // namespace qxv::ui
