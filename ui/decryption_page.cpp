/*
 * Decryption settings page. The shared output group is built first; four option checkboxes follow,
 * two of which are enabled only while the box above them is checked. Every toggle re-runs
 * EnableDependents and Refresh. DiffersFrom and OnCollect compare or store the boxes as 1 or 0
 * against the record's int32 fields.
 */
#include "ui/decryption_page.h"

#include <QGroupBox>

namespace qxv::ui {
namespace {

// Maps a box to the record's 0/1 form. A stored value other than 0 or 1, such as 2, therefore
// always reads as differing from the box.
int32_t CheckValue(const QCheckBox* box) { return box->isChecked() ? 1 : 0; }

}  // namespace

// The note is empty, so OpenOutputGroup adds no note label under the folder edit on this page.
CDecryptionPage::CDecryptionPage(const settings::SettingsRecord& snapshot, std::function<void()> modifiedChanged)
    : CFolderPage(snapshot, std::move(modifiedChanged), Tr(u"復号化時に指定する(&K)"), QString())
{
}

void CDecryptionPage::OnOpen(const settings::SettingsRecord& working)
{
    OpenOutputGroup(working.DecFileOutputType, working.DecFileOutputPathW);

    auto* group = new QGroupBox(Tr(u"オプション"), this);
    auto* groupLayout = new QVBoxLayout(group);
    const auto addCheck = [&](const char* objectName, const QString& text, int32_t value, bool indented) {
        auto* box = new QCheckBox(text, group);
        box->setObjectName(QString::fromLatin1(objectName));
        box->setChecked(value != 0);
        // Indented boxes are the dependents that EnableDependents switches with the box above
        // them.
        if (indented) {
            box->setStyleSheet(QStringLiteral("margin-left: 20px"));
        }
        groupLayout->addWidget(box);
        connect(box, &QCheckBox::toggled, this, [this] {
            EnableDependents();
            Refresh();
        });
        return box;
    };
    autoCreate_ = addCheck("check1012", Tr(u"フォルダを自動作成する(&C)"), working.AutoCreateFolder, false);
    noDouble_ = addCheck("check1013", Tr(u"二重にフォルダを作成しない(&D)"), working.DoubleCreateFolder, true);
    confirm_ = addCheck("check1014", Tr(u"上書きの確認を行う(&W)"), working.SuperscriptionConfirm, false);
    skipNewer_ = addCheck("check1015", Tr(u"更新日時が同じまたは新しい場合は確認しない(&N)"),
                          working.NewUpDataFileConfirm, true);
    layout_->addWidget(group);
    layout_->addStretch(1);
    // Run once after all four boxes exist, so dependents loaded from settings start in the right
    // enabled state before any toggle happens.
    EnableDependents();
}

void CDecryptionPage::EnableDependents()
{
    noDouble_->setEnabled(autoCreate_->isChecked());
    skipNewer_->setEnabled(confirm_->isChecked());
}

bool CDecryptionPage::DiffersFrom(const settings::SettingsRecord& snapshot) const
{
    return OutputDiffersFrom(snapshot.DecFileOutputType, snapshot.DecFileOutputPathW) ||
           CheckValue(autoCreate_) != snapshot.AutoCreateFolder ||
           CheckValue(noDouble_) != snapshot.DoubleCreateFolder ||
           CheckValue(confirm_) != snapshot.SuperscriptionConfirm ||
           CheckValue(skipNewer_) != snapshot.NewUpDataFileConfirm;
}

bool CDecryptionPage::OnCollect(settings::SettingsRecord& working, bool& changed)
{
    // A refused folder returns before any checkbox value is stored, leaving the record's option
    // fields untouched.
    if (!CollectOutput(working.DecFileOutputType, working.DecFileOutputPathW, working.DecFileOutputPath, changed)) {
        return false;
    }
    StoreIfDiffers(working.AutoCreateFolder, CheckValue(autoCreate_), changed);
    StoreIfDiffers(working.DoubleCreateFolder, CheckValue(noDouble_), changed);
    StoreIfDiffers(working.SuperscriptionConfirm, CheckValue(confirm_), changed);
    StoreIfDiffers(working.NewUpDataFileConfirm, CheckValue(skipNewer_), changed);
    return true;
}

}  // namespace qxv::ui
