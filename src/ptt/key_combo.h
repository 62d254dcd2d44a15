#pragma once

// The push-to-talk combination and its text form ("Ctrl+Shift+A", "F5", "Mouse4"), as the web UI
// stores it and hands it to "start_ptt_listener".

#include <optional>
#include <string>
#include <string_view>

#include "platform/input_hook.h"

namespace qv::ptt {

using platform::HookButton;
using platform::HookEvent;
using platform::HookKey;

// Virtual-key codes of the six modifier keys; no other code counts as a modifier.
inline constexpr std::uint32_t kVkLShift = 160, kVkRShift = 161, kVkLControl = 162, kVkRControl = 163,
                               kVkLAlt = 164, kVkRAlt = 165;

// What the combination waits for: a keyboard key or a mouse button.
struct PttKey {
  enum class Kind : std::uint8_t { Keyboard, Mouse };
  Kind kind = Kind::Keyboard;
  HookKey key{};        // Keyboard
  HookButton button{};  // Mouse

  static constexpr PttKey keyboard(std::uint32_t code) { return PttKey{Kind::Keyboard, HookKey{code}, {}}; }
  static constexpr PttKey mouse(HookButton b) { return PttKey{Kind::Mouse, {}, b}; }
  friend bool operator==(const PttKey&, const PttKey&) = default;
};

struct KeyCombo {
  PttKey key;
  bool requires_ctrl = false;
  bool requires_shift = false;
  bool requires_alt = false;
  friend bool operator==(const KeyCombo&, const KeyCombo&) = default;
};

// One key or button name to its identity, matched exactly after upper-casing; nothing otherwise.
std::optional<PttKey> parse_key(std::string_view name);

// The whole text form; nothing when it names no key ("Ctrl", "A+Foo", "Ctrl+", "").
std::optional<KeyCombo> read_key_combo(std::string_view text);

// For the log line after parsing, e.g.
// KeyCombo { key: Keyboard(A), requires_ctrl: true, requires_shift: false, requires_alt: false }
std::string describe(const KeyCombo& combo);

}  // namespace qv::ptt
