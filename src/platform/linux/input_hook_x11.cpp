// The input hook on X11: XInput2 raw events on the root window, read on the calling thread over a
// connection of its own. Raw events only report; nothing is grabbed, so every key and button still
// reaches the focused window. Keys are translated as Windows would in the active layout (xkb_keys.h).

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/input_hook.h"
#include "platform/linux/x_error_trap.h"
#include "platform/linux/xkb_keys.h"

namespace qv::platform {

namespace {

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

// stop_input_hook's flag and the pipe that wakes the wait; made once, kept for the process.
std::atomic<bool> g_stopped{false};
int g_wake[2] = {-1, -1};
std::once_flag g_wake_once;

int wake_fd() {
  std::call_once(g_wake_once, [] {
    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  });
  return g_wake[0];
}

}  // namespace

void stop_input_hook() {
  g_stopped.store(true);
  wake_fd();
  if (g_wake[1] >= 0) (void)!::write(g_wake[1], "x", 1);
}

HookExit run_input_hook(HookCallback cb) {
  const int wake = wake_fd();
  if (g_stopped.load()) return {};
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
  XkbKeyTable keys;
  if (!XkbQueryExtension(dpy, nullptr, &xkb_event, &xkb_error, &xkb_major, &xkb_minor) ||
      !build_xkb_key_table(dpy, keys)) {
    XCloseDisplay(dpy);
    return {true, "keyboard", BadImplementation};
  }
  select_keymap_changes(dpy);

  // Master devices only: a slave and its master would report every event twice.
  auto select = [&](std::initializer_list<int> types) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (int t : types) XISetMask(bits, t);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XErrorTrap trap(dpy);
    XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
    return trap.first_error();
  };
  if (int e = select({XI_RawKeyPress, XI_RawKeyRelease})) {
    XCloseDisplay(dpy);
    return {true, "keyboard", e};
  }
  if (int e = select({XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion})) {
    XCloseDisplay(dpy);
    return {true, "mouse", e};
  }

  auto deliver = [&](XEvent& xev) {
    if (xev.type == xkb_event) {
      if (keymap_changed(xev, xkb_event)) build_xkb_key_table(dpy, keys);  // failed: the last table stays
      return;
    }
    XGenericEventCookie* cookie = &xev.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(dpy, cookie)) return;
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
  };

  // The wait: the server's connection and the stop pipe. Events already read from the connection
  // are handled before each wait, or poll would not see them.
  for (;;) {
    while (!g_stopped.load() && XPending(dpy) > 0) {
      XEvent xev;
      XNextEvent(dpy, &xev);
      deliver(xev);
    }
    if (g_stopped.load()) break;
    pollfd p[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(p, wake >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
  }
  // The process is ending: the connection goes with it, and closing it here would wait for the
  // server, which must not hold the exit.
  return {};
}

}  // namespace qv::platform
