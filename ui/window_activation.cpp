#include "ui/window_activation.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/application.h"
#include "app/message_texts.h"
#include "ui/qt_message_dispatcher.h"

namespace qxv::ui {
namespace {

template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    const XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection,
                              xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

xcb_window_t RootOf(xcb_connection_t* connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

void RequestActivation(xcb_connection_t* connection, xcb_window_t window, uint32_t time)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom(connection, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 1;  // source indication: the application itself
    event.data.data32[1] = time;
    xcb_send_event(connection, 0, RootOf(connection),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
}

// A value in a startup-notification message: quoted when it holds a space,
// a quote or a backslash.
std::string StartupValue(const std::string& value)
{
    if (value.find_first_of(" \"\\") == std::string::npos) return value;
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// Ends the launch feedback (the busy cursor, the task-bar entry) the launcher
// began for the second start, which shows no window of its own. The message
// goes to the root window in pieces of 20 bytes, the last ending in a NUL.
void EndStartupNotification(xcb_connection_t* connection, xcb_window_t window, const std::string& startupId)
{
    const std::string message = "remove: ID=" + StartupValue(startupId);
    const xcb_atom_t begin = Atom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = Atom(connection, "_NET_STARTUP_INFO");
    const size_t total = message.size() + 1;
    for (size_t offset = 0; offset < total; offset += 20) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = window;
        event.type = offset == 0 ? begin : more;
        std::memcpy(event.data.data8, message.c_str() + offset, std::min<size_t>(20, total - offset));
        xcb_send_event(connection, 0, RootOf(connection), XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&event));
    }
}

void BringToFrontOnX11(QWidget& window, xcb_connection_t* connection, const app::ActivationIdentity& identity)
{
    const auto handle = static_cast<xcb_window_t>(window.winId());
    uint32_t time = app::StartupIdTime(identity.startupId);
    if (time == 0) time = identity.x11Time;
    if (time == 0) time = X11ServerTime();
    if (!identity.startupId.empty()) EndStartupNotification(connection, handle, identity.startupId);
    RequestActivation(connection, handle, time);
    xcb_flush(connection);
}

}  // namespace

uint32_t X11ServerTime()
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return 0;
    // A connection of our own: on the toolkit's one its event thread would
    // take the reply event.
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(nullptr, nullptr),
                                                                                  &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()) != 0) return 0;
    xcb_connection_t* c = connection.get();
    // The server stamps the notice of a property change with its time.
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, RootOf(c), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    uint32_t time = 0;
    while (time == 0) {
        const XcbReply<xcb_generic_event_t> event(xcb_wait_for_event(c), &std::free);
        if (!event) break;
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            time = reinterpret_cast<const xcb_property_notify_event_t*>(event.get())->time;
        }
    }
    return time;
}

void BringToFront(QWidget& window, const app::ActivationIdentity& identity)
{
    if (window.isHidden()) window.show();
    window.raise();
    auto* application = qobject_cast<QGuiApplication*>(QGuiApplication::instance());
    auto* x11 = application != nullptr && QGuiApplication::platformName() == QStringLiteral("xcb")
                    ? application->nativeInterface<QNativeInterface::QX11Application>()
                    : nullptr;
    if (x11 != nullptr && x11->connection() != nullptr) {
        // Not activateWindow(): the toolkit asks with the time of the last event
        // this copy saw, from before the user went elsewhere.
        BringToFrontOnX11(window, x11->connection(), identity);
        return;
    }
    // Launchers that hand out tokens give the same one as startup id to
    // programs that only read that.
    const std::string& token = identity.activationToken.empty() ? identity.startupId : identity.activationToken;
    // The Wayland platform takes the token from here when it asks to activate.
    if (!token.empty()) qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token));
    window.activateWindow();
    qunsetenv("XDG_ACTIVATION_TOKEN");
}

ActivationReceiver::ActivationReceiver(QWidget& window)
{
    QPointer<QWidget> target(&window);
    handle_ = platform::RegisterWindow(
        [target](uint32_t message, platform::MessageParam, platform::MessageParam bytes) -> platform::MessageResult {
            if (message == app::ActivateMessage && target) {
                // A second start of an older build posts the message bare.
                BringToFront(*target, bytes != 0 ? app::DecodeActivation(*reinterpret_cast<const std::string*>(bytes))
                                                 : app::ActivationIdentity{});
            }
            return 0;
        },
        QtMessageDispatcher::ForGuiThread());
}

ActivationReceiver::~ActivationReceiver()
{
    if (published_) {
        if (app::Application* application = app::TheApplication()) application->UnpublishTopLevelWindow(handle_);
    }
    platform::DestroyWindow(handle_);
}

void ActivationReceiver::Publish()
{
    app::Application* application = app::TheApplication();
    if (application == nullptr || published_) return;
    published_ = application->PublishTopLevelWindow(app::Text(app::kTextProgramName), handle_);
}

}  // namespace qxv::ui
