/*
 * Tracks one settings page's lifecycle: a page is filled once, on first Open, and Refresh compares
 * its controls with the stored snapshot, calling modifiedChanged_ only when the modified flag
 * flips. Collect passes unopened pages by with success; after a page's OnCollect succeeds, its
 * modified flag is cleared and the sheet told.
 */
#include "ui/property_page.h"

#include "platform/text_encoding.h"

namespace qxv::ui {

CPropertyPage::CPropertyPage(const settings::SettingsRecord& snapshot, std::function<void()> modifiedChanged)
    : snapshot_(snapshot), modifiedChanged_(std::move(modifiedChanged))
{
}

void CPropertyPage::Open(const settings::SettingsRecord& working)
{
    // A second Open keeps the controls as the user left them.
    if (opened_) {
        return;
    }
    opened_ = true;
    OnOpen(working);
    // Run after OnOpen, so the modified state reflects the filled controls.
    Refresh();
}

bool CPropertyPage::Collect(settings::SettingsRecord& working, bool& changed)
{
    if (!opened_) {
        return true;
    }
    if (!OnCollect(working, changed)) {
        return false;
    }
    if (modified_) {
        modified_ = false;
        modifiedChanged_();
    }
    return true;
}

void CPropertyPage::Refresh()
{
    if (!opened_) {
        return;
    }
    const bool modified = DiffersFrom(snapshot_);
    if (modified != modified_) {
        modified_ = modified;
        modifiedChanged_();
    }
}

void StoreWideIfDiffers(std::u16string& wide, std::string& narrow, const std::u16string& value, bool& changed)
{
    if (wide != value) {
        wide = value;
        // The narrow twin is converted again only when the wide value changed, so both stay
        // paired.
        narrow = platform::Cp932FromUtf16(value).bytes;
        changed = true;
    }
}

}  // namespace qxv::ui
