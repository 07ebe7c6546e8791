/*
 * Sends "job done" notifications to the freedesktop notification service and opens a folder when
 * the user picks one of its actions. Notify sends asynchronously and counts calls still awaiting
 * an id. Each reply maps the service's id to a folder in folders_. The bus signals ActionInvoked
 * and NotificationClosed then consume that entry. HasPending covers both stages, and
 * WaitForPending runs an event loop until both are empty or time runs out.
 */
#include "ui/desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include "ui/message_box.h"

namespace qxv::ui {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// A click on the notification itself invokes "default"; most desktops show
// a button only for the others.
const QString kDefaultAction = QStringLiteral("default");
const QString kOpenFolderAction = QStringLiteral("open-folder");

}  // namespace

DesktopNotifications& DesktopNotifications::Instance()
{
    // Created on first use and never deleted, so the slots connected to the bus never refer to a
    // destroyed object.
    static DesktopNotifications* instance = new DesktopNotifications;  // lives as long as the bus connection
    return *instance;
}

DesktopNotifications::DesktopNotifications()
    : openFolder_([](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); })
{
}

void DesktopNotifications::Notify(const QString& summary, const QString& body, const QString& folder)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus nothing is sent and no pending count is kept, so HasPending stays
    // false.
    if (!bus.isConnected()) return;
    // The two signal subscriptions are made only once, on the first Notify that finds a bus.
    if (!listening_) {
        bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(ActionInvoked(uint, QString)));
        bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(NotificationClosed(uint, uint)));
        listening_ = true;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QString openFolder = Tr(u"フォルダを開く");
    // The arguments follow the notification method's order: app name, replaces id 0 for a new
    // notification, icon, summary, body, action id/label pairs, hints, and -1 for the server's
    // default expiry. Both actions carry the same label.
    call << QStringLiteral("qxvaultine2") << uint{0} << QStringLiteral("qxvaultine2") << summary << body
         << QStringList{kDefaultAction, openFolder, kOpenFolderAction, openFolder}
         << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("qxvaultine2")},
                        {QStringLiteral("category"), QStringLiteral("transfer.complete")}}
         << -1;
    // Asynchronous: a slow or absent service never holds up the program.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    ++unanswered_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, folder](QDBusPendingCallWatcher* finished) {
        --unanswered_;
        const QDBusPendingReply<uint> reply = *finished;
        // An error or the 5000 ms timeout only lowers the count; no id is kept, so that
        // notification's actions are never acted on.
        if (reply.isValid()) folders_[reply.value()] = folder;
        finished->deleteLater();
    });
}

void DesktopNotifications::ActionInvoked(uint id, const QString& action)
{
    const auto shown = folders_.find(id);
    // Signals arrive for every notification the service shows, so ids not sent by this object are
    // ignored.
    if (shown == folders_.end()) return;
    if ((action == kDefaultAction || action == kOpenFolderAction) && openFolder_) openFolder_(shown->second);
    // The entry is dropped after any action, including unknown ones, so a notification opens its
    // folder at most once.
    folders_.erase(shown);
}

void DesktopNotifications::NotificationClosed(uint id, uint) { folders_.erase(id); }

void DesktopNotifications::WaitForPending(int limitMs)
{
    if (!HasPending()) return;
    QElapsedTimer waited;
    waited.start();
    QEventLoop loop;
    QTimer check;
    connect(&check, &QTimer::timeout, &loop, [&] {
        // Checked only every 50 ms, so a limit of 3000 can run until about 3050 ms, and a limit of
        // 0 still waits for the first tick.
        if (!HasPending() || waited.elapsed() >= limitMs) loop.quit();
    });
    check.start(50);
    loop.exec();
}

}  // namespace qxv::ui
