/*
 * Asks for the output folder of one decryption and keeps the last answer in an INI file under the
 * user's configuration folder. The constructor builds a prompt, an edit with a browse button, and
 * OK / Cancel. Browse fills the edit from the folder picker. TryAccept refuses an empty or refused
 * entry with a message box, and otherwise stores the folder as app::ReadTypedFolder returns it, in
 * both widths, and accepts. LastOutputFolder and RememberOutputFolder each open a fresh QSettings
 * on the same file.
 */
#include "ui/output_folder_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "app/typed_folder.h"
#include "platform/user_folders.h"
#include "ui/folder_picker.h"
#include "ui/message_box.h"

namespace qxv::ui {

namespace {

// Beside the user's own configuration, never in the settings file: that file
// is the Windows program's, and this is no setting.
QString RecentFile()
{
    return QString::fromStdString(platform::ConfigHomeFolder()) + QStringLiteral("/qxvaultine2/recent.ini");
}

const QString kLastOutputFolder = QStringLiteral("LastOutputFolder");

}  // namespace

// An absent file or key reads as an empty string.
QString LastOutputFolder() { return QSettings(RecentFile(), QSettings::IniFormat).value(kLastOutputFolder).toString(); }

void RememberOutputFolder(const QString& folder)
{
    // The temporary QSettings writes the value back when it is destroyed at the end of this
    // statement.
    QSettings(RecentFile(), QSettings::IniFormat).setValue(kLastOutputFolder, folder);
}

OutputFolderDialog::OutputFolderDialog(const QString& suggestion, QWidget* parent) : QDialog(parent)
{
    SetUpDialog(*this, Tr(u"出力先の選択"));
    auto* layout = new QVBoxLayout(this);
    auto* prompt = new QLabel(Tr(u"出力先(&D)を選択して下さい。"), this);
    layout->addWidget(prompt);
    auto* row = new QHBoxLayout;
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("edit1028"));
    prompt->setBuddy(edit_);  // what a screen reader names the field by
    auto* browse = new QPushButton(Tr(u"参照...(&B)"), this);
    browse->setObjectName(QStringLiteral("button1016"));
    // Not auto-default, so focus on this button never makes it the default, and Enter keeps going
    // to OK.
    browse->setAutoDefault(false);
    row->addWidget(edit_, 1);
    row->addWidget(browse);
    layout->addLayout(row);
    QDialogButtonBox* buttons = OkCancelButtons(*this);
    layout->addWidget(buttons);
    // SetUpDialog's NaturalSize keeps this width as the least one when it fixes the dialog's size
    // on first show.
    setMinimumWidth(400);
    edit_->setText(suggestion);
    edit_->selectAll();
    edit_->setFocus();
    connect(browse, &QPushButton::clicked, this, &OutputFolderDialog::Browse);
    connect(buttons, &QDialogButtonBox::accepted, this, &OutputFolderDialog::TryAccept);
}

void OutputFolderDialog::Browse()
{
    // folder_ is taken from the edit first, so a cancelled pick still leaves it matching what
    // stands in the edit.
    folder_ = DualFromQString(edit_->text());
    if (std::optional<QString> chosen = PickFolder(this, edit_->text())) {
        folder_ = DualFromQString(*chosen);
        edit_->setText(*chosen);
    }
}

void OutputFolderDialog::TryAccept()
{
    folder_ = DualFromQString(edit_->text());
    if (folder_.wide.empty()) {
        ShowMessageBox(this, Tr(u"出力先を指定して下さい。"));
        return;
    }
    // Either refuses with a text to show or yields the folder to use, and only that folder, not
    // the text as typed, becomes folder_.
    const app::TypedFolder typed = app::ReadTypedFolder(folder_.wide);
    if (!typed.refusal.empty()) {
        ShowMessageBox(this, ToQString(typed.refusal));
        edit_->setFocus();
        return;
    }
    folder_ = DualFromQString(ToQString(typed.folder));
    accept();
}

}  // namespace qxv::ui
