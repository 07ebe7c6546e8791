/*
 * Encryption settings page. It adds a format combo and a recovery-key box to the shared output
 * group; OnOpen builds them, DiffersFrom compares them with the snapshot, and OnCollect stores the
 * chosen format id and the box.
 */
#pragma once
#include <QCheckBox>
#include <QComboBox>

#include "ui/folder_page.h"

namespace qxv::ui {

// Where containers go and which format they are written in.
class CEncryptionPage final : public CFolderPage {
    Q_OBJECT
public:
    CEncryptionPage(const settings::SettingsRecord& snapshot, std::function<void()> modifiedChanged);

protected:
    void OnOpen(const settings::SettingsRecord& working) override;
    bool DiffersFrom(const settings::SettingsRecord& snapshot) const override;
    bool OnCollect(settings::SettingsRecord& working, bool& changed) override;

private:
    int32_t SelectedEncodeVertion() const;
    void OfferRecoveryKey();

    QComboBox* format_ = nullptr;
    QCheckBox* recoveryKey_ = nullptr;
};

}  // namespace qxv::ui
