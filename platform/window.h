#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qxv::platform {

// In-process windows in the Windows sense: a handle names a message handler
// that runs on the thread owning its dispatcher. Engines notify progress
// dialogs through these, from the job's worker thread.
using WindowHandle = uint32_t;  // 0 is no window
using MessageParam = intptr_t;
using MessageResult = intptr_t;
using WindowProcedure = std::function<MessageResult(uint32_t message, MessageParam wParam, MessageParam lParam)>;

// Runs work on the thread that owns a set of windows. A plain MessageLoop
// serves owners that are not GUI windows; the GUI provides its own.
class MessageDispatcher {
public:
    virtual ~MessageDispatcher() = default;
    // Queues the task for the owner thread; false when the dispatcher no longer runs tasks.
    virtual bool Dispatch(std::function<void()> task) = 0;
    virtual bool IsOwnerThread() const = 0;
};

WindowHandle RegisterWindow(WindowProcedure procedure, std::shared_ptr<MessageDispatcher> dispatcher);
// After this returns the procedure is never called again; pending sends return 0.
void DestroyWindow(WindowHandle window);
bool IsWindow(WindowHandle window);
// A window that wants the job notifying it to stop says so here as well as in
// its next reply: a job checks between the messages a throttle holds back,
// so a cancel is heard at once, not at the next message let through.
void RequestStop(WindowHandle window);
bool StopRequested(WindowHandle window);

// Blocks until the owner thread has handled the message and returns its reply
// (0 when there is no such window, or it goes away first). On the owner thread
// the procedure is called directly.
MessageResult SendMessage(WindowHandle window, uint32_t message, MessageParam wParam, MessageParam lParam);
// Queues the message and returns at once; false when there is no such window.
bool PostMessage(WindowHandle window, uint32_t message, MessageParam wParam, MessageParam lParam);
// The same with bytes that travel with the message: during the call, lParam
// points at them as a const std::string (wParam is 0). They go with the
// message when it is dropped unrun.
bool PostMessageWithData(WindowHandle window, uint32_t message, std::string data);

// A dispatcher with a loop of its own, run by the thread that creates it.
class MessageLoop : public MessageDispatcher, public std::enable_shared_from_this<MessageLoop> {
public:
    static std::shared_ptr<MessageLoop> Create();  // owned by the calling thread
    ~MessageLoop() override;

    bool Dispatch(std::function<void()> task) override;
    bool IsOwnerThread() const override;

    // Handles tasks until Quit; returns at once if Quit came first.
    void Run();
    // Handles what is queued now without waiting; returns how many tasks ran.
    size_t RunPending();
    void Quit();

private:
    MessageLoop();
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qxv::platform
