#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <map>

namespace qxv::ui {

// Tells the desktop that a job has ended, through the freedesktop
// notification service on the session bus, with an action that opens the
// folder of what was made. Where no bus or no service runs nothing is shown
// and nothing is reported: the job's own window has said all there is.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    static DesktopNotifications& Instance();

    // Sent without waiting for the service's answer.
    void Notify(const QString& summary, const QString& body, const QString& folder);
    // For a process about to end: answers the actions of the notifications
    // sent until each was used or closed, for at most `limitMs`.
    void WaitForPending(int limitMs);
    bool HasPending() const { return unanswered_ > 0 || !folders_.empty(); }

    using FolderOpener = std::function<void(const QString& folder)>;
    // What the action does; by default the desktop's file manager opens the folder.
    void SetFolderOpener(FolderOpener opener) { openFolder_ = std::move(opener); }

private slots:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);

private:
    DesktopNotifications();

    bool listening_ = false;
    int unanswered_ = 0;               // sent, the service's id not yet known
    std::map<uint, QString> folders_;  // shown, by id: the folder its action opens
    FolderOpener openFolder_;
};

}  // namespace qxv::ui
