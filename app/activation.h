#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qxv::app {

// What a second start hands the copy that shows the settings sheet, so the
// window manager lets the sheet come to the front for the user who asked:
// the launcher's startup-notification id (X11), an X server time taken by the
// second start, and the launcher's xdg-activation token (Wayland).
struct ActivationIdentity {
    std::string startupId;
    uint32_t x11Time = 0;  // 0: not known
    std::string activationToken;
    bool operator==(const ActivationIdentity&) const = default;
};

// Longer ids and tokens are not passed on (a launcher's are far shorter).
inline constexpr size_t kMaxActivationField = 512;

// The launcher's id and token from the environment (DESKTOP_STARTUP_ID,
// XDG_ACTIVATION_TOKEN); read before the GUI toolkit takes them for itself.
ActivationIdentity LaunchActivation();
// A start that handed them on spends them: nothing it starts may reuse them.
void ForgetLaunchActivation();

// One "key=value" line a field; a decoder skips keys it does not know, so
// later copies may add fields. Fields with control characters, or longer than
// kMaxActivationField, are left out on both sides.
std::string EncodeActivation(const ActivationIdentity& identity);
ActivationIdentity DecodeActivation(std::string_view bytes);

// The time of the user's launch that a startup id carries in its "_TIME"
// suffix; 0 when it carries none.
uint32_t StartupIdTime(std::string_view startupId);

}  // namespace qxv::app
