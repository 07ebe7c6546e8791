#include "ui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace qxv::ui {

bool InstallQtTranslations(const QLocale& locale)
{
    // Lives as long as the application: the texts are looked up when shown.
    static QTranslator* translator = nullptr;
    if (translator == nullptr) translator = new QTranslator(QCoreApplication::instance());
    QCoreApplication::removeTranslator(translator);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace qxv::ui
