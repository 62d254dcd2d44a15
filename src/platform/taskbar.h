#pragma once

namespace qv::platform {

// Keeps a window out of the taskbar and the pager (X11 windows only). The window manager drops
// the hint when the window is hidden, so it is set again before every show, while unmapped.
// False when there is no display to ask.
bool hide_from_taskbar(unsigned long native_window);

}  // namespace qv::platform
