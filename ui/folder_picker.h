#pragma once
#include <QString>
#include <optional>

class QWidget;

class QFileDialog;

namespace qxv::ui {

// The file dialogs are the desktop's own where Qt's platform theme offers one,
// so they look and behave as every other program's there: the
// xdg-desktop-portal's under the xdgdesktopportal theme (chosen inside Flatpak
// and Snap, or by QT_QPA_PLATFORMTHEME=xdgdesktopportal), GTK's under gtk3,
// KDE's on Plasma. Where the theme offers none they are Qt's own widgets, and
// after KeepQtFileDialogs() (tests, screenshots) always Qt's.
void KeepQtFileDialogs();
// True when `dialog` shows as Qt's widgets rather than the desktop's dialog:
// only then does it carry our labels and answer to our checks while open.
bool IsQtFileDialog(const QFileDialog& dialog);

// Qt's file dialog gives the "look in" and "file type" labels no buddy, so
// their "(&I)" and "(&T)" showed as typed; with one, Alt and the letter go to
// the control beside them.
void GiveLabelsTheirControls(QFileDialog& dialog);
// Qt's Japanese catalogue has no word for a folder in the dialog's type
// column, which then said "Folder" in a Japanese dialog: ours names it.
void NameFileTypesInOurLanguage(QFileDialog& dialog);

// The folder-browse dialog (title string 102). Starts in `start` when that
// folder exists, else in the home folder. nullopt when nothing was chosen.
std::optional<QString> PickFolder(QWidget* owner, const QString& start = QString());

}  // namespace qxv::ui
