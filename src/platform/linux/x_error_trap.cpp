#include "platform/linux/x_error_trap.h"

#include <atomic>
#include <bitset>

namespace qv::platform {

namespace {

std::mutex g_trap;                      // at most one trap is open
std::atomic<Display*> g_display{nullptr};  // the open trap's connection
std::atomic<XErrorHandler> g_previous{nullptr};  // the program's handler, for every other error
// Written by the open trap's errors only, on its own thread (Xlib reports an error on the thread
// that reads its connection).
int g_first_error = 0;
std::bitset<256> g_seen;

int record(Display* dpy, XErrorEvent* e) {
  if (dpy != g_display.load()) {
    XErrorHandler previous = g_previous.load();
    return previous ? previous(dpy, e) : 0;
  }
  if (g_first_error == 0) g_first_error = e->error_code;
  g_seen.set(e->error_code);
  return 0;
}

}  // namespace

// The handler stays in place after the trap: an error of another thread's connection that comes
// while it is swapped back would otherwise reach whichever handler is current at that moment.
XErrorTrap::XErrorTrap(Display* dpy) : lock_(g_trap), dpy_(dpy) {
  XSync(dpy_, False);
  g_first_error = 0;
  g_seen.reset();
  g_display.store(dpy_);
  XErrorHandler current = XSetErrorHandler(record);
  if (current != record) g_previous.store(current);
}

XErrorTrap::~XErrorTrap() {
  XSync(dpy_, False);
  g_display.store(nullptr);
}

int XErrorTrap::first_error() {
  XSync(dpy_, False);
  return g_first_error;
}

bool XErrorTrap::saw(int code) {
  XSync(dpy_, False);
  return code >= 0 && code < 256 && g_seen.test(std::size_t(code));
}

}  // namespace qv::platform
