/*
 * Keeps a process-wide registry that maps numeric handles to a message procedure and the
 * dispatcher of the thread that owns it, and routes messages to that thread. SendMessage and the
 * Post functions look the window up, then either call the procedure directly when the sender is
 * already on the owner thread or queue a task on the dispatcher. Each queued task looks the handle
 * up again through Deliver, so a window destroyed in between is skipped. MessageLoop is a basic
 * dispatcher: a mutex-guarded task queue that its owner thread drains with Run or RunPending.
 * Destroying it drops the queued tasks, which releases any SendMessage waiting on them.
 */
#include "platform/window.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace qxv::platform {
namespace {

// Held by shared_ptr, so a lookup keeps the procedure alive through a call even if the window is
// removed from the registry meanwhile.
struct Window {
    WindowProcedure procedure;
    std::shared_ptr<MessageDispatcher> dispatcher;
    // Atomic because RequestStop and StopRequested read and write it outside the registry lock,
    // possibly from different threads.
    std::atomic<bool> stopRequested{false};
};

class WindowRegistry {
public:
    static WindowRegistry& Instance()
    {
        static WindowRegistry registry;
        return registry;
    }

    // Handles count up from the last one given out. The loop skips 0, which means no window, and
    // skips any handle still in use after the counter wraps: with lastHandle_ at 4294967295 and
    // handle 1 live, the next handle is 2.
    WindowHandle Add(WindowProcedure procedure, std::shared_ptr<MessageDispatcher> dispatcher)
    {
        std::lock_guard lock(mutex_);
        do {
            ++lastHandle_;
        } while (lastHandle_ == 0 || windows_.count(lastHandle_) != 0);
        auto window = std::make_shared<Window>();
        window->procedure = std::move(procedure);
        window->dispatcher = std::move(dispatcher);
        windows_[lastHandle_] = std::move(window);
        return lastHandle_;
    }

    // Erasing an unknown handle does nothing; a Window that a caller still holds from Find lives
    // on until that caller releases it.
    void Remove(WindowHandle handle)
    {
        std::lock_guard lock(mutex_);
        windows_.erase(handle);
    }

    // Returns a shared_ptr copy so the caller can use the window after the lock is dropped; null
    // for unknown handles.
    std::shared_ptr<Window> Find(WindowHandle handle)
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(handle);
        return it == windows_.end() ? nullptr : it->second;
    }

private:
    std::mutex mutex_;
    std::map<WindowHandle, std::shared_ptr<Window>> windows_;
    WindowHandle lastHandle_ = 0;
};

// Calls the procedure unless the window was destroyed since the message was queued.
MessageResult Deliver(WindowHandle handle, uint32_t message, MessageParam wParam, MessageParam lParam)
{
    std::shared_ptr<Window> window = WindowRegistry::Instance().Find(handle);
    // The procedure runs outside the registry lock, so it can call back into the registry without
    // deadlocking on the non-recursive mutex.
    return window ? window->procedure(message, wParam, lParam) : 0;
}

}  // namespace

WindowHandle RegisterWindow(WindowProcedure procedure, std::shared_ptr<MessageDispatcher> dispatcher)
{
    return WindowRegistry::Instance().Add(std::move(procedure), std::move(dispatcher));
}

void DestroyWindow(WindowHandle window) { WindowRegistry::Instance().Remove(window); }

// Handle 0 is answered without a lookup.
bool IsWindow(WindowHandle window) { return window != 0 && WindowRegistry::Instance().Find(window) != nullptr; }

void RequestStop(WindowHandle window)
{
    if (const std::shared_ptr<Window> found = WindowRegistry::Instance().Find(window)) found->stopRequested = true;
}

bool StopRequested(WindowHandle window)
{
    const std::shared_ptr<Window> found = window == 0 ? nullptr : WindowRegistry::Instance().Find(window);
    return found && found->stopRequested;
}

