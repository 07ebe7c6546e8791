#pragma once
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include "ui/property_page.h"

namespace qxv::ui {

// The application password asked at start, and the comment new containers carry.
class CPasswordPage final : public CPropertyPage {
    Q_OBJECT
public:
    CPasswordPage(const settings::SettingsRecord& snapshot, std::function<void()> modifiedChanged);

protected:
    void OnOpen(const settings::SettingsRecord& working) override;
    bool DiffersFrom(const settings::SettingsRecord& snapshot) const override;
    // Refuses, after telling the user, an empty, unconfirmed or too long password while 1021 is checked.
    bool OnCollect(settings::SettingsRecord& working, bool& changed) override;

private:
    void EnableDependents();
    void ShowLength();
    crypto::SecretString<char> NarrowPassword() const;

    QCheckBox* askAtOpen_ = nullptr;  // 1021
    QCheckBox* useForEnc_ = nullptr;  // 1022
    QLineEdit* password_ = nullptr;   // 1027
    QLineEdit* confirm_ = nullptr;    // 1050
    QLineEdit* comment_ = nullptr;    // 1056
    QLabel* lengthNote_ = nullptr;
};

}  // namespace qxv::ui
