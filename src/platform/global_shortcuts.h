#pragma once

#include <cstdint>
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
// The Windows virtual-key code of a key name of parse_shortcut; 0 for none.
std::uint32_t shortcut_virtual_key(const std::string& key);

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

// Linux: XInput2 raw key events on the root window of DISPLAY, so the focused window still gets
// the keys; without a display every register fails.
std::unique_ptr<GlobalShortcuts> make_global_shortcuts();

}  // namespace qv::platform
