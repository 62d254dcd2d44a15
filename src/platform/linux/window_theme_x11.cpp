#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/window_theme.h"

namespace qv::platform {

bool set_dark_frame(unsigned long native_window) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  // The property GTK-based window managers read for a dark title bar.
  Atom variant = XInternAtom(dpy, "_GTK_THEME_VARIANT", False);
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  const unsigned char value[] = "dark";
  XChangeProperty(dpy, Window(native_window), variant, utf8, 8, PropModeReplace, value, 4);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return true;
}

}  // namespace qv::platform
