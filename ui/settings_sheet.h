#pragma once
#include <QDialog>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "app/activation.h"
#include "platform/window.h"
#include "settings/settings_record.h"
#include "ui/window_activation.h"

class QPushButton;
class QTabWidget;

namespace qxv::ui {

class CPropertyPage;
class CEncryptionPage;
class CDecryptionPage;
class CPasswordPage;
class CVersionPage;

// The settings sheet of mode 0. It edits a working copy of the application's
// settings; Apply writes the file and only then updates the snapshot (what is
// stored) and the application's record.
class CUtilitySheet final : public QDialog {
    Q_OBJECT
public:
    // `startModified`: no settings file was found, so OK writes one even when
    // nothing was changed.
    CUtilitySheet(settings::SettingsRecord& settings, std::u16string settingsFilePath, bool startModified,
                  QWidget* parent = nullptr);
    ~CUtilitySheet() override;

    // Collects every opened page and writes the file when something changed.
    // False when the password page refused (it is made the current page) or
    // the file could not be written (the user has been told).
    bool Apply();
    // OK: Apply, and close only when it succeeded.
    void accept() override;
    // ActivateMessage: show, raise and activate for the user whose second
    // start the identity stands for.
    void Activate(const app::ActivationIdentity& identity = {});

    // Receives ActivateMessage on the GUI thread.
    platform::WindowHandle Window() const { return activation_.Handle(); }
    // Lets a second start bring the sheet to the front, while the sheet lives.
    void PublishForSecondStart() { activation_.Publish(); }
    const settings::SettingsRecord& Snapshot() const { return snapshot_; }
    const settings::SettingsRecord& WorkingCopy() const { return working_; }
    bool IsChanged() const { return changed_; }
    QTabWidget* Tabs() const { return tabs_; }
    QPushButton* ApplyButton() const { return applyButton_; }
    CPasswordPage* PasswordPage() const { return password_; }

    // Files and folders dropped on the sheet go here (UTF-8, absolute), as
    // if the program had been started with them; nothing is taken without one.
    using PathOpener = std::function<void(const std::vector<std::string>& paths)>;
    void SetPathOpener(PathOpener opener);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void OpenCurrentPage();
    void FocusFirstControl();
    void MakeRoomForTheLargestPage();
    void UpdateApplyButton();

    settings::SettingsRecord& application_;
    std::u16string settingsFilePath_;
    settings::SettingsRecord snapshot_;
    settings::SettingsRecord working_;
    bool changed_;
    QTabWidget* tabs_;
    CEncryptionPage* encryption_;
    CDecryptionPage* decryption_;
    CPasswordPage* password_;
    CVersionPage* version_;
    std::array<CPropertyPage*, 4> pages_;
    QPushButton* applyButton_ = nullptr;
    ActivationReceiver activation_{*this};
    PathOpener openPaths_;
};

// Shows the sheet modally over the application's settings and publishes its
// window so a second copy started without arguments can bring it to the front.
void ShowUtilitySheet(settings::SettingsRecord& settings, const std::u16string& settingsFilePath, bool startModified);

}  // namespace qxv::ui
