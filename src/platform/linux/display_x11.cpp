#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

#include "platform/display.h"

namespace qv::platform {

std::optional<std::string> missing_display() {
  // Another platform chosen on purpose (offscreen, Wayland) is the toolkit's to judge.
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  if (qpa && *qpa && std::string(qpa).rfind("xcb", 0) != 0) return std::nullopt;
  if (!qpa && std::getenv("WAYLAND_DISPLAY")) return std::nullopt;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return "no display: DISPLAY is not set";
  Display* d = XOpenDisplay(name);
  if (!d) return std::string("no display: cannot connect to ") + name;
  XCloseDisplay(d);
  return std::nullopt;
}

}  // namespace qv::platform
