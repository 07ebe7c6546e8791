#pragma once
#include <cstdint>

#include "app/activation.h"
#include "platform/window.h"

class QWidget;

namespace qxv::ui {

// Shows a top-level window, raises it and gives it the keyboard for the user
// whose launch `identity` stands for. Window managers with focus-stealing
// prevention refuse a program that merely asks; they grant the request made
// with the launch's own credentials: on X11 _NET_ACTIVE_WINDOW as the
// application (source 1) with the time of the launch, after which the
// launch's startup notification is ended; on Wayland the launch's
// xdg-activation token. Without an identity (a second start of an older
// build) the time is taken now.
void BringToFront(QWidget& window, const app::ActivationIdentity& identity = {});

// The X server's time now, from the display DISPLAY names; 0 without one.
uint32_t X11ServerTime();

// While it lives, `window` receives ActivateMessage on the GUI thread (a
// second start of the program without arguments) and is brought to the front
// for the user of that start. Publish() names it to other copies, which look
// for it under the program's name, until the receiver is destroyed.
class ActivationReceiver {
public:
    explicit ActivationReceiver(QWidget& window);
    ~ActivationReceiver();
    ActivationReceiver(const ActivationReceiver&) = delete;
    ActivationReceiver& operator=(const ActivationReceiver&) = delete;

    void Publish();
    platform::WindowHandle Handle() const { return handle_; }

private:
    platform::WindowHandle handle_ = 0;
    bool published_ = false;
};

}  // namespace qxv::ui
