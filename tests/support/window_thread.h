#pragma once
#include <future>
#include <memory>
#include <thread>

#include "platform/window.h"

namespace qxv::testing {

// A window whose messages are handled on a thread of its own, as a dialog's
// are on the GUI thread while the job runs on a worker. Declare it after
// everything its procedure uses, so it goes first and stops the thread.
class WindowThread {
public:
    explicit WindowThread(platform::WindowProcedure procedure)
    {
        std::promise<void> ready;
        thread_ = std::thread([this, &ready, procedure = std::move(procedure)] {
            loop_ = platform::MessageLoop::Create();
            window_ = platform::RegisterWindow(procedure, loop_);
            ready.set_value();
            loop_->Run();
            platform::DestroyWindow(window_);
        });
        ready.get_future().wait();
    }
    ~WindowThread()
    {
        loop_->Quit();
        thread_.join();
    }
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;

    platform::WindowHandle Handle() const { return window_; }

private:
    std::thread thread_;
    std::shared_ptr<platform::MessageLoop> loop_;
    platform::WindowHandle window_ = 0;
};

}  // namespace qxv::testing
