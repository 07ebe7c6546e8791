#include "ui/window_activation.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>

namespace qxv::ui {
namespace {

void RequestActivationAsPager(xcb_connection_t* connection, xcb_window_t window)
{
    static constexpr char kName[] = "_NET_ACTIVE_WINDOW";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr);
    if (atom == nullptr) return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom->atom;
    event.data.data32[0] = 2;  // source indication: a pager, acting for the user
    event.data.data32[1] = XCB_CURRENT_TIME;
    std::free(atom);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
}

}  // namespace

void BringToFront(QWidget& window)
{
    if (window.isHidden()) window.show();
    window.raise();
    window.activateWindow();
    auto* application = qobject_cast<QGuiApplication*>(QGuiApplication::instance());
    // Other platforms (offscreen among them) may answer for X11 without a connection.
    if (application == nullptr || QGuiApplication::platformName() != QStringLiteral("xcb")) return;
    auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 != nullptr && x11->connection() != nullptr) {
        RequestActivationAsPager(x11->connection(), static_cast<xcb_window_t>(window.winId()));
    }
}

}  // namespace qxv::ui
