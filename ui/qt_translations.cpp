/*
 * Installs Qt's own translations for a locale and sets the program's text catalogue, which maps
 * Japanese source texts to English through a built-in Qt translation file.
 */
#include "ui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "app/text_catalogue.h"

namespace qxv::ui {

bool InstallQtTranslations(const QLocale& locale)
{
    // Lives as long as the application: the texts are looked up when shown.
    static QTranslator* translator = nullptr;
    // Parented to the application so it lives as long as the application; reused on later calls.
    if (translator == nullptr) translator = new QTranslator(QCoreApplication::instance());
    // Removed first, so a failed load for a new locale leaves no stale translation installed.
    QCoreApplication::removeTranslator(translator);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

bool InstallTextCatalogue(const QLocale& locale)
{
    static QTranslator english;
    // A Japanese locale, or a catalogue that fails to load, leaves an empty catalogue.
    if (locale.language() == QLocale::Japanese ||
        !english.load(QStringLiteral(":/qxvaultine2/i18n/qxvaultine2_en.qm"))) {
        app::SetTextCatalogue({});
        return false;
    }
    app::SetTextCatalogue([](std::u16string_view japanese) {
        const QByteArray source = QString::fromUtf16(japanese.data(), static_cast<qsizetype>(japanese.size())).toUtf8();
        const QString english_text = english.translate("qxv", source.constData());
        // A text with no English entry falls back to its Japanese source.
        return english_text.isEmpty() ? std::u16string(japanese) : english_text.toStdU16String();
    });
    return true;
}

}  // namespace qxv::ui
