#include "platform/window.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace qxv::platform {
namespace {

TEST(Window, SendFromAnotherThreadWaitsForTheOwnerAndReturnsItsReply)
{
    auto loop = MessageLoop::Create();
    std::thread::id handledOn;
    const WindowHandle window = RegisterWindow(
        [&](uint32_t message, MessageParam w, MessageParam l) -> MessageResult {
            handledOn = std::this_thread::get_id();
            return static_cast<MessageResult>(message) + w * l;
        },
        loop);
    ASSERT_TRUE(IsWindow(window));
    auto reply = std::async(std::launch::async, [&] { return SendMessage(window, 100, 6, 7); });
    EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);  // nobody ran the loop yet
    while (loop->RunPending() == 0) std::this_thread::yield();
    EXPECT_EQ(reply.get(), 142);
    EXPECT_EQ(handledOn, std::this_thread::get_id());
    EXPECT_EQ(SendMessage(window, 1, 1, 1), 2);  // on the owner thread: called directly
    DestroyWindow(window);
}

TEST(Window, PostQueuesAndDestroyedWindowsAnswerNothing)
{
    auto loop = MessageLoop::Create();
    int posted = 0;
    const WindowHandle window = RegisterWindow(
        [&](uint32_t, MessageParam, MessageParam) -> MessageResult {
            ++posted;
            return 9;
        },
        loop);
    EXPECT_TRUE(PostMessage(window, 1, 0, 0));
    EXPECT_EQ(posted, 0);
    EXPECT_EQ(loop->RunPending(), 1u);
    EXPECT_EQ(posted, 1);

    EXPECT_TRUE(PostMessage(window, 1, 0, 0));
    DestroyWindow(window);
    loop->RunPending();
    EXPECT_EQ(posted, 1);  // destroyed before its turn: not delivered
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(IsWindow(0));
    EXPECT_FALSE(PostMessage(window, 1, 0, 0));
    EXPECT_EQ(SendMessage(window, 1, 0, 0), 0);
}

TEST(Window, ASenderIsReleasedWhenTheOwnersLoopGoesAway)
{
    auto loop = MessageLoop::Create();
    const WindowHandle window =
        RegisterWindow([](uint32_t, MessageParam, MessageParam) -> MessageResult { return 5; }, loop);
    auto reply = std::async(std::launch::async, [&] { return SendMessage(window, 1, 0, 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    DestroyWindow(window);
    loop.reset();  // drops the queued send unhandled
    EXPECT_EQ(reply.get(), 0);
}

TEST(Window, RunReturnsOnQuitFromAnotherThread)
{
    auto loop = MessageLoop::Create();
    int handled = 0;
    const WindowHandle window = RegisterWindow(
        [&](uint32_t message, MessageParam, MessageParam) -> MessageResult {
            ++handled;
            if (message == 2) loop->Quit();
            return 0;
        },
        loop);
    std::thread poster([&] {
        PostMessage(window, 1, 0, 0);
        SendMessage(window, 1, 0, 0);
        PostMessage(window, 2, 0, 0);
    });
    loop->Run();
    poster.join();
    EXPECT_EQ(handled, 3);
    DestroyWindow(window);
}

}  // namespace
}  // namespace qxv::platform
