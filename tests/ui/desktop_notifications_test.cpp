// The desktop notification at the end of a long job, against a notification
// service of the test's own on a private session bus (its CTest entry runs
// under dbus-run-session; elsewhere the test is skipped, so that it never
// speaks to a real desktop).
#include "ui/desktop_notifications.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWindow>
#include <functional>

#include "app/job_builders.h"
#include "formats/registry.h"
#include "ui/message_box.h"
#include "ui/progress_dialogs.h"
#include "ui/qt_ui_port.h"

namespace qxv::ui {
namespace {

const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// Records each Notify and answers with its number.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString app, summary, body;
        QStringList actions;
    };
    std::vector<Call> calls;

public slots:
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int)
    {
        calls.push_back({app, summary, body, actions});
        return static_cast<uint>(calls.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
};

// Moves the activation away from the progress dialog as soon as it gets it,
// to a window that is no widget of ours: the user has turned to another
// program while the job runs.
class LookAway : public QObject {
public:
    LookAway()
    {
        elsewhere_.resize(10, 10);
        qApp->installEventFilter(this);
    }
    ~LookAway() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::WindowActivate && qobject_cast<ProgressDialog*>(watched) != nullptr) {
            elsewhere_.show();
            elsewhere_.requestActivate();
        }
        return false;
    }

private:
    QWindow elsewhere_;
};

bool WaitFor(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class DesktopNotification : public testing::Test {
protected:
    void SetUp() override
    {
        if (qgetenv("QXV_PRIVATE_SESSION_BUS") != "1") GTEST_SKIP() << "runs on its own session bus only";
        QFile big(source_.filePath(QStringLiteral("big.bin")));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(qint64{8} << 20));  // a hole: the job takes a moment, the disk nothing
        DesktopNotifications::Instance().SetFolderOpener([this](const QString& folder) { opened_.push_back(folder); });
    }

    app::ProgressJob Encryption(const QString& container) const
    {
        app::ProgressJob job(formats::CurrentFormat(),
                             app::BuildEncryptJob<std::u16string>(
                                 ToU16(container), {ToU16(source_.filePath(QStringLiteral("big.bin")))}, u"pw", u""));
        job.destination = ToU16(container);
        return job;
    }
    app::ProgressJob Decryption(const QString& container, const QString& folder) const
    {
        app::ProgressJob job(
            formats::CurrentFormat(),
            app::BuildDecryptJob<std::u16string>(ToU16(container), u"pw", ToU16(folder), false, false, false, false));
        job.destination = ToU16(folder);
        job.sayWhereFilesWent = true;
        return job;
    }

    QTemporaryDir source_;
    QTemporaryDir output_;
    MessageBoxScript boxes_;
    QtUiPort ui_;
    std::vector<QString> opened_;
};

TEST_F(DesktopNotification, ALongJobThatEndsUnseenIsAnnouncedWithAnActionThatOpensTheFolder)
{
    ui_.NotifyJobsLongerThan(0);
    const QString container = output_.filePath(QStringLiteral("big.lock"));

    // No service on the bus: the job ends as ever, with no message and nothing left waiting.
    {
        LookAway away;
        ui_.RunEncryptionJob(Encryption(container));
    }
    ASSERT_TRUE(QFile::exists(container));
    EXPECT_TRUE(WaitFor([] { return !DesktopNotifications::Instance().HasPending(); }));
    EXPECT_TRUE(boxes_.Shown().empty());

    FakeNotificationService service;
    QDBusConnection fake = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake"));
    ASSERT_TRUE(fake.registerObject(kPath, &service, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(fake.registerService(kInterface));

    // Seen at its end, or too short to be long by default: nothing is sent.
    ui_.RunEncryptionJob(Encryption(container));
    QtUiPort shortJobs;
    {
        LookAway away;
        shortJobs.RunEncryptionJob(Encryption(container));
    }
    WaitFor([&] { return !service.calls.empty(); }, 300);
    EXPECT_TRUE(service.calls.empty());

    {
        LookAway away;
        ui_.RunEncryptionJob(Encryption(container));
    }
    ASSERT_TRUE(WaitFor([&] { return !service.calls.empty(); }));
    EXPECT_EQ(service.calls[0].app, QStringLiteral("qxvaultine2"));
    EXPECT_EQ(service.calls[0].summary, QStringLiteral("暗号化が終わりました"));
    EXPECT_EQ(service.calls[0].body, QStringLiteral("big.lock を %1 に作りました。").arg(output_.path()));
    EXPECT_TRUE(service.calls[0].actions.contains(QStringLiteral("default")));
    ASSERT_TRUE(WaitFor([] { return DesktopNotifications::Instance().HasPending(); }));

    // The user clicks it: the folder opens, and nothing is left to wait for.
    QDBusMessage clicked = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
    clicked << uint{1} << QStringLiteral("default");
    ASSERT_TRUE(fake.send(clicked));
    ASSERT_TRUE(WaitFor([&] { return !opened_.empty(); }));
    EXPECT_EQ(opened_, std::vector<QString>{output_.path()});
    EXPECT_FALSE(DesktopNotifications::Instance().HasPending());

    // A decryption says where the files went, on the desktop and in its own window.
    QTemporaryDir restored;
    {
        LookAway away;
        ui_.RunDecryptionJob(Decryption(container, restored.path()));
    }
    ASSERT_TRUE(WaitFor([&] { return service.calls.size() == 2; }));
    const QString where = QStringLiteral("復号したファイルは %1 にあります。").arg(restored.path());
    EXPECT_EQ(service.calls[1].summary, QStringLiteral("復号化が終わりました"));
    EXPECT_EQ(service.calls[1].body, where);
    EXPECT_EQ(boxes_.Texts(), std::vector<QString>{where});
    EXPECT_TRUE(QFile::exists(restored.filePath(QStringLiteral("big.bin"))));

    // Closed unused: forgotten.
    QDBusMessage closed = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("NotificationClosed"));
    closed << uint{2} << uint{2};
    ASSERT_TRUE(fake.send(closed));
    EXPECT_TRUE(WaitFor([] { return !DesktopNotifications::Instance().HasPending(); }));
    EXPECT_EQ(opened_.size(), 1u);
    fake.unregisterService(kInterface);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake"));
}

}  // namespace
}  // namespace qxv::ui

#include "desktop_notifications_test.moc"