MessageResult SendMessage(WindowHandle handle, uint32_t message, MessageParam wParam, MessageParam lParam)
{
    std::shared_ptr<Window> window = WindowRegistry::Instance().Find(handle);
    if (!window) return 0;
    // Calling directly avoids queueing a task to the very thread that would then block waiting for
    // it.
    if (window->dispatcher->IsOwnerThread()) return window->procedure(message, wParam, lParam);

    struct Reply {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        MessageResult value = 0;
    };
    // Shared between the waiting sender and the queued task, so whichever finishes last frees it.
    auto reply = std::make_shared<Reply>();
    // The task may be dropped unrun (dispatcher shut down); the guard then
    // still releases the sender.
    struct Finisher {
        explicit Finisher(std::shared_ptr<Reply> r) : reply(std::move(r)) {}
        Finisher(const Finisher&) = delete;
        Finisher& operator=(const Finisher&) = delete;
        std::shared_ptr<Reply> reply;
        ~Finisher()
        {
            std::lock_guard lock(reply->mutex);
            reply->finished = true;
            reply->done.notify_all();
        }
    };
    // After the reset below, only the queued task holds a reference, so the Finisher's destructor
    // runs when the last copy of the task is destroyed, whether it ran or not, and sets finished.
    auto finisher = std::make_shared<Finisher>(reply);
    // The value is stored before the sender is released, because the release comes only when the
    // task is destroyed after it returns.
    const bool queued = window->dispatcher->Dispatch([handle, message, wParam, lParam, finisher]() {
        const MessageResult value = Deliver(handle, message, wParam, lParam);
        std::lock_guard lock(finisher->reply->mutex);
        finisher->reply->value = value;
    });
    finisher.reset();
    // Waiting must not keep the owner's dispatcher alive: if it goes away, the
    // dropped task releases us.
    window.reset();
    // A refused task was never queued, so there is nothing to wait for and the reply is 0.
    if (!queued) return 0;
    std::unique_lock lock(reply->mutex);
    // The predicate covers spurious wakeups and a release that happened before this wait began.
    reply->done.wait(lock, [&] { return reply->finished; });
    return reply->value;
}

bool PostMessage(WindowHandle handle, uint32_t message, MessageParam wParam, MessageParam lParam)
{
    std::shared_ptr<Window> window = WindowRegistry::Instance().Find(handle);
    if (!window) return false;
    return window->dispatcher->Dispatch(
        [handle, message, wParam, lParam]() { Deliver(handle, message, wParam, lParam); });
}

bool PostMessageWithData(WindowHandle handle, uint32_t message, std::string data)
{
    std::shared_ptr<Window> window = WindowRegistry::Instance().Find(handle);
    if (!window) return false;
    return window->dispatcher->Dispatch([handle, message, data = std::move(data)]() {
        // The string lives inside the task, so the pointer in lParam is valid only while the
        // procedure runs; the lambda is not mutable, so it points at a const string.
        Deliver(handle, message, 0, reinterpret_cast<MessageParam>(&data));
    });
}

struct MessageLoop::State {
    // The owner is the thread that constructs the loop, that is, the one calling Create.
    std::thread::id owner = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    // Set by Quit and cleared by the Run that sees it.
    bool quit = false;
    // Set only by the destructor; after that, Dispatch refuses tasks.
    bool closed = false;
};

MessageLoop::MessageLoop() : state_(std::make_unique<State>()) {}

MessageLoop::~MessageLoop()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        // Swapping under the lock leaves the queue empty; the dropped tasks are destroyed at the
        // end of the destructor, after the lock is released.
        dropped.swap(state_->tasks);
    }
    // Destroying the dropped tasks releases any sender waiting on them.
}

std::shared_ptr<MessageLoop> MessageLoop::Create() { return std::shared_ptr<MessageLoop>(new MessageLoop()); }

bool MessageLoop::Dispatch(std::function<void()> task)
{
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return false;
    state_->tasks.push_back(std::move(task));
    state_->wake.notify_one();
    return true;
}

bool MessageLoop::IsOwnerThread() const { return std::this_thread::get_id() == state_->owner; }

void MessageLoop::Run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(state_->mutex);
            // Quit takes precedence over queued tasks, which stay in the queue for a later Run or
            // RunPending.
            state_->wake.wait(lock, [&] { return state_->quit || !state_->tasks.empty(); });
            if (state_->quit) {
                // Clearing the flag lets the loop run again; a Quit made before Run is consumed by
                // that Run, which returns at once.
                state_->quit = false;
                return;
            }
            task = std::move(state_->tasks.front());
            state_->tasks.pop_front();
        }
        // Runs without the lock, so a task may dispatch more tasks. task is destroyed at the end
        // of each iteration, which is when a waiting SendMessage is released.
        task();
    }
}

size_t MessageLoop::RunPending()
{
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(state_->mutex);
        // Only tasks queued before the swap run; tasks they dispatch wait for the next call. The
        // batch is destroyed when the function returns, so senders waiting on these tasks are
        // released only then. A pending Quit is ignored here.
        batch.swap(state_->tasks);
    }
    for (auto& task : batch) task();
    return batch.size();
}

void MessageLoop::Quit()
{
    std::lock_guard lock(state_->mutex);
    state_->quit = true;
    state_->wake.notify_one();
}

}  // namespace qxv::platform
