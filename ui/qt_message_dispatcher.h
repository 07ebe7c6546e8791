#pragma once
#include <memory>

#include "platform/window.h"

namespace qxv::ui {

// Runs window messages on the GUI thread through Qt's event loop, so engines
// can notify dialogs from their worker threads and modal dialogs opened from a
// handler keep the messages flowing.
class QtMessageDispatcher final : public platform::MessageDispatcher {
public:
    // The one dispatcher of the GUI thread; needs a QApplication.
    static std::shared_ptr<QtMessageDispatcher> ForGuiThread();

    bool Dispatch(std::function<void()> task) override;
    bool IsOwnerThread() const override;
};

}  // namespace qxv::ui
