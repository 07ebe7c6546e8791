/*
 * Serves the application flows with modal Qt dialogs, each built on the stack, run with exec and
 * read once exec returns; a dialog that is not accepted becomes nullopt or false. The two job
 * methods run a progress dialog, which ends only when its job ends, then hand it to JobEnded.
 * JobEnded reads the dialog's outcome, run time and whether the user was looking, to choose
 * between a desktop notification and a message box.
 */
#include "ui/qt_ui_port.h"

#include <QDir>
#include <QFileInfo>

#include "ui/desktop_notifications.h"
#include "ui/message_box.h"
#include "ui/output_folder_dialog.h"
#include "ui/password_dialogs.h"
#include "ui/progress_dialogs.h"
#include "ui/recovery_key_dialog.h"
#include "ui/save_dialog.h"
#include "ui/settings_sheet.h"
#include "ui/window_activation.h"

namespace qxv::ui {

void QtUiPort::ShowMessage(const std::u16string& text, app::MessageIcon icon)
{
    ShowMessageBox(nullptr, ToQString(text), BoxIcon(icon));
}

bool QtUiPort::AskYesNo(const std::u16string& text)
{
    return ShowMessageBox(nullptr, ToQString(text), QMessageBox::Warning, BoxButtons::YesNo) == BoxAnswer::Yes;
}

std::optional<app::NewPassword> QtUiPort::AskNewPassword(bool legacyFormat, const app::PasswordKeyCost& keyCost,
                                                         uint32_t maxLength, const app::ItemsToEncrypt& items,
                                                         bool offersKeyFile)
{
    // The 32-bit limit is narrowed to int for the dialog.
    SetPasswordDialog dialog(legacyFormat, keyCost, items, static_cast<int>(maxLength), offersKeyFile);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Result();
}

std::optional<app::DualPassword> QtUiPort::AskUnlockPassword(
    const std::u16string& containerPath, const app::DualText& comment,
    const std::function<bool(const app::DualPassword&)>& verify)
{
    UnlockPasswordDialog dialog(containerPath, comment, verify);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Password();
}

std::optional<app::UnlockKeys> QtUiPort::AskUnlockKeys(const std::u16string& containerPath,
                                                       const app::DualText& comment, const app::UnlockWays& ways,
                                                       const VerifyKeys& verify)
{
    UnlockPasswordDialog dialog(containerPath, comment, ways, verify);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Keys();
}

bool QtUiPort::ConfirmRecoveryKey(const std::u16string& recoveryKey)
{
    RecoveryKeyDialog dialog(recoveryKey);
    return dialog.exec() == QDialog::Accepted;
}

bool QtUiPort::AskAppPassword(std::string_view storedPassword, const app::DualText& comment)
{
    AppPasswordDialog dialog(storedPassword, comment);
    // It stands before the settings sheet: a second start brings it to the front.
    ActivationReceiver activation(dialog);
    activation.Publish();
    return dialog.exec() == QDialog::Accepted;
}

std::optional<std::u16string> QtUiPort::AskContainerSavePath(const std::u16string& suggestion)
{
    return ui::AskContainerSavePath(suggestion);
}

std::optional<std::u16string> QtUiPort::AskOutputFolder()
{
    OutputFolderDialog dialog(LastOutputFolder());
    // Remembered only when the user accepted a folder.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    RememberOutputFolder(ToQString(dialog.Folder().wide));
    return dialog.Folder().wide;
}

void QtUiPort::RunEncryptionJob(const app::ProgressJob& job)
{
    EncryptProgressDialog dialog(job);
    // exec returns only after the job has finished; its result is not used, as the outcome comes
    // from Succeeded.
    dialog.exec();
    JobEnded(dialog, job, app::JobKind::Encryption);
}

void QtUiPort::RunDecryptionJob(const app::ProgressJob& job)
{
    DecryptProgressDialog dialog(job);
    dialog.exec();
    JobEnded(dialog, job, app::JobKind::Decryption);
}

void QtUiPort::JobEnded(const ProgressDialog& dialog, const app::ProgressJob& job, app::JobKind kind) const
{
    // A failed job, or one with no destination, ends without any message.
    if (!dialog.Succeeded() || job.destination.empty()) return;
    const QString destination = QDir::cleanPath(ToQString(job.destination));
    const bool encryption = kind == app::JobKind::Encryption;
    // For encryption the destination is the container file, e.g. /home/u/a.lock gives folder
    // /home/u and name a.lock; for decryption it is the folder itself.
    const QString folder = encryption ? QFileInfo(destination).absolutePath() : destination;
    const QString where = encryption ? Tr(u"%1 を %2 に作りました。").arg(QFileInfo(destination).fileName(), folder)
                                     : Tr(u"復号したファイルは %1 にあります。").arg(folder);
    // Only the user who looked away needs telling; the window said it to the others.
    if (!dialog.SeenAtTheEnd() && dialog.RanForMs() >= longJobMs_) {
        DesktopNotifications::Instance().Notify(encryption ? Tr(u"暗号化が終わりました") : Tr(u"復号化が終わりました"),
                                                where, folder);
    }
    // Shown for decryption whenever the job asks for it, whether or not a notification was sent.
    if (!encryption && job.sayWhereFilesWent) ShowMessageBox(nullptr, where);
}

void QtUiPort::ShowSettingsSheet(settings::SettingsRecord& settings, const std::u16string& settingsFilePath,
                                 bool startModified)
{
    ShowUtilitySheet(settings, settingsFilePath, startModified);
}

}  // namespace qxv::ui
