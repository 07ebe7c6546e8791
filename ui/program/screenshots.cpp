// Makes a picture of every dialog from the real widgets, filled with sample
// data, for the README: qxv_screenshots OUTPUT_FOLDER (offscreen platform).
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

#include "formats/registry.h"
#include "platform/file_time.h"
#include "settings/settings_record.h"
#include "ui/folder_picker.h"
#include "ui/output_folder_dialog.h"
#include "ui/overwrite_dialog.h"
#include "ui/password_dialogs.h"
#include "ui/progress_dialogs.h"
#include "ui/qt_translations.h"
#include "ui/settings_sheet.h"
#include "ui/version_page.h"

namespace {

using namespace qxv;

// Grabs the widget into a PNG named after `name` and prints its path on stdout. It returns false
// after reporting the failure, so main can go on to the other pictures.
bool Save(QWidget& widget, const QDir& folder, const char* name)
{
    // Grabbed without showing: a shown progress dialog would start its job.
    widget.adjustSize();
    const QString path = folder.filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
    // grab() paints the widget into a pixmap without it being on screen; the .png suffix chooses
    // the format.
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "qxv_screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

void Type(QWidget& dialog, const char* name, const QString& text)
{
    // Every line edit with that object name gets the text; a name matching none changes nothing.
    for (QLineEdit* edit : dialog.findChildren<QLineEdit*>()) {
        if (edit->objectName() == QLatin1String(name)) {
            edit->setText(text);
        }
    }
}

// A job the dialogs are built with but never start.
app::ProgressJob ShownJob() { return {formats::CurrentFormat(), app::JobString<std::u16string>()}; }

}  // namespace

int main(int argc, char** argv)
{
    // Set before QApplication exists, because the platform plugin is chosen when the application
    // is built; no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ui::KeepQtFileDialogs();  // pictures of the program's own dialogs, the same on every desktop
    QApplication::setWindowIcon(ui::ProgramIcon());
    // The program's texts and Qt's own in the language of LANG, as the program shows them.
    ui::InstallTextCatalogue(QLocale::system());
    ui::InstallQtTranslations(QLocale::system());
    // Exit 2 means wrong usage and 1 a failed write, so a build can tell them apart.
    if (argc != 2) {
        std::fputs("usage: qxv_screenshots OUTPUT_FOLDER\n", stderr);
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    // mkpath(".") creates the folder with any missing parents and succeeds if it already exists.
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "qxv_screenshots: cannot create %s\n", argv[1]);
        return 1;
    }
    // The settings sheet gets a settings file path inside this temporary folder rather than a real
    // one; the folder goes when `scratch` leaves scope.
    QTemporaryDir scratch;
    // Every `Save(...) && ok` runs Save before reading ok, so one failed picture does not skip the
    // ones after it.
    bool ok = true;

    settings::SettingsRecord settings = settings::DefaultSettings();
    settings.EncodeVertion = settings::kEncodeVertionCurrent;
    settings.DecFileOutputPathW = u"/home/user/デスクトップ/復号";
    settings.CommentW = u"いつもの合言葉＋誕生日";
    {
        ui::CUtilitySheet sheet(settings, scratch.filePath(QStringLiteral("settings.dat")).toStdU16String(), false);
        const char* pages[] = {"settings_encryption", "settings_decryption", "settings_password", "settings_version"};
        // The names follow the sheet's tab order, index 0 to 3, so tab i is saved under pages[i].
        for (int i = 0; i < 4; ++i) {
            sheet.Tabs()->setCurrentIndex(i);
            ok = Save(sheet, folder, pages[i]) && ok;
        }
    }
    {
        ui::SetPasswordDialog dialog(false, app::kMd5KeyCost, {u"/home/user/報告書", 3});
        Type(dialog, "password", QStringLiteral("secret-word"));
        Type(dialog, "confirmation", QStringLiteral("secret-word"));
        ok = Save(dialog, folder, "set_password") && ok;
    }
    {
        ui::UnlockPasswordDialog dialog(u"/home/user/Documents/報告書.lock",
                                        app::DualText{{}, u"いつもの合言葉＋誕生日"},
                                        [](const app::DualPassword&) { return true; });
        ok = Save(dialog, folder, "unlock_password") && ok;
    }
    {
        ui::AppPasswordDialog dialog("secret", app::DualText{});
        ok = Save(dialog, folder, "app_password") && ok;
    }
    // Fixed values, 64 and 38 percent, so each picture comes out the same at every run.
    const auto progress = [&](ui::ProgressDialog& dialog, const char* name, const QString& upper,
                              const QString& lower) {
        dialog.UpperLabel()->setText(upper);
        dialog.UpperBar()->setValue(64);
        dialog.LowerLabel()->setText(lower);
        dialog.LowerBar()->setValue(38);
        ok = Save(dialog, folder, name) && ok;
    };
    {
        // Built but never shown, so its showEvent never starts the job.
        ui::EncryptProgressDialog dialog(ShownJob());
        progress(dialog, "encrypt_progress", QStringLiteral("/home/user/デスクトップ/報告書.lock"),
                 QStringLiteral("/home/user/報告書/2024年度/決算.xlsx"));
    }
    {
        ui::DecryptProgressDialog dialog(ShownJob());
        progress(dialog, "decrypt_progress", QStringLiteral("/home/user/デスクトップ/報告書.lock"),
                 QStringLiteral("報告書/2024年度/決算.xlsx"));
    }
    {
        // A file that is not there, so the records below are what the dialog shows, the
        // same at every run.
        container::FileAttributeRecord existing;
        // 150 KiB is 153600 bytes; the incoming 2 MiB plus 300 KiB is 2404352, so the two sizes
        // differ clearly.
        existing.sizeLow = 150 * 1024;
        existing.lastWriteTime = platform::FileTimeFromTimespec({1719738300, 0});
        container::FileAttributeRecord incoming;
        incoming.sizeLow = 2 * 1024 * 1024 + 300 * 1024;
        incoming.lastWriteTime = platform::FileTimeFromTimespec({1733911200, 0});
        ui::OverwriteDialog dialog(std::u16string(u"/home/user/デスクトップ/報告書/2024年度/決算.xlsx"), existing,
                                   incoming);
        ok = Save(dialog, folder, "overwrite") && ok;
    }
    {
        ui::OutputFolderDialog dialog;
        Type(dialog, "edit1028", QStringLiteral("/home/user/デスクトップ/復号"));
        ok = Save(dialog, folder, "output_folder") && ok;
    }
    // Nonzero when any picture could not be written.
    return ok ? 0 : 1;
}
