#include "ui/save_dialog.h"

#include <QDir>
#include <QFileInfo>

#include "app/file_error_message.h"
#include "app/message_texts.h"
#include "ui/folder_picker.h"
#include "ui/message_box.h"

namespace qxv::ui {

ContainerSaveDialog::ContainerSaveDialog(const std::u16string& suggestion, QWidget* parent)
    : QFileDialog(parent, Caption())
{
    // Asked through the program's own message box, in its language.
    setOption(QFileDialog::DontConfirmOverwrite);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setNameFilter(Tr(app::kTextContainerFilter));
    setDefaultSuffix(QStringLiteral("lock"));
    setLabelText(QFileDialog::LookIn, Tr(u"保存する場所(&I):"));
    setLabelText(QFileDialog::FileName, Tr(u"ファイル名(&N):"));
    setLabelText(QFileDialog::FileType, Tr(u"ファイルの種類(&T):"));
    setLabelText(QFileDialog::Accept, Tr(u"保存(&S)"));
    setLabelText(QFileDialog::Reject, Tr(u"キャンセル"));
    GiveLabelsTheirControls(*this);
    NameWithoutMnemonics(*this);
    NameFileTypesInOurLanguage(*this);
    // A folder that is not there starts the dialog at home, not in whatever
    // folder the program runs in.
    const QFileInfo start(ToQString(suggestion));
    setDirectory(!start.path().isEmpty() && QFileInfo(start.path()).isDir() ? start.path() : QDir::homePath());
    if (!start.fileName().isEmpty()) selectFile(start.fileName());
}

namespace {

// The chosen file may be used: its folder exists, and a file there may be
// replaced after a Yes.
bool WillDo(QWidget* owner, const QStringList& files)
{
    if (files.size() != 1) return true;
    const QFileInfo chosen(files.front());
    if (chosen.isDir()) return true;
    if (!QFileInfo(chosen.absolutePath()).isDir()) {
        ShowMessageBox(owner,
                       ToQString(app::FileErrorMessage<std::u16string>(platform::kErrorPathNotFound,
                                                                       ToU16(chosen.absolutePath()), false)),
                       QMessageBox::Critical);
        return false;
    }
    if (!chosen.exists()) return true;
    std::u16string question(app::kTextOverwriteQuestion);
    question.replace(question.find(u"%s"), 2, ToU16(QDir::toNativeSeparators(chosen.absoluteFilePath())));
    return ShowMessageBox(owner, ToQString(question), QMessageBox::Warning, BoxButtons::YesNo) == BoxAnswer::Yes;
}

}  // namespace

void ContainerSaveDialog::accept()
{
    // The desktop's dialog has closed by now: turning it down here would leave nothing on screen.
    if (IsQtFileDialog(*this) && !WillDo(this, selectedFiles())) return;
    QFileDialog::accept();
}

std::optional<std::u16string> AskContainerSavePath(const std::u16string& suggestion)
{
    std::u16string start = suggestion;
    for (;;) {
        ContainerSaveDialog dialog(start);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        const QStringList files = dialog.selectedFiles();
        if (files.isEmpty() || files.front().isEmpty()) return std::nullopt;
        if (IsQtFileDialog(dialog) || WillDo(nullptr, files)) return ToU16(QDir::toNativeSeparators(files.front()));
        start = ToU16(files.front());  // asked again, from the file just turned down
    }
}

}  // namespace qxv::ui
