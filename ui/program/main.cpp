// qxvaultine2 [-e | -d] [paths...]: the settings sheet without paths, else
// encryption or decryption of the paths.
#include <QApplication>
#include <QLocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/command_line.h"
#include "ui/desktop_notifications.h"
#include "ui/qt_translations.h"
#include "ui/qt_ui_port.h"
#include "ui/version_page.h"
#include "ui/wayland_activation.h"
#include "ui/window_activation.h"

namespace {

bool IsSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

int main(int argc, char** argv)
{
    // The application's arguments as main gets them, before Qt takes its own.
    std::vector<std::string> arguments(argv, argv + argc);
    const QLocale locale = QLocale::system();
    qxv::ui::InstallTextCatalogue(locale);
    if (const std::optional<std::string> text = qxv::app::InformationRequested(arguments, QXV_VERSION)) {
        std::fputs(text->c_str(), stdout);
        return 0;
    }
    if (const std::optional<std::string> option = qxv::app::UnknownLongOption(arguments)) {
        std::fprintf(stderr, "qxvaultine2: unknown option %s (qxvaultine2 --help lists what it takes)\n",
                     option->c_str());
        return 2;
    }
    // Without a display Qt would abort with a message about plugins; say what is wrong instead.
    if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY") && !IsSet("QT_QPA_PLATFORM")) {
        std::fputs(
            "qxvaultine2: 画面に接続できません。デスクトップのセッションから起動してください。\n"
            "qxvaultine2: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); "
            "start it from a desktop session.\n",
            stderr);
        return 2;
    }
    // The toolkit takes the launcher's startup id for its own first window; a
    // second start hands it to the open sheet instead.
    const qxv::app::ActivationIdentity launch = qxv::app::LaunchActivation();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qxvaultine2"));
    QApplication::setApplicationVersion(QStringLiteral(QXV_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("qxvaultine2"));
    QApplication::setWindowIcon(qxv::ui::ProgramIcon());
    qxv::ui::InstallQtTranslations(locale);
    // Dialogs come and go between modes; the program ends when Run returns, not
    // when the last window closes.
    QApplication::setQuitOnLastWindowClosed(false);

    {
        qxv::ui::QtUiPort ui;
        qxv::app::ApplicationOptions options;
        options.argv = std::move(arguments);
        options.activation = [launch] {
            qxv::app::ActivationIdentity identity = launch;
            identity.x11Time = qxv::ui::X11ServerTime();
            // Started from a terminal on Wayland: no launcher gave a token.
            if (identity.activationToken.empty() && identity.startupId.empty() &&
                QGuiApplication::platformName() == QStringLiteral("wayland")) {
                identity.activationToken = qxv::ui::NewWaylandActivationToken();
            }
            return identity;
        };
        qxv::app::Application program(ui, std::move(options));
        program.Run();
    }
    // A job announced on the desktop: its "open the folder" needs someone to
    // listen. The lock and every window are gone, so a new start is not held up.
    qxv::ui::DesktopNotifications::Instance().WaitForPending(10 * 60 * 1000);
    // Now and then the toolkit's Wayland teardown waits forever for its event
    // thread. Every window is gone and every file written by now, so the
    // program ends without it; the compositor drops the connection.
    if (QGuiApplication::platformName() == QStringLiteral("wayland")) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
