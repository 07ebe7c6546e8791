/*
 * Runs tasks on the application's thread by queueing them into the Qt event loop. With no
 * QCoreApplication, Dispatch returns false and IsOwnerThread false.
 */
#include "ui/qt_message_dispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace qxv::ui {

std::shared_ptr<QtMessageDispatcher> QtMessageDispatcher::ForGuiThread()
{
    // A function-local static: every call shares one dispatcher, made on the first call.
    static const auto dispatcher = std::make_shared<QtMessageDispatcher>();
    return dispatcher;
}

bool QtMessageDispatcher::Dispatch(std::function<void()> task)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return false;
    }
    // Queued even when called from the GUI thread, so the task runs later from the event loop, not
    // inside this call.
    return QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
}

bool QtMessageDispatcher::IsOwnerThread() const
{
    QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

}  // namespace qxv::ui
