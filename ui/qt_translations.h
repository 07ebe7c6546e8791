#pragma once
#include <QLocale>

namespace qxv::ui {

// Qt's own texts (the file dialogs' column headings, tooltips and context
// menus) in the locale's language, from the distribution's Qt translations.
// False when there are none for it (English needs none).
bool InstallQtTranslations(const QLocale& locale);

}  // namespace qxv::ui
