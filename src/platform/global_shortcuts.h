#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv::platform {

struct ParsedShortcut {
  bool ctrl = false, shift = false, alt = false, super = false;
  std::string key;  // normalised key name: "A", "5", "F5", "Space", "Up", ...
};
// "Ctrl+Shift+A", "CommandOrControl+F5", "alt+space"; names without regard to case.
std::optional<ParsedShortcut> parse_shortcut(const std::string& text);

class GlobalShortcuts {
 public:
  // Called from the backend's own thread with the shortcut's text as registered.
  using Handler = std::function<void(const std::string& shortcut, bool pressed)>;
  virtual ~GlobalShortcuts() = default;
  virtual std::optional<std::string> register_shortcut(const std::string& text) = 0;
  virtual std::optional<std::string> unregister_shortcut(const std::string& text) = 0;
  virtual bool is_registered(const std::string& text) = 0;
  virtual void set_handler(Handler h) = 0;
  virtual void stop() = 0;
};

// Linux: X11 key grabs on the root window of DISPLAY; without a display every register fails.
std::unique_ptr<GlobalShortcuts> make_global_shortcuts();

}  // namespace qv::platform
