#include "ui/encryption_page.h"

#include <QGroupBox>
#include <QLabel>

#include "formats/registry.h"

namespace qxv::ui {
namespace {

// The combo offers every format of the registry, in its order; an entry
// stores its format's id as `EncodeVertion`.
const formats::FormatDescription& FormatOfEntry(int entry) { return *formats::Formats()[static_cast<size_t>(entry)]; }

// A value no format has means the current format, shown as its entry: a file
// that never stored the value (a first start) is unchanged until the user
// changes something, and Apply stays off until then.
int EntryOf(int32_t encodeVertion)
{
    const auto formats = formats::Formats();
    const formats::FormatDescription& format = formats::FormatOfSetting(encodeVertion);
    for (size_t entry = 0; entry < formats.size(); ++entry)
        if (formats[entry] == &format) return static_cast<int>(entry);
    return 0;
}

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
    QStringList notes;
    for (const formats::FormatDescription* format : formats::Formats()) {
        format_->addItem(Tr(format->settingsEntry));
        if (!format->windowsPeer) notes << Tr(format->notForWindows);
    }
    format_->setCurrentIndex(EntryOf(working.EncodeVertion));
    groupLayout->addWidget(format_);
    // Said before it is chosen: a container the Windows program cannot open is no
    // surprise to find later.
    if (!notes.isEmpty()) {
        auto* note = new QLabel(notes.join(u'\n'), group);
        note->setWordWrap(true);
        note->setObjectName(QStringLiteral("notForWindowsNote"));
        format_->setAccessibleDescription(note->text());
        groupLayout->addWidget(note);
    }
    // Only a format that takes more ways in than a password can hold one.
    recoveryKey_ = new QCheckBox(Tr(u"新形式の暗号ファイルには回復キーも作成する(&R)"), group);
    recoveryKey_->setObjectName(QStringLiteral("recoveryKey"));
    recoveryKey_->setToolTip(
        Tr(u"回復キーは暗号化のたびに一度だけ表示されます。保管したことを確認するまで暗号化は始まりません。"));
    recoveryKey_->setChecked(working.RecoveryKey != 0);
    groupLayout->addWidget(recoveryKey_);
    OfferRecoveryKey();
    layout_->addWidget(group);
    layout_->addStretch(1);

    connect(format_, &QComboBox::currentIndexChanged, this, [this] {
        OfferRecoveryKey();
        Refresh();
    });
    connect(recoveryKey_, &QCheckBox::toggled, this, [this] { Refresh(); });
}

void CEncryptionPage::OfferRecoveryKey()
{
    recoveryKey_->setEnabled(FormatOfEntry(format_->currentIndex()).TakesSlotKeys());
}

int32_t CEncryptionPage::SelectedEncodeVertion() const
{
    return static_cast<int32_t>(FormatOfEntry(format_->currentIndex()).id);
}

bool CEncryptionPage::DiffersFrom(const settings::SettingsRecord& snapshot) const
{
    const bool formatMatches = format_->currentIndex() == EntryOf(snapshot.EncodeVertion);
    return OutputDiffersFrom(snapshot.EncFileOutputType, snapshot.EncFileOutputPathW) || !formatMatches ||
           recoveryKey_->isChecked() != (snapshot.RecoveryKey != 0);
}

bool CEncryptionPage::OnCollect(settings::SettingsRecord& working, bool& changed)
{
    if (!CollectOutput(working.EncFileOutputType, working.EncFileOutputPathW, working.EncFileOutputPath, changed)) {
        return false;
    }
    StoreIfDiffers(working.EncodeVertion, SelectedEncodeVertion(), changed);
    StoreIfDiffers(working.RecoveryKey, recoveryKey_->isChecked() ? 1 : 0, changed);
    return true;
}

}  // namespace qxv::ui
