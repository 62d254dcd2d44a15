#pragma once

// The system-wide keyboard and mouse hook behind push-to-talk. It only watches: every key and
// button still reaches the program that has the focus. Keys are Windows virtual-key codes on every
// platform, so one matcher serves them all.

#include <cstdint>

namespace qv::platform {

// A keyboard key by its virtual-key code; left and right Shift, Control and Alt have their own
// codes (160 to 165).
struct HookKey {
  std::uint32_t code = 0;
  friend bool operator==(HookKey, HookKey) = default;
};

// A mouse button; the two extended buttons are Other with the codes 1 (back) and 2 (forward).
struct HookButton {
  enum class Kind : std::uint8_t { Left, Right, Middle, Other };
  Kind kind = Kind::Left;
  std::uint8_t code = 0;  // Other only; 0 for the rest
  friend bool operator==(HookButton, HookButton) = default;
};

struct HookEvent {
  // Not KeyPress etc.: X11 defines those as macros.
  enum class Kind : std::uint8_t { KeyDown, KeyUp, ButtonDown, ButtonUp, Move, Wheel };
  Kind kind = Kind::Move;
  HookKey key{};        // key events
  HookButton button{};  // button events
};

// Called on the hook's thread for every event; it must return quickly.
using HookCallback = void (*)(const HookEvent&);

struct HookExit {
  bool refused = false;    // a hook could not be installed
  const char* hook = "";   // "keyboard" or "mouse" when refused
  long error_code = 0;     // the system's error code when refused
};

// Installs the keyboard hook, then the mouse hook, on the calling thread and delivers every event
// to `callback` on that thread while it waits; the wait normally lasts until the process ends.
// Returns at once when a hook is refused (after a refused keyboard hook the mouse hook is not tried).
HookExit run_input_hook(HookCallback callback);

// Ends the wait of run_input_hook on whichever thread runs it, and makes a later call return at
// once: the process is ending, and the hook's thread must be done before its statics go.
void stop_input_hook();

}  // namespace qv::platform
