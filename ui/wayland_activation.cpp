/*
 * Gets an xdg-activation token over a Wayland connection opened and closed within one call. A
 * registry roundtrip binds the activation global if the compositor lists one. A token request
 * tagged with the app id is then committed, and events are dispatched until its done callback
 * fills the Session. Session is passed as user data to both listeners and collects their results.
 * Every Wayland object made is destroyed before the string is returned.
 */
#include "ui/wayland_activation.h"

#include <wayland-client.h>

#include <cstring>
#include <memory>

#include "xdg-activation-v1-client-protocol.h"

namespace qxv::ui {
namespace {

struct Session {
    xdg_activation_v1* activation = nullptr;
    std::string token;
    bool done = false;
};

void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    // The global is bound at version 1.
    if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0) {
        static_cast<Session*>(data)->activation =
            static_cast<xdg_activation_v1*>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
    }
}

// Nothing is kept past this call, so removals are ignored.
void GlobalRemoved(void*, wl_registry*, uint32_t) {}

void TokenDone(void* data, xdg_activation_token_v1*, const char* token)
{
    auto* session = static_cast<Session*>(data);
    // The token is copied into the session so that it outlives the callback.
    session->token = token;
    session->done = true;
}

const wl_registry_listener kRegistryListener = {Global, GlobalRemoved};
const xdg_activation_token_v1_listener kTokenListener = {TokenDone};

}  // namespace

std::string NewWaylandActivationToken()
{
    // A connection of our own: the token is a string any client may use.
    const std::unique_ptr<wl_display, decltype(&wl_display_disconnect)> display(wl_display_connect(nullptr),
                                                                                &wl_display_disconnect);
    // wl_display_connect(nullptr) connects to the display that WAYLAND_DISPLAY names and gives
    // null on failure, which yields an empty token.
    if (!display) return {};
    Session session;
    wl_registry* registry = wl_display_get_registry(display.get());
    wl_registry_add_listener(registry, &kRegistryListener, &session);
    // The roundtrip returns only after Global has seen every listed global, so activation is then
    // either bound or still null.
    wl_display_roundtrip(display.get());
    if (session.activation != nullptr) {
        xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(session.activation);
        xdg_activation_token_v1_add_listener(token, &kTokenListener, &session);
        xdg_activation_token_v1_set_app_id(token, "qxvaultine2");
        xdg_activation_token_v1_commit(token);
        // The loop stops on the done event or when dispatch fails with -1, in which case the token
        // stays empty.
        while (!session.done && wl_display_dispatch(display.get()) != -1) {}
        xdg_activation_token_v1_destroy(token);
        xdg_activation_v1_destroy(session.activation);
    }
    wl_registry_destroy(registry);
    // The result is empty when the activation global is missing or dispatching failed.
    return session.token;
}

}  // namespace qxv::ui
