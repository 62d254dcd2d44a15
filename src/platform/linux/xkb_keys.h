#pragma once

// X keycodes to Windows virtual-key codes the way Windows assigns them, so a key saved by what it
// types is the same key inside and outside the window: letter, digit and the "+ , - ." keys by what
// they type in the layout's first Latin group (a layout without one, such as Russian alone, by its
// US positions), function, navigation and modifier keys by their keysym, the rest by position.
// Shared by the input hook and the global shortcuts; rebuilt when the keyboard mapping changes.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <array>
#include <cstdint>

namespace qv::platform {

using XkbKeyTable = std::array<std::uint32_t, 256>;  // X keycode to virtual-key code, 0 for none

// The two server queries a build makes (XkbGetMap, XkbGetNames); tests put failing ones in their place.
struct XkbKeymapQueries {
  XkbDescPtr (*get_map)(Display*, unsigned int which, unsigned int device) = XkbGetMap;
  Status (*get_names)(Display*, unsigned int which, XkbDescPtr desc) = XkbGetNames;
};

// Fills `table` from the core keyboard's current keymap; false when the server does not tell all
// of it, and then `table` keeps what it held: a failed rebuild leaves the last good table in use.
bool build_xkb_key_table(Display* dpy, XkbKeyTable& table, const XkbKeymapQueries& queries = {});

// Asks for the XKB events after which the table must be built again: a new keyboard, a new mapping
// (setxkbmap, a layout switch of the desktop).
void select_keymap_changes(Display* dpy);
// `event` is one of those; `xkb_event` is the XKB extension's event base.
bool keymap_changed(const XEvent& event, int xkb_event);

}  // namespace qv::platform
