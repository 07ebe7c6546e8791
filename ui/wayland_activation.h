#pragma once
#include <string>

namespace qxv::ui {

// A fresh xdg-activation token from the Wayland compositor WAYLAND_DISPLAY
// names, asked for by a start that has none from a launcher (one run from a
// terminal). The copy it is handed to activates its window with it: the
// compositor then brings the window to the front or, when it grants no focus
// to such a token, marks the window as wanting attention. Empty without a
// compositor or one that offers no xdg-activation.
std::string NewWaylandActivationToken();

}  // namespace qxv::ui
