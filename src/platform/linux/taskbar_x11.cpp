/*
 * Adds the skip-taskbar and skip-pager states to a window's _NET_WM_STATE property over a display
 * connection of its own, keeping whatever states the window already has. It reads the current atom
 * list, appends each of the two states only when it is absent, writes the whole list back and
 * syncs before closing so the requests reach the server.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <vector>

#include "platform/taskbar.h"

namespace qv::platform {

// Returns false only when no display connection opens; after that it returns true.
bool hide_from_taskbar(unsigned long native_window) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  const Window w = Window(native_window);
  const Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
  // The toolkit merges its own states into what it finds here when it maps the window.
  std::vector<Atom> atoms;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, state, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data) {
    if (type == XA_ATOM && format == 32) {
      const auto* values = reinterpret_cast<const long*>(data);  // format 32 comes as longs
      for (unsigned long i = 0; i < count; ++i) atoms.push_back(Atom(values[i]));
    }
    XFree(data);
  }
  for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
    Atom a = XInternAtom(dpy, name, False);
    if (std::find(atoms.begin(), atoms.end(), a) == atoms.end()) atoms.push_back(a);
  }
  // Xlib takes format-32 property data as an array of long, so the atoms are widened before they
  // are written.
  std::vector<long> values(atoms.begin(), atoms.end());
  XChangeProperty(dpy, w, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(values.data()),
                  int(values.size()));
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return true;
}

}  // namespace qv::platform
