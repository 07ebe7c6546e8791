/*
 * Checks that a message sent from a worker thread to a window registered with the GUI-thread
 * dispatcher is handled on the GUI thread, and that the handler's result travels back to the
 * sender.
 */
#include "ui/qt_message_dispatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <thread>

namespace qxv::ui {
namespace {

TEST(QtMessageDispatcher, SendFromAWorkerRunsOnTheGuiThreadAndReturnsTheReply)
{
    std::thread::id handledOn;
    const platform::WindowHandle window = platform::RegisterWindow(
        [&](uint32_t message, platform::MessageParam wParam, platform::MessageParam) -> platform::MessageResult {
            handledOn = std::this_thread::get_id();
            return message == 0x8002 ? wParam + 1 : 0;
        },
        QtMessageDispatcher::ForGuiThread());

    std::atomic<platform::MessageResult> reply{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        reply = platform::SendMessage(window, 0x8002, 41, 0);
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    // The main thread has to pump Qt events for the handler to run at all, because SendMessage can
    // only return the reply once the handler has run here. The five-second cap stops a dispatcher
    // that never delivers from hanging the test.
    while (!done && timer.elapsed() < 5000) {
        QCoreApplication::processEvents();
    }
    worker.join();
    platform::DestroyWindow(window);

    // The 41 sent as wParam comes back as 41 + 1.
    EXPECT_EQ(reply, 42);
    EXPECT_EQ(handledOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace qxv::ui
