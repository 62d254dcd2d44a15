#pragma once

// X keycodes to Windows virtual-key codes, by the keys' XKB names (their position on the keyboard),
// so the codes do not depend on the active layout. Shared by the input hook and the global shortcuts.

#include <X11/Xlib.h>

#include <array>
#include <cstdint>

namespace qv::platform {

using XkbKeyTable = std::array<std::uint32_t, 256>;  // X keycode to virtual-key code, 0 for none

// Fills `table` from the core keyboard's key names; false when the server does not tell them.
bool build_xkb_key_table(Display* dpy, XkbKeyTable& table);

}  // namespace qv::platform
