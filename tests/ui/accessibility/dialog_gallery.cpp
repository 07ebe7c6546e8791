// Shows the program's dialogs one at a time on a real display, for a screen
// reader's view of them (accessibility_walk.py): prints "shown NAME" once a
// dialog is up, and goes on to the next on a line "next" from stdin; prints
// "end" after the last. Progress dialogs are shown without running a job.
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/registry.h"
#include "settings/settings_record.h"
#include "tests/ui/dialog_test_support.h"
#include "ui/folder_picker.h"
#include "ui/progress_dialogs.h"
#include "ui/qt_translations.h"
#include "ui/settings_sheet.h"

namespace {

using namespace qxv;

// Keeps a progress dialog from starting its job when it shows: it is shown
// as it looks while a job runs.
class WithoutJob : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Show; }
};

template <typename Dialog>
std::unique_ptr<QDialog> IdleProgress()
{
    auto dialog =
        std::make_unique<Dialog>(app::ProgressJob(formats::CurrentFormat(), app::JobString<std::u16string>()));
    dialog->installEventFilter(new WithoutJob(dialog.get()));
    return dialog;
}

struct Entry {
    std::string name;
    std::function<std::unique_ptr<QDialog>()> make;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    ui::KeepQtFileDialogs();  // the dialogs the tests know
    ui::InstallTextCatalogue(QLocale::system());
    ui::InstallQtTranslations(QLocale::system());
    QTemporaryDir scratch;

    settings::SettingsRecord settings = settings::DefaultSettings();
    settings.IsOpenPassword = 1;  // the password page's fields are enabled
    settings.AppOpenPassword = "pw";
    std::vector<Entry> entries;
    const char* dialogs[] = {"set_password",         "unlock_password", "app_password",
                             "output_folder",        "overwrite",       "set_password_key_file",
                             "unlock_with_key_file", "recovery_key",    "unlock_with_recovery_key"};
    for (int which = 0; which < ui::testing_support::kDialogCount; ++which) {
        entries.push_back({dialogs[which], [which] { return ui::testing_support::MakeDialog(which); }});
    }
    const char* pages[] = {"settings_encryption", "settings_decryption", "settings_password", "settings_version"};
    for (int page = 0; page < 4; ++page) {
        entries.push_back({pages[page], [&, page]() -> std::unique_ptr<QDialog> {
                               auto sheet = std::make_unique<ui::CUtilitySheet>(
                                   settings, scratch.filePath(QStringLiteral("s.dat")).toStdU16String(), false);
                               sheet->Tabs()->setCurrentIndex(page);
                               return sheet;
                           }});
    }
    entries.push_back({"encrypt_progress", IdleProgress<ui::EncryptProgressDialog>});
    entries.push_back({"decrypt_progress", IdleProgress<ui::DecryptProgressDialog>});

    size_t next = 0;
    std::unique_ptr<QDialog> shown;
    const auto showNext = [&] {
        shown.reset();
        if (next == entries.size()) {
            std::printf("end\n");
            std::fflush(stdout);
            QApplication::quit();
            return;
        }
        const Entry& entry = entries[next++];
        shown = entry.make();
        shown->show();
        shown->activateWindow();
        // Up for the reader once the window system has drawn it.
        QTimer::singleShot(300, [name = entry.name] {
            std::printf("shown %s\n", name.c_str());
            std::fflush(stdout);
        });
    };
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64];
        if (read(STDIN_FILENO, line, sizeof line) <= 0) {
            QApplication::quit();
            return;
        }
        showNext();
    });
    QTimer::singleShot(0, showNext);
    return QApplication::exec();
}
