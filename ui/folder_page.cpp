/*
 * Shared output-destination group for the encryption and decryption pages. OpenOutputGroup builds
 * four radios, with a folder edit and Browse button under the first, then loads the stored type
 * and folder. Radio clicks and edits enable the folder row and call Refresh. A subclass calls
 * OpenOutputGroup from OnOpen, OutputDiffersFrom from DiffersFrom, and CollectOutput from
 * OnCollect, which validates a typed folder only for the given-folder choice.
 */
#include "ui/folder_page.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <array>

#include "app/password_rules.h"
#include "app/typed_folder.h"
#include "ui/folder_picker.h"

namespace qxv::ui {
namespace {

// The radios in the order of their values, with their control ids.
struct RadioEntry {
    int32_t value;
    const char* objectName;
};
// The index of each entry must match the texts array in OpenOutputGroup; each value becomes its
// radio's id in the button group.
constexpr std::array<RadioEntry, 4> kRadios{{
    {settings::OUTPUT_GIVEN_FOLDER, "radio1018"},
    {settings::OUTPUT_SOURCE_FOLDER, "radio1020"},
    {settings::OUTPUT_ASK_USER, "radio1019"},
    {settings::OUTPUT_PROGRAM_FOLDER, "radio1054"},
}};

}  // namespace

CFolderPage::CFolderPage(const settings::SettingsRecord& snapshot, std::function<void()> modifiedChanged,
                         QString askText, QString note)
    : CPropertyPage(snapshot, std::move(modifiedChanged)),
      layout_(new QVBoxLayout(this)),
      askText_(std::move(askText)),
      note_(std::move(note))
{
}

void CFolderPage::OpenOutputGroup(int32_t type, const std::u16string& folder)
{
    auto* group = new QGroupBox(Tr(u"出力先"), this);
    auto* groupLayout = new QVBoxLayout(group);
    radios_ = new QButtonGroup(this);
    const std::array<QString, 4> texts{Tr(u"指定したフォルダ(&F)"), Tr(u"元ファイルと同じフォルダ(&O)"), askText_,
                                       Tr(u"アプリケーションと同じフォルダ(&P)")};
    for (size_t i = 0; i < kRadios.size(); ++i) {
        auto* radio = new QRadioButton(texts[i], group);
        radio->setObjectName(QString::fromLatin1(kRadios[i].objectName));
        radios_->addButton(radio, kRadios[i].value);
        groupLayout->addWidget(radio);
        // The folder row sits directly under the first radio, the only choice that uses a typed
        // folder.
        if (i == 0) {
            auto* folderRow = new QHBoxLayout;
            folderRow->setContentsMargins(20, 0, 0, 0);
            folderEdit_ = new QLineEdit(group);
            folderEdit_->setObjectName(QStringLiteral("edit1017"));
            // Named after the choice it belongs to, not only the group's "Destination".
            folderEdit_->setAccessibleName(WithoutMnemonic(radio->text()));
            if (!note_.isEmpty()) folderEdit_->setAccessibleDescription(note_);
            browseButton_ = new QPushButton(Tr(u"参照...(&B)"), group);
            browseButton_->setObjectName(QStringLiteral("button1016"));
            folderRow->addWidget(folderEdit_, 1);
            folderRow->addWidget(browseButton_);
            groupLayout->addLayout(folderRow);
            if (!note_.isEmpty()) {
                auto* note = new QLabel(note_, group);
                note->setContentsMargins(20, 0, 0, 0);
                groupLayout->addWidget(note);
            }
        }
    }
    layout_->addWidget(group);

    // Assumes the four output values run contiguously from OUTPUT_GIVEN_FOLDER to
    // OUTPUT_PROGRAM_FOLDER; anything else checks the first radio.
    const bool known = type >= settings::OUTPUT_GIVEN_FOLDER && type <= settings::OUTPUT_PROGRAM_FOLDER;
    radios_->button(known ? type : settings::OUTPUT_GIVEN_FOLDER)->setChecked(true);
    EnableFolder(type == settings::OUTPUT_GIVEN_FOLDER);
    folderEdit_->setText(ToQString(folder));

    connect(radios_, &QButtonGroup::idClicked, this, [this](int id) {
        EnableFolder(id == settings::OUTPUT_GIVEN_FOLDER);
        Refresh();
    });
    connect(folderEdit_, &QLineEdit::textChanged, this, [this] { Refresh(); });
    connect(browseButton_, &QPushButton::clicked, this, [this] { Browse(); });
}

int32_t CFolderPage::CheckedOutputType() const
{
    const int id = radios_->checkedId();
    // checkedId is -1 when no button is checked, which is reported as the given-folder choice.
    return id < 0 ? settings::OUTPUT_GIVEN_FOLDER : id;
}

bool CFolderPage::OutputDiffersFrom(int32_t type, const std::u16string& folder) const
{
    return CheckedOutputType() != type || FolderText() != folder;
}

bool CFolderPage::CollectOutput(int32_t& type, std::u16string& folder, std::string& narrowFolder, bool& changed)
{
    std::u16string text = FolderText();
    // Only the given-folder choice checks the text; for the other choices the edit's text is
    // stored as it stands.
    if (CheckedOutputType() == settings::OUTPUT_GIVEN_FOLDER) {
        const app::TypedFolder typed = app::ReadTypedFolder(text);
        if (!typed.refusal.empty()) {
            ShowMessageBox(this, ToQString(typed.refusal));
            folderEdit_->setFocus();
            return false;
        }
        text = typed.folder;
        // The normalised folder is written back so the edit shows what will be stored. setText
        // fires textChanged and thus Refresh.
        if (text != FolderText()) folderEdit_->setText(ToQString(text));
        // The second check runs on the normalised text, not on what was typed.
        if (const std::optional<std::u16string> refusal = app::SettingsTextRefusal(text)) {
            ShowMessageBox(this, ToQString(*refusal));
            folderEdit_->setFocus();
            return false;
        }
    }
    // Type and folder are stored only after both checks pass, so a refusal leaves the record
    // unchanged.
    StoreIfDiffers(type, CheckedOutputType(), changed);
    StoreWideIfDiffers(folder, narrowFolder, text, changed);
    return true;
}

void CFolderPage::EnableFolder(bool enabled)
{
    folderEdit_->setEnabled(enabled);
    browseButton_->setEnabled(enabled);
}

void CFolderPage::Browse()
{
    // Starts from nothing, as the picker of the output folder dialog does.
    if (const std::optional<QString> folder = PickFolder(this)) {
        folderEdit_->setText(*folder);
    }
    // Called on cancel too; it is harmless because nothing changed.
    Refresh();
}

}  // namespace qxv::ui
