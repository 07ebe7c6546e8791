#pragma once
#include <QIcon>
#include <string>

namespace qxv::ui {

// The icon the desktop shows for a file of this type: by the name's
// extension in the MIME database, through the icon theme; a symbolic link
// shows its target's type. Always an icon: the style's generic file icon when
// nothing better is known.
QIcon FileIcon(const std::u16string& path);
// A code page 932 path, as the legacy library names files.
QIcon FileIcon(const std::string& narrowPath);

}  // namespace qxv::ui
