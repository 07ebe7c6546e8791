/*
 * Builds the settings sheet's version tab and provides the program icon and library version text
 * that other pages use. ProgramIcon loads the icon from the Qt resource once and reuses it. OnOpen
 * runs only when the page is first opened and places the icon beside a column that holds the
 * program name and a block of version text. The block has one line for each registered format's
 * library.
 */
#include "ui/version_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/message_texts.h"
#include "formats/registry.h"

namespace qxv::ui {

QIcon ProgramIcon()
{
    // Static, so the resource is read on the first call only.
    static const QIcon icon(QStringLiteral(":/qxvaultine2/qxvaultine2.svg"));
    return icon;
}

QString LibraryVersionText(uint16_t version)
{
    // For 205: 205 / 100 gives 2, and 205 % 100 gives 5, padded to "05", so the result is "2.05".
    return QStringLiteral("%1.%2").arg(version / 100).arg(version % 100, 2, 10, QLatin1Char('0'));
}

CVersionPage::CVersionPage(const settings::SettingsRecord& snapshot, std::function<void()> modifiedChanged)
    : CPropertyPage(snapshot, std::move(modifiedChanged))
{
}

void CVersionPage::OnOpen(const settings::SettingsRecord&)
{
    auto* layout = new QHBoxLayout(this);
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("picture"));
    picture->setPixmap(ProgramIcon().pixmap(64, 64));
    picture->setAlignment(Qt::AlignTop);
    layout->addWidget(picture);

    auto* lines = new QVBoxLayout;
    auto* name = new QLabel(Tr(app::kTextProgramName), this);
    QFont nameFont = name->font();
    nameFont.setBold(true);
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.4);
    name->setFont(nameFont);
    lines->addWidget(name);
    // This trailing newline and the one the loop adds put a blank line between the program's
    // version and the library lines.
    QString text = Tr(u"バージョン %1\n").arg(QStringLiteral(QXV_VERSION));
    for (const formats::FormatDescription* format : formats::Formats()) {
        text += u'\n';
        text += Tr(u"%1 バージョン %2")
                    .arg(QString::fromLatin1(format->libraryName.data(),
                                             static_cast<qsizetype>(format->libraryName.size())),
                         LibraryVersionText(format->LibraryVersion()));
    }
    auto* version = new QLabel(text, this);
    version->setObjectName(QStringLiteral("versionText"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines->addWidget(version);
    lines->addStretch(1);
    // Stretch factor 1 gives the text column all the extra width beside the icon.
    layout->addLayout(lines, 1);
}

}  // namespace qxv::ui
