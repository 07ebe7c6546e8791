#pragma once
#include <QCheckBox>

#include "ui/folder_page.h"

namespace qxv::ui {

// Where decrypted files go, the folder rules and the overwrite questions.
class CDecryptionPage final : public CFolderPage {
    Q_OBJECT
public:
    CDecryptionPage(const settings::SettingsRecord& snapshot, std::function<void()> modifiedChanged);

protected:
    void OnOpen(const settings::SettingsRecord& working) override;
    bool DiffersFrom(const settings::SettingsRecord& snapshot) const override;
    bool OnCollect(settings::SettingsRecord& working, bool& changed) override;

private:
    void EnableDependents();

    QCheckBox* autoCreate_ = nullptr;  // 1012
    QCheckBox* noDouble_ = nullptr;    // 1013, only with 1012
    QCheckBox* confirm_ = nullptr;     // 1014
    QCheckBox* skipNewer_ = nullptr;   // 1015, only with 1014
};

}  // namespace qxv::ui
