#pragma once
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "settings/settings_record.h"
#include "ui/message_box.h"

namespace qxv::ui {

// One page of the settings sheet. Its controls are built and filled from the
// working copy the first time it is shown; until then it holds nothing and
// Apply passes it by, so a page the user never opened changes nothing.
class CPropertyPage : public QWidget {
    Q_OBJECT
public:
    // `snapshot` is what is stored; `modifiedChanged` lets the sheet follow
    // with its Apply button.
    CPropertyPage(const settings::SettingsRecord& snapshot, std::function<void()> modifiedChanged);

    bool IsOpened() const { return opened_; }
    void Open(const settings::SettingsRecord& working);
    bool IsModified() const { return modified_; }

    // Writes the page's values into the working copy, setting `changed` for
    // each value that differs. False when the page refuses (it has told the user).
    bool Collect(settings::SettingsRecord& working, bool& changed);

protected:
    virtual void OnOpen(const settings::SettingsRecord& working) = 0;
    virtual bool DiffersFrom(const settings::SettingsRecord& snapshot) const = 0;
    virtual bool OnCollect(settings::SettingsRecord& working, bool& changed) = 0;

    // Compares the controls with the snapshot; every reaction to the user ends here.
    void Refresh();

private:
    const settings::SettingsRecord& snapshot_;
    std::function<void()> modifiedChanged_;
    bool opened_ = false;
    bool modified_ = false;
};

// Stores a value that differs and notes the change.
template <typename T>
void StoreIfDiffers(T& field, const T& value, bool& changed)
{
    if (field != value) {
        field = value;
        changed = true;
    }
}

// A UTF-16 setting and its code page 932 twin, which always follows it.
void StoreWideIfDiffers(std::u16string& wide, std::string& narrow, const std::u16string& value, bool& changed);

}  // namespace qxv::ui
