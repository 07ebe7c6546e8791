// Watches the root window for what programs ask of the window manager, for
// the activation tests on a real X server:
//   x11_activation_probe SECONDS
// Prints "time T" (the server's time) once it listens, then a line for each
// request: "active WINDOW SOURCE TIME" for _NET_ACTIVE_WINDOW, "startup TEXT"
// for a whole startup-notification message. Ends after SECONDS.
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

using EventPointer = std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>;

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

void Print(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[1]));
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0) return 1;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t active = Atom(c, "_NET_ACTIVE_WINDOW");
    const xcb_atom_t startupBegin = Atom(c, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t startupMore = Atom(c, "_NET_STARTUP_INFO");

    // Requests to the window manager go to the root window for those that
    // listen to its children (or to itself, as some toolkits send them).
    const uint32_t rootEvents =
        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &rootEvents);
    // The server's time, from the notice of a change to a window of ours.
    const xcb_window_t own = xcb_generate_id(c);
    const uint32_t ownEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, own, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &ownEvents);
    xcb_change_property(c, XCB_PROP_MODE_APPEND, own, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);

    bool timed = false;
    std::map<xcb_window_t, std::string> startupMessages;
    while (std::chrono::steady_clock::now() < end) {
        EventPointer event(xcb_poll_for_event(c), &std::free);
        if (!event) {
            if (xcb_connection_has_error(c) != 0) return 1;
            pollfd entry{xcb_get_file_descriptor(c), POLLIN, 0};
            poll(&entry, 1, 50);
            continue;
        }
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_PROPERTY_NOTIFY && !timed) {
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            if (notify->window == own) {
                Print("time " + std::to_string(notify->time));
                timed = true;
            }
        } else if (type == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
            if (message->type == active && message->format == 32) {
                Print("active " + std::to_string(message->window) + " " + std::to_string(message->data.data32[0]) +
                      " " + std::to_string(message->data.data32[1]));
            } else if ((message->type == startupBegin || message->type == startupMore) && message->format == 8) {
                std::string& text = startupMessages[message->window];
                if (message->type == startupBegin) text.clear();
                const auto* bytes = reinterpret_cast<const char*>(message->data.data8);
                const size_t length = strnlen(bytes, 20);
                text.append(bytes, length);
                if (length < 20) {
                    Print("startup " + text);
                    startupMessages.erase(message->window);
                }
            }
        }
    }
    xcb_disconnect(c);
    return 0;
}
