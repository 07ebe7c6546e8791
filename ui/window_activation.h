#pragma once

class QWidget;

namespace qxv::ui {

// Shows a top-level window, raises it and gives it the keyboard. A program's
// own request is what window managers with focus-stealing prevention refuse
// when another program has the focus; on X11 the request is also sent as the
// user's pager sends it (_NET_ACTIVE_WINDOW, source 2), which they honour.
void BringToFront(QWidget& window);

}  // namespace qxv::ui
