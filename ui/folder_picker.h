#pragma once
#include <QString>
#include <optional>

class QWidget;

class QFileDialog;

namespace qxv::ui {

// Qt's file dialog gives the "look in" and "file type" labels no buddy, so
// their "(&I)" and "(&T)" showed as typed; with one, Alt and the letter go to
// the control beside them.
void GiveLabelsTheirControls(QFileDialog& dialog);
// Qt's Japanese catalogue has no word for a folder in the dialog's type
// column, which then said "Folder" in a Japanese dialog: ours names it.
void NameFileTypesInOurLanguage(QFileDialog& dialog);

// The folder-browse dialog (title string 102), Qt's own widgets so that it
// behaves the same on every desktop. Starts in `start` when that folder
// exists, else in the home folder. nullopt when nothing was chosen.
std::optional<QString> PickFolder(QWidget* owner, const QString& start = QString());

}  // namespace qxv::ui
