#include "ui/encryption_page.h"

#include <QGroupBox>

namespace qxv::ui {
namespace {

// Combo entries in order; entry 1 is the legacy format.
constexpr int kLegacyEntry = 1;

}  // namespace

CEncryptionPage::CEncryptionPage(const settings::SettingsRecord& snapshot, std::function<void()> modifiedChanged)
    : CFolderPage(snapshot, std::move(modifiedChanged), Tr(u"暗号化時に指定する(&K)"),
                  Tr(u"空白を指定した場合は、デスクトップに出力します。"))
{
}

void CEncryptionPage::OnOpen(const settings::SettingsRecord& working)
{
    OpenOutputGroup(working.EncFileOutputType, working.EncFileOutputPathW);

    auto* group = new QGroupBox(Tr(u"暗号化アルゴリズム(&E)"), this);
    auto* groupLayout = new QVBoxLayout(group);
    format_ = new QComboBox(group);
    format_->setObjectName(QStringLiteral("combo1010"));
    format_->addItem(Tr(u"QX ヴォルティン2形式（AES 256bit）"));
    format_->addItem(Tr(u"ブリンドル形式（AES 128bit）"));
    format_->setCurrentIndex(working.EncodeVertion == settings::kEncodeVertionLegacy ? kLegacyEntry : 0);
    groupLayout->addWidget(format_);
    layout_->addWidget(group);
    layout_->addStretch(1);

    connect(format_, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
}

int32_t CEncryptionPage::SelectedEncodeVertion() const
{
    return format_->currentIndex() == kLegacyEntry ? settings::kEncodeVertionLegacy : settings::kEncodeVertionCurrent;
}

bool CEncryptionPage::DiffersFrom(const settings::SettingsRecord& snapshot) const
{
    // Every value but the legacy one means the current format, shown as its
    // entry: a file that never stored the value (a first start) is unchanged
    // until the user changes something, and Apply stays off until then.
    const bool formatMatches = (format_->currentIndex() == kLegacyEntry) == snapshot.WritesLegacyFormat();
    return OutputDiffersFrom(snapshot.EncFileOutputType, snapshot.EncFileOutputPathW) || !formatMatches;
}

bool CEncryptionPage::OnCollect(settings::SettingsRecord& working, bool& changed)
{
    if (!CollectOutput(working.EncFileOutputType, working.EncFileOutputPathW, working.EncFileOutputPath, changed)) {
        return false;
    }
    StoreIfDiffers(working.EncodeVertion, SelectedEncodeVertion(), changed);
    return true;
}

}  // namespace qxv::ui
