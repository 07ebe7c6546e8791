/*
 * Helpers for Qt's own file dialogs: forcing them over desktop dialogs, detecting one, linking
 * their labels to controls, and naming folder types in the program's language. PickFolder applies
 * these to a directory-only dialog and returns the chosen folder. KeepQtFileDialogs sets an
 * application-wide attribute, so it must be called before any dialog is created.
 */
#include "ui/folder_picker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLabel>
#include <utility>

#include "ui/message_box.h"

namespace qxv::ui {

void KeepQtFileDialogs() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

bool IsQtFileDialog(const QFileDialog& dialog)
{
    // Qt builds its widgets only when no desktop dialog stands in for them.
    return dialog.findChild<QWidget*>() != nullptr;
}

void GiveLabelsTheirControls(QFileDialog& dialog)
{
    // Object names of the widgets inside Qt's file dialog; any pair not found is skipped, so a
    // dialog without them is left alone.
    static constexpr std::pair<const char*, const char*> kPairs[] = {{"lookInLabel", "lookInCombo"},
                                                                     {"fileTypeLabel", "fileTypeCombo"}};
    for (const auto& [label, control] : kPairs) {
        auto* text = dialog.findChild<QLabel*>(QString::fromLatin1(label));
        auto* buddy = dialog.findChild<QWidget*>(QString::fromLatin1(control));
        // With a buddy set, the label's mnemonic moves focus to its combo.
        if (text != nullptr && buddy != nullptr) text->setBuddy(buddy);
    }
}

namespace {

class FileTypeNames : public QFileIconProvider {
public:
    QString type(const QFileInfo& info) const override
    {
        // Only folders get a translated type name; files keep the provider's default text.
        return info.isDir() ? Tr(u"フォルダ") : QFileIconProvider::type(info);
    }
};

}  // namespace

void NameFileTypesInOurLanguage(QFileDialog& dialog)
{
    // Kept for the life of the program: a dialog does not own its provider.
    static FileTypeNames* const names = new FileTypeNames;
    dialog.setIconProvider(names);
}

std::optional<QString> PickFolder(QWidget* owner, const QString& start)
{
    QFileDialog dialog(owner, Tr(u"フォルダを指定して下さい。"));
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setLabelText(QFileDialog::LookIn, Tr(u"場所(&I):"));
    dialog.setLabelText(QFileDialog::FileName, Tr(u"フォルダ(&F):"));
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("OK"));
    dialog.setLabelText(QFileDialog::Reject, Tr(u"キャンセル"));
    GiveLabelsTheirControls(dialog);
    NameWithoutMnemonics(dialog);
    NameFileTypesInOurLanguage(dialog);
    // The start folder is used only if it names an existing directory; otherwise, including when
    // empty, the dialog opens at the home directory.
    dialog.setDirectory(!start.isEmpty() && QFileInfo(start).isDir() ? start : QDir::homePath());
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    // Cancel, or an accepted dialog with no usable selection, returns nothing, so callers leave
    // their edit unchanged.
    if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
    return QDir::toNativeSeparators(chosen.front());
}

}  // namespace qxv::ui
