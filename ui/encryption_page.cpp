#include "ui/encryption_page.h"

#include <QGroupBox>
#include <QLabel>
#include <iterator>

namespace qxv::ui {
namespace {

// The combo's entries in order, each with the `EncodeVertion` it stores.
constexpr int32_t kEntryVertions[] = {settings::kEncodeVertionCurrent, settings::kEncodeVertionLegacy,
                                      settings::kEncodeVertionModern};

// Every value but the legacy and modern ones means the current format, shown
// as its entry: a file that never stored the value (a first start) is
// unchanged until the user changes something, and Apply stays off until then.
int EntryOf(int32_t encodeVertion)
{
    for (int entry = 0; entry < static_cast<int>(std::size(kEntryVertions)); ++entry)
        if (kEntryVertions[entry] == encodeVertion) return entry;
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
    format_->addItem(Tr(u"QX ヴォルティン2形式（AES 256bit）"));
    format_->addItem(Tr(u"ブリンドル形式（AES 128bit）"));
    format_->addItem(Tr(u"新形式（Argon2id・XChaCha20-Poly1305）"));
    format_->setCurrentIndex(EntryOf(working.EncodeVertion));
    groupLayout->addWidget(format_);
    // Said before it is chosen: a container the Windows program cannot open is no
    // surprise to find later.
    auto* note = new QLabel(Tr(u"新形式の暗号ファイルはWindows版では開けません。Windows版と共有するときは"
                               u"QX ヴォルティン2形式を選んでください。"),
                            group);
    note->setWordWrap(true);
    note->setObjectName(QStringLiteral("modernFormatNote"));
    format_->setAccessibleDescription(note->text());
    groupLayout->addWidget(note);
    layout_->addWidget(group);
    layout_->addStretch(1);

    connect(format_, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
}

int32_t CEncryptionPage::SelectedEncodeVertion() const { return kEntryVertions[format_->currentIndex()]; }

bool CEncryptionPage::DiffersFrom(const settings::SettingsRecord& snapshot) const
{
    const bool formatMatches = format_->currentIndex() == EntryOf(snapshot.EncodeVertion);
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
