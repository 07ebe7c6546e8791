#include "ui/qt_ui_port.h"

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
    ShowMessageBox(nullptr, ToQString(text),
                   icon == app::MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::Information);
}

bool QtUiPort::AskYesNo(const std::u16string& text)
{
    return ShowMessageBox(nullptr, ToQString(text), QMessageBox::Warning, BoxButtons::YesNo) == BoxAnswer::Yes;
}

std::optional<app::NewPassword> QtUiPort::AskNewPassword(bool legacyFormat, const app::PasswordKeyCost& keyCost,
                                                         uint32_t maxLength, const app::ItemsToEncrypt& items,
                                                         bool offersKeyFile)
{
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
                                                       const app::DualText& comment, const VerifyKeys& verify)
{
    UnlockPasswordDialog dialog(containerPath, comment, verify);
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
    OutputFolderDialog dialog;
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Folder().wide;
}

void QtUiPort::RunEncryptionJob(const app::ProgressJob& job)
{
    EncryptProgressDialog dialog(job);
    dialog.exec();
}

void QtUiPort::RunDecryptionJob(const app::ProgressJob& job)
{
    DecryptProgressDialog dialog(job);
    dialog.exec();
}

void QtUiPort::ShowSettingsSheet(settings::SettingsRecord& settings, const std::u16string& settingsFilePath,
                                 bool startModified)
{
    ShowUtilitySheet(settings, settingsFilePath, startModified);
}

}  // namespace qxv::ui
