#pragma once
#include <QButtonGroup>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdint>

#include "ui/property_page.h"

namespace qxv::ui {

// What the encryption and decryption pages share: where the output goes (four
// radios, a folder edit and its Browse button).
class CFolderPage : public CPropertyPage {
    Q_OBJECT
public:
    // `askText` is the third radio's text, the one that differs between the pages.
    CFolderPage(const settings::SettingsRecord& snapshot, std::function<void()> modifiedChanged, QString askText,
                QString note);

    // The value of the checked radio; 0 when none is.
    int32_t CheckedOutputType() const;
    std::u16string FolderText() const { return ToU16(folderEdit_->text()); }

protected:
    // Checks the radio of `type` (1018 for a value outside 0..3) and sets the folder edit.
    void OpenOutputGroup(int32_t type, const std::u16string& folder);
    bool OutputDiffersFrom(int32_t type, const std::u16string& folder) const;
    // False, after telling the user, for a relative folder typed for type 0;
    // a leading "~" is expanded in the edit and the settings.
    bool CollectOutput(int32_t& type, std::u16string& folder, std::string& narrowFolder, bool& changed);

    QVBoxLayout* layout_;

private:
    void EnableFolder(bool enabled);
    void Browse();

    QString askText_;
    QString note_;
    QButtonGroup* radios_ = nullptr;
    QLineEdit* folderEdit_ = nullptr;
    QPushButton* browseButton_ = nullptr;
};

}  // namespace qxv::ui
