/*
 * Drives the Qt dialogs and the QtUiPort facade the way a user would: it finds widgets by object
 * name, fills edits and clicks buttons. MessageBoxScript records each message box shown and lets
 * the test queue answers for it. WhenModal runs a callback on the next modal dialog of the given
 * type and reports whether one appeared, so a blocking call such as AskOutputFolder is answered
 * from inside the test. The tests cover folder entry and its checks, the save dialog's suffix and
 * overwrite question, Qt's file dialogs and translations, and a full encrypt and decrypt round
 * trip through the port.
 */
#include "ui/qt_ui_port.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <utility>

#include "app/job_builders.h"
#include "app/message_texts.h"
#include "engine_v2/library.h"
#include "formats/registry.h"
#include "platform/text_encoding.h"
#include "platform/user_folders.h"
#include "tests/ui/dialog_test_support.h"
#include "ui/folder_picker.h"
#include "ui/message_box.h"
#include "ui/output_folder_dialog.h"
#include "ui/password_dialogs.h"
#include "ui/qt_translations.h"
#include "ui/save_dialog.h"

namespace qxv::ui {
namespace {

using testing_support::ReadFile;
using testing_support::WhenModal;
using testing_support::WriteFile;

// The name must exist in the dialog: findChild returns null otherwise, and the call goes through
// that pointer.
void Type(QWidget& dialog, const char* edit, const QString& text)
{
    dialog.findChild<QLineEdit*>(QString::fromLatin1(edit))->setText(text);
}
// click() emits the button's signals as a mouse click would. The name has the same precondition as
// in Type.
void Click(QWidget& dialog, const char* button)
{
    dialog.findChild<QPushButton*>(QString::fromLatin1(button))->click();
}

TEST(OutputFolderDialog, TakesAFolderTypedByHandAndRefusesAnEmptyOne)
{
    MessageBoxScript script;
    OutputFolderDialog dialog;
    dialog.show();
    // With the edit still empty, OK shows exactly one message and leaves the dialog open.
    Click(dialog, "okButton");
    EXPECT_EQ(script.Texts(), std::vector<QString>{QStringLiteral("出力先を指定して下さい。")});
    EXPECT_TRUE(dialog.isVisible());

    Type(dialog, "edit1028", QStringLiteral("/not/checked/フォルダ"));
    Click(dialog, "okButton");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Folder().wide, u"/not/checked/フォルダ");
    // There is still only one message, so the typed folder was taken without a second box even
    // though it does not exist.
    EXPECT_EQ(script.Texts().size(), 1u);
}

TEST(OutputFolderDialog, ExpandsALeadingTildeAndRefusesARelativeFolder)
{
    // The expectation is built from the platform's home folder in file-name bytes, converted to
    // UTF-16, so it matches the dialog whatever the home folder is.
    const QString home = ToQString(platform::Utf16FromFileNameBytes(platform::HomeFolder()));
    MessageBoxScript script;
    OutputFolderDialog dialog;
    dialog.show();
    Type(dialog, "edit1028", QStringLiteral("out/x"));
    Click(dialog, "okButton");
    // The relative-folder text has its %s replaced by exactly what was typed.
    EXPECT_EQ(
        script.Texts(),
        std::vector<QString>{
            QStringView(app::kTextRelativeFolder).toString().replace(QStringLiteral("%s"), QStringLiteral("out/x"))});
    EXPECT_TRUE(dialog.isVisible());

    // A leading tilde is replaced by the home folder, so "~/..." counts as absolute and is
    // accepted.
    Type(dialog, "edit1028", QStringLiteral("~/復号"));
    Click(dialog, "okButton");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(ToQString(dialog.Folder().wide), home + QStringLiteral("/復号"));
    EXPECT_EQ(script.Texts().size(), 1u);
}

TEST(OutputFolderDialog, BrowseWritesTheChosenFolderIntoTheEdit)
{
    QTemporaryDir folder;
    QDir(folder.path()).mkdir(QStringLiteral("chosen"));
    OutputFolderDialog dialog;
    dialog.show();
    // The callback is registered before the picker opens. Click below opens it, and the callback
    // checks the picker's title, points it at "chosen" and accepts it.
    auto seen = WhenModal<QFileDialog>([&](QFileDialog& picker) {
        EXPECT_EQ(picker.windowTitle(), QStringLiteral("フォルダを指定して下さい。"));
        picker.setDirectory(folder.filePath(QStringLiteral("chosen")));
        QMetaObject::invokeMethod(&picker, "accept");
    });
    Click(dialog, "button1016");
    EXPECT_TRUE(*seen);
    // cleanPath drops any trailing separator or redundant parts in the text the picker wrote
    // before it is compared.
    EXPECT_EQ(QDir::cleanPath(dialog.findChild<QLineEdit*>("edit1028")->text()),
              folder.filePath(QStringLiteral("chosen")));
}

// The question offers the folder it was last answered with, selected so that
// typing another replaces it; the folder is kept in the user's configuration.
TEST(OutputFolderDialog, OffersTheFolderUsedLastTime)
{
    // The recent folder is kept under XDG_CONFIG_HOME. Removing it first makes the first question
    // start empty, whatever earlier runs stored.
    const QString recent = QString::fromUtf8(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/qxvaultine2/recent.ini");
    QFile::remove(recent);
    QtUiPort port;
    QString offered;
    // AskOutputFolder blocks in the modal dialog, and this callback answers it.
    WhenModal<OutputFolderDialog>([&](OutputFolderDialog& dialog) {
        offered = dialog.findChild<QLineEdit*>("edit1028")->text();
        Type(dialog, "edit1028", QStringLiteral("/srv/復号"));
        Click(dialog, "okButton");
    });
    EXPECT_EQ(port.AskOutputFolder(), u"/srv/復号");
    EXPECT_EQ(offered, QString());
    WhenModal<OutputFolderDialog>([&](OutputFolderDialog& dialog) {
        auto* edit = dialog.findChild<QLineEdit*>("edit1028");
        offered = edit->text();
        EXPECT_EQ(edit->selectedText(), offered);
        Click(dialog, "okButton");
    });
    EXPECT_EQ(port.AskOutputFolder(), u"/srv/復号");
    EXPECT_EQ(offered, QStringLiteral("/srv/復号"));
    EXPECT_TRUE(QFile::exists(recent));
}

TEST(ContainerSaveDialog, StartsFromTheSuggestionAddsTheSuffixAndAsksBeforeOverwriting)
{
    QTemporaryDir folder;
    // The suggestion's folder and full name are expected as the dialog's starting directory and
    // selection.
    const QString suggestion = folder.filePath(QStringLiteral("report.doc.lock"));
    ContainerSaveDialog dialog(ToU16(suggestion));
    dialog.show();
    EXPECT_EQ(dialog.nameFilters(), QStringList{QStringLiteral("暗号ファイル(*.lock)")});
    EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("lock"));
    EXPECT_EQ(dialog.directory().absolutePath(), folder.path());
    EXPECT_EQ(dialog.selectedFiles(), QStringList{suggestion});

    MessageBoxScript script;
    // A bare name gets the default suffix appended in the same folder: "name" becomes name.lock.
    dialog.selectFile(QStringLiteral("name"));
    EXPECT_EQ(dialog.selectedFiles(), QStringList{folder.filePath(QStringLiteral("name.lock"))});

    // An existing file: No keeps the dialog open, Yes takes it.
    WriteFile(folder.filePath(QStringLiteral("name.lock")), "old");
    // No answer is queued, so the Yes/No box gets no Yes and the dialog stays open.
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(script.Shown().size(), 1u);
    EXPECT_EQ(script.Shown()[0].buttons, BoxButtons::YesNo);
    EXPECT_TRUE(script.Shown()[0].text.contains(QStringLiteral("は既に存在します。\n上書きしますか？")));
    // The queued Yes answers the next box, so the second accept completes.
    script.QueueAnswer(BoxAnswer::Yes);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // A folder that is not there is refused with the file error wording.
    ContainerSaveDialog missing(ToU16(folder.filePath(QStringLiteral("gone/x.lock"))));
    missing.show();
    missing.selectFile(folder.filePath(QStringLiteral("gone/x.lock")));
    // Clear drops the earlier boxes, so only this refusal is counted.
    script.Clear();
    missing.accept();
    EXPECT_TRUE(missing.isVisible());
    ASSERT_EQ(script.Texts().size(), 1u);
    EXPECT_TRUE(script.Texts()[0].contains(QStringLiteral("ファイルアクセス時にエラーが発生しました。")));
}

// The program leaves the file dialogs to the desktop where it has its own;
// the tests keep Qt's, which they can drive.
TEST(FileDialogs, TheDesktopsOwnMayStandInButTestsKeepQts)
{
    // The option that forbids a native dialog is left off. IsQtFileDialog still has to report Qt's
    // own dialog under the tests' setup, both for the save dialog and for the folder picker.
    ContainerSaveDialog save(u"/tmp/x.lock");
    EXPECT_FALSE(save.testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_TRUE(IsQtFileDialog(save));
    OutputFolderDialog owner;
    owner.show();
    auto seen = WhenModal<QFileDialog>([](QFileDialog& picker) {
        EXPECT_FALSE(picker.testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_TRUE(IsQtFileDialog(picker));
        picker.reject();
    });
    Click(owner, "button1016");
    EXPECT_TRUE(*seen);
}

// Qt's file dialogs in Japanese: their labels' "(&I)" and "(&T)" work as
// shortcuts instead of showing as typed, and Qt's own texts are translated.
TEST(ContainerSaveDialog, LabelsHaveTheirControlsAndQtsOwnTextsAreJapanese)
{
    ContainerSaveDialog dialog(u"/tmp/x.lock");
    // Each label must have its control as buddy, which is what makes the "&" mnemonic move focus
    // to that control.
    for (const auto& [label, control] :
         {std::pair{"lookInLabel", "lookInCombo"}, std::pair{"fileTypeLabel", "fileTypeCombo"}}) {
        const auto* text = dialog.findChild<QLabel*>(QString::fromLatin1(label));
        ASSERT_NE(text, nullptr) << label;
        EXPECT_EQ(text->buddy(), dialog.findChild<QWidget*>(QString::fromLatin1(control))) << label;
    }
    EXPECT_EQ(dialog.findChild<QLabel*>("lookInLabel")->text(), QStringLiteral("保存する場所(&I):"));

    // The Japanese catalogue installs and changes "Back". The US English install returns false and
    // gives back the untranslated text, so the earlier Japanese translation no longer applies.
    ASSERT_TRUE(InstallQtTranslations(QLocale(QLocale::Japanese, QLocale::Japan)));
    const QString back = QCoreApplication::translate("QFileDialog", "Back");
    EXPECT_NE(back, QStringLiteral("Back"));
    // The type column names a folder in Japanese too, which Qt's catalogue does not.
    EXPECT_EQ(dialog.iconProvider()->type(QFileInfo(QDir::tempPath())), QStringLiteral("フォルダ"));
    EXPECT_FALSE(InstallQtTranslations(QLocale(QLocale::English, QLocale::UnitedStates)));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Back"), QStringLiteral("Back"));
}

// Through the port as the flows use it: set a password, encrypt, unlock,
// decrypt, each dialog answered as a user would.
TEST(QtUiPort, EncryptsAFolderAndDecryptsItBack)
{
    QTemporaryDir source;
    QTemporaryDir output;
    QDir(source.path()).mkpath(QStringLiteral("data/sub"));
    WriteFile(source.filePath(QStringLiteral("data/a.txt")), "alpha");
    WriteFile(source.filePath(QStringLiteral("data/sub/b.txt")), QByteArray(5000, 'b'));
    QtUiPort port;
    MessageBoxScript script;

    QString named;
    // Registered before AskNewPassword, whose modal dialog it fills: matching password and
    // confirmation, plus a comment.
    auto seen = WhenModal<SetPasswordDialog>([&named](SetPasswordDialog& dialog) {
        named = dialog.findChild<QLineEdit*>(QStringLiteral("items"))->text();
        Type(dialog, "password", QStringLiteral("秘密"));
        Type(dialog, "confirmation", QStringLiteral("秘密"));
        Type(dialog, "comment", QStringLiteral("いつもの"));
        Click(dialog, "okButton");
    });
    // The single item is the source folder written with a trailing slash; the dialog still shows
    // it by its name.
    const std::optional<app::NewPassword> password =
        port.AskNewPassword(false, app::kMd5KeyCost, 63, {ToU16(source.filePath(QStringLiteral("data/"))), 1}, false);
    ASSERT_TRUE(*seen && password);
    EXPECT_EQ(named, QStringLiteral("data"));  // the folder given as "data/", by its name

    const std::u16string container = ToU16(output.filePath(QStringLiteral("data.lock")));
    // Seals the "data" folder, with the password and comment the dialog returned, into data.lock
    // in the output folder.
    port.RunEncryptionJob({formats::CurrentFormat(),
                           app::BuildEncryptJob<std::u16string>(container, {ToU16(source.filePath("data"))},
                                                                password->password.wide, password->comment.wide)});
    ASSERT_TRUE(QFile::exists(ToQString(container)));

    auto& service = QVTRLibV2::Library::TheJobService();
    // The container is opened directly through the library so the unlock callback can verify typed
    // passwords. It is closed before the assertions below, so a failing check does not leave it
    // open.
    QVTRLibV2::ContainerHandle handle = service.OpenContainer(container);
    ASSERT_TRUE(handle);
    // The first attempt is wrong, so the verifier refuses it, one box appears and the dialog stays
    // open for the second, correct attempt.
    seen = WhenModal<UnlockPasswordDialog>([](UnlockPasswordDialog& dialog) {
        Type(dialog, "password", QStringLiteral("違う"));
        Click(dialog, "okButton");
        Type(dialog, "password", QStringLiteral("秘密"));
        Click(dialog, "okButton");
    });
    const std::optional<app::DualPassword> unlocked =
        port.AskUnlockPassword(container, {{}, u"いつもの"}, [&](const app::DualPassword& typed) {
            return QVTRLibV2::Library::VerifyPassword(service, *handle, typed.wide) == 1;
        });
    service.CloseContainer(std::move(handle));
    ASSERT_TRUE(*seen && unlocked);
    EXPECT_EQ(script.Texts(), std::vector<QString>{QStringLiteral("パスワードが違います。")});

    QTemporaryDir restored;
    // Decrypts into a fresh folder. "data" and its subfolder must come back with the original
    // bytes.
    port.RunDecryptionJob(
        {formats::CurrentFormat(), app::BuildDecryptJob<std::u16string>(
                                       container, unlocked->wide, ToU16(restored.path()), true, false, false, false)});
    EXPECT_EQ(ReadFile(restored.filePath(QStringLiteral("data/a.txt"))), QByteArray("alpha"));
    EXPECT_EQ(ReadFile(restored.filePath(QStringLiteral("data/sub/b.txt"))), QByteArray(5000, 'b'));
    // No new box appeared during decryption; the only one is still the wrong-password message.
    EXPECT_EQ(script.Texts().size(), 1u);

    // Cancelling a dialog is nullopt (or false) to the flows.
    seen = WhenModal<SetPasswordDialog>([](SetPasswordDialog& dialog) { dialog.reject(); });
    EXPECT_FALSE(port.AskNewPassword(false, app::kMd5KeyCost, 63, {u"/x/a.txt", 1}, false));
    seen = WhenModal<OutputFolderDialog>([](OutputFolderDialog& dialog) { dialog.reject(); });
    EXPECT_FALSE(port.AskOutputFolder());
    seen = WhenModal<AppPasswordDialog>([](AppPasswordDialog& dialog) { dialog.reject(); });
    EXPECT_FALSE(port.AskAppPassword("x", {}));
    // seen now refers to the last WhenModal, the one for AppPasswordDialog.
    EXPECT_TRUE(*seen);

    // One Yes is queued: the first AskYesNo uses it, and the second finds none and answers false.
    script.QueueAnswer(BoxAnswer::Yes);
    EXPECT_TRUE(port.AskYesNo(u"?"));
    EXPECT_FALSE(port.AskYesNo(u"?"));
    port.ShowMessage(u"注意", app::MessageIcon::Warning);
    // The port's Warning icon arrives at the box as QMessageBox::Warning.
    EXPECT_EQ(script.Shown().back().icon, QMessageBox::Warning);
}

}  // namespace
}  // namespace qxv::ui
