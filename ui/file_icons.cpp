/*
 * Chooses a desktop icon for a path. A symbolic link is first followed to its target, the MIME
 * type is looked up from the name, the theme icon for that type or its generic type is tried, and
 * the style's folder or file icon is the last resort.
 */
#include "ui/file_icons.h"

#include <QApplication>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStyle>

#include "ui/message_box.h"

namespace qxv::ui {
namespace {

QIcon GenericIcon(bool folder)
{
    return QApplication::style()->standardIcon(folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
}

}  // namespace

QIcon FileIcon(const std::u16string& path)
{
    QFileInfo info(ToQString(path));
    if (info.isSymLink()) {
        // A link stands for its target, as a shortcut does; a dangling one keeps its own name.
        const QString target = info.canonicalFilePath();
        // canonicalFilePath is empty for a dangling link, so the link itself is typed.
        if (!target.isEmpty()) info = QFileInfo(target);
    }
    const bool folder = info.isDir();
    // MatchExtension judges by name alone without reading the file, so a path that does not exist
    // still gets a type from its extension.
    const QMimeType type = folder ? QMimeDatabase().mimeTypeForName(QStringLiteral("inode/directory"))
                                  : QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    if (type.isValid() && !type.isDefault()) {
        QIcon icon = QIcon::fromTheme(type.iconName());
        if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
        if (!icon.isNull()) return icon;
    }
    return GenericIcon(folder);
}

// The narrow path is decoded as code page 932 before the UTF-16 lookup.
QIcon FileIcon(const std::string& narrowPath) { return FileIcon(ToU16(QStringFromCp932(narrowPath))); }

}  // namespace qxv::ui
