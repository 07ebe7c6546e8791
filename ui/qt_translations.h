#pragma once
#include <QLocale>

namespace qxv::ui {

// Qt's own texts (the file dialogs' column headings, tooltips and context
// menus) in the locale's language, from the distribution's Qt translations.
// False when there are none for it (English needs none).
bool InstallQtTranslations(const QLocale& locale);

// The program's own texts: Japanese, as written, under a Japanese locale;
// English from the built-in catalogue under any other. Needs no application
// object, so --help is translated too. True when the catalogue is in use.
bool InstallTextCatalogue(const QLocale& locale);

}  // namespace qxv::ui
