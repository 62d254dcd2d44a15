// The input hook on X11: XInput2 raw events on the root window, read on the calling thread over a
// connection of its own. Raw events only report; nothing is grabbed, so every key and button still
// reaches the focused window. Keys are translated by their position on the keyboard (XKB key
// names), so the codes do not depend on the active layout, as on Windows.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/input_hook.h"

namespace qv::platform {

namespace {

struct KeyName {
  const char* xkb;  // XKB key name (position on a PC keyboard)
  std::uint32_t vk;
};

// The one translation table: every key push-to-talk can name, the six modifiers, keypad Enter and
// the keypad digits (which must not pass for the main-row digits).
constexpr KeyName kKeys[] = {
    {"TLDE", 192}, {"AE01", '1'}, {"AE02", '2'}, {"AE03", '3'}, {"AE04", '4'}, {"AE05", '5'},
    {"AE06", '6'}, {"AE07", '7'}, {"AE08", '8'}, {"AE09", '9'}, {"AE10", '0'},
    {"AD01", 'Q'}, {"AD02", 'W'}, {"AD03", 'E'}, {"AD04", 'R'}, {"AD05", 'T'}, {"AD06", 'Y'},
    {"AD07", 'U'}, {"AD08", 'I'}, {"AD09", 'O'}, {"AD10", 'P'},
    {"AC01", 'A'}, {"AC02", 'S'}, {"AC03", 'D'}, {"AC04", 'F'}, {"AC05", 'G'}, {"AC06", 'H'},
    {"AC07", 'J'}, {"AC08", 'K'}, {"AC09", 'L'},
    {"AB01", 'Z'}, {"AB02", 'X'}, {"AB03", 'C'}, {"AB04", 'V'}, {"AB05", 'B'}, {"AB06", 'N'},
    {"AB07", 'M'},
    {"FK01", 112}, {"FK02", 113}, {"FK03", 114}, {"FK04", 115}, {"FK05", 116}, {"FK06", 117},
    {"FK07", 118}, {"FK08", 119}, {"FK09", 120}, {"FK10", 121}, {"FK11", 122}, {"FK12", 123},
    {"ESC", 27}, {"TAB", 9}, {"CAPS", 20}, {"BKSP", 8}, {"RTRN", 13}, {"KPEN", 13}, {"SPCE", 32},
    {"UP", 38}, {"DOWN", 40}, {"LEFT", 37}, {"RGHT", 39},
    {"HOME", 36}, {"END", 35}, {"PGUP", 33}, {"PGDN", 34}, {"INS", 45}, {"DELE", 46},
    {"LFSH", 160}, {"RTSH", 161}, {"LCTL", 162}, {"RCTL", 163}, {"LALT", 164}, {"RALT", 165},
    {"KP0", 96}, {"KP1", 97}, {"KP2", 98}, {"KP3", 99}, {"KP4", 100}, {"KP5", 101},
    {"KP6", 102}, {"KP7", 103}, {"KP8", 104}, {"KP9", 105},
};

using KeyTable = std::array<std::uint32_t, 256>;  // X keycode to virtual-key code, 0 for none

bool build_key_table(Display* dpy, KeyTable& table) {
  table.fill(0);
  XkbDescPtr desc = XkbGetMap(dpy, 0, XkbUseCoreKbd);
  if (!desc) return false;
  bool ok = XkbGetNames(dpy, XkbKeyNamesMask, desc) == Success && desc->names && desc->names->keys;
  if (ok) {
    for (int code = desc->min_key_code; code <= desc->max_key_code && code < 256; ++code) {
      char name[XkbKeyNameLength + 1] = {};
      std::memcpy(name, desc->names->keys[code].name, XkbKeyNameLength);
      for (const KeyName& k : kKeys)
        if (std::strcmp(name, k.xkb) == 0) table[std::size_t(code)] = k.vk;
    }
  }
  XkbFreeKeyboard(desc, 0, True);
  return ok;
}

int g_select_error = 0;
int record_error(Display*, XErrorEvent* e) {
  g_select_error = e->error_code;
  return 0;
}

void deliver_button(HookCallback cb, unsigned detail, bool press) {
  HookEvent ev;
  if (detail >= 4 && detail <= 7) {  // the wheel: one turn per press
    if (!press) return;
    ev.kind = HookEvent::Kind::Wheel;
    cb(ev);
    return;
  }
  switch (detail) {
    case 1: ev.button = {HookButton::Kind::Left, 0}; break;
    case 2: ev.button = {HookButton::Kind::Middle, 0}; break;
    case 3: ev.button = {HookButton::Kind::Right, 0}; break;
    case 8: ev.button = {HookButton::Kind::Other, 1}; break;
    case 9: ev.button = {HookButton::Kind::Other, 2}; break;
    default: return;  // buttons Windows has no message for
  }
  ev.kind = press ? HookEvent::Kind::ButtonDown : HookEvent::Kind::ButtonUp;
  cb(ev);
}

}  // namespace

HookExit run_input_hook(HookCallback cb) {
  const char* display = std::getenv("DISPLAY");
  Display* dpy = display && *display ? XOpenDisplay(display) : nullptr;
  if (!dpy) return {true, "keyboard", 0};
  int opcode = 0, first_event = 0, first_error = 0;
  int major = 2, minor = 2;
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &first_event, &first_error) ||
      XIQueryVersion(dpy, &major, &minor) != Success) {
    XCloseDisplay(dpy);
    return {true, "keyboard", BadRequest};
  }
  int xkb_event = 0, xkb_error = 0, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
  KeyTable keys;
  if (!XkbQueryExtension(dpy, nullptr, &xkb_event, &xkb_error, &xkb_major, &xkb_minor) ||
      !build_key_table(dpy, keys)) {
    XCloseDisplay(dpy);
    return {true, "keyboard", BadImplementation};
  }
  // A new keyboard can bring other key names.
  XkbSelectEvents(dpy, XkbUseCoreKbd, XkbNewKeyboardNotifyMask, XkbNewKeyboardNotifyMask);

  // Master devices only: a slave and its master would report every event twice.
  auto select = [&](std::initializer_list<int> types) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (int t : types) XISetMask(bits, t);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XSync(dpy, False);
    g_select_error = 0;
    auto old = XSetErrorHandler(record_error);
    XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
    XSync(dpy, False);
    XSetErrorHandler(old);
    return g_select_error;
  };
  if (int e = select({XI_RawKeyPress, XI_RawKeyRelease})) {
    XCloseDisplay(dpy);
    return {true, "keyboard", e};
  }
  if (int e = select({XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion})) {
    XCloseDisplay(dpy);
    return {true, "mouse", e};
  }

  for (;;) {
    XEvent xev;
    XNextEvent(dpy, &xev);  // the wait: returns only with an event
    if (xev.type == xkb_event) {
      if (reinterpret_cast<XkbAnyEvent&>(xev).xkb_type == XkbNewKeyboardNotify) build_key_table(dpy, keys);
      continue;
    }
    XGenericEventCookie* cookie = &xev.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(dpy, cookie)) continue;
    const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
    HookEvent ev;
    switch (cookie->evtype) {
      case XI_RawKeyPress:
      case XI_RawKeyRelease:
        ev.kind = cookie->evtype == XI_RawKeyPress ? HookEvent::Kind::KeyDown : HookEvent::Kind::KeyUp;
        ev.key.code = raw->detail >= 0 && raw->detail < 256 ? keys[std::size_t(raw->detail)] : 0;
        cb(ev);
        break;
      case XI_RawButtonPress:
      case XI_RawButtonRelease: deliver_button(cb, unsigned(raw->detail), cookie->evtype == XI_RawButtonPress); break;
      case XI_RawMotion:
        ev.kind = HookEvent::Kind::Move;
        cb(ev);
        break;
      default: break;
    }
    XFreeEventData(dpy, cookie);
  }
}

}  // namespace qv::platform
