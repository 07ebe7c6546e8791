#pragma once
#include <QString>
#include <optional>

class QWidget;

namespace qxv::ui {

// The folder-browse dialog (title string 102), Qt's own widgets so that it
// behaves the same on every desktop. Starts in `start` when that folder
// exists, else in the home folder. nullopt when nothing was chosen.
std::optional<QString> PickFolder(QWidget* owner, const QString& start = QString());

}  // namespace qxv::ui
