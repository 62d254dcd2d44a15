#pragma once

// The errors of a few X requests, for any thread. Xlib has one error handler per process, so two
// threads that each swap it around their requests read each other's errors (or leave the wrong one
// in place). Every trap in the process goes through here: one at a time, and an error of any other
// display connection, or outside a trap, goes on to the handler the program had set.

#include <X11/Xlib.h>

#include <mutex>

namespace qv::platform {

class XErrorTrap {
 public:
  // Syncs first, so errors of earlier requests do not count.
  explicit XErrorTrap(Display* dpy);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Syncs, then tells the first error code of `dpy` since the trap began (0 for none) and whether
  // any error had the code `code`.
  int first_error();
  bool saw(int code);

 private:
  std::unique_lock<std::mutex> lock_;
  Display* dpy_;
};

}  // namespace qv::platform
