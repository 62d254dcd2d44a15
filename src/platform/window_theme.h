#pragma once

namespace qv::platform {

// Asks the window manager for the dark variant of the window's frame (X11 windows only).
// False when there is no display to ask.
bool set_dark_frame(unsigned long native_window);

}  // namespace qv::platform
