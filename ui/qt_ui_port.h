#pragma once
#include "app/job_runner.h"
#include "app/ui_port.h"

namespace qxv::ui {

class ProgressDialog;

// The flows' view of the desktop, with the program's Qt dialogs. Every
// dialog is modal and has no owner window.
class QtUiPort final : public app::UiPort {
public:
    void ShowMessage(const std::u16string& text, app::MessageIcon icon = app::MessageIcon::Information) override;
    bool AskYesNo(const std::u16string& text) override;
    std::optional<app::NewPassword> AskNewPassword(bool legacyFormat, const app::PasswordKeyCost& keyCost,
                                                   uint32_t maxLength, const app::ItemsToEncrypt& items,
                                                   bool offersKeyFile) override;
    std::optional<app::DualPassword> AskUnlockPassword(
        const std::u16string& containerPath, const app::DualText& comment,
        const std::function<bool(const app::DualPassword&)>& verify) override;
    std::optional<app::UnlockKeys> AskUnlockKeys(const std::u16string& containerPath, const app::DualText& comment,
                                                 const app::UnlockWays& ways, const VerifyKeys& verify) override;
    bool ConfirmRecoveryKey(const std::u16string& recoveryKey) override;
    bool AskAppPassword(std::string_view storedPassword, const app::DualText& comment) override;
    std::optional<std::u16string> AskContainerSavePath(const std::u16string& suggestion) override;
    std::optional<std::u16string> AskOutputFolder() override;
    void RunEncryptionJob(const app::ProgressJob& job) override;
    void RunDecryptionJob(const app::ProgressJob& job) override;
    void ShowSettingsSheet(settings::SettingsRecord& settings, const std::u16string& settingsFilePath,
                           bool startModified) override;

    // A job that ran at least this long and ended while none of our windows
    // was active is announced on the desktop.
    void NotifyJobsLongerThan(int ms) { longJobMs_ = ms; }

private:
    void JobEnded(const ProgressDialog& dialog, const app::ProgressJob& job, app::JobKind kind) const;

    int longJobMs_ = 5000;
};

}  // namespace qxv::ui
