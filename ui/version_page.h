#pragma once
#include <QIcon>
#include <QString>
#include <cstdint>

#include "ui/property_page.h"

namespace qxv::ui {

// The program's icon, from the picture installed with it (built in).
QIcon ProgramIcon();

// "2.00" for a library's version number 200.
QString LibraryVersionText(uint16_t version);

// The program's name and version and both libraries' versions; no settings.
class CVersionPage final : public CPropertyPage {
    Q_OBJECT
public:
    CVersionPage(const settings::SettingsRecord& snapshot, std::function<void()> modifiedChanged);

protected:
    void OnOpen(const settings::SettingsRecord& working) override;
    bool DiffersFrom(const settings::SettingsRecord&) const override { return false; }
    bool OnCollect(settings::SettingsRecord&, bool&) override { return true; }
};

}  // namespace qxv::ui
