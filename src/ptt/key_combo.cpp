/*
 * Reads the push-to-talk text form into a KeyCombo. A name table, built once, maps upper-cased key
 * and button names to keyboard codes or mouse buttons; read_key_combo splits the text at '+',
 * turns the Ctrl, Control, Shift and Alt parts into modifier flags and looks the remaining part up
 * through parse_key. describe renders a combo for the log with key_name.
 */
#include "ptt/key_combo.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace qv::ptt {

namespace {

// Only ASCII letters are changed; other bytes pass through, so names match case-blind only in
// ASCII.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// The ASCII whitespace set, without depending on the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The two extra buttons are Kind::Other with codes 1 and 2, which key_name prints as XButton1 and
// XButton2.
constexpr HookButton kMiddle{HookButton::Kind::Middle, 0};
constexpr HookButton kXButton1{HookButton::Kind::Other, 1};
constexpr HookButton kXButton2{HookButton::Kind::Other, 2};

// Every name parse_key knows, upper-cased. The mouse names come first in the reading order, but no
// name appears twice, so one table serves.
const std::unordered_map<std::string, PttKey>& names() {
  // Built on first use; initialising a function-local static is thread-safe in C++, so concurrent
  // first calls build it once.
  static const std::unordered_map<std::string, PttKey> table = [] {
    std::unordered_map<std::string, PttKey> t;
    auto kb = [&t](std::initializer_list<const char*> ns, std::uint32_t code) {
      // emplace keeps the first entry for a name and ignores any later one.
      for (const char* n : ns) t.emplace(n, PttKey::keyboard(code));
    };
    for (const char* n : {"MOUSE3", "MOUSEMIDDLE", "MIDDLEMOUSE"}) t.emplace(n, PttKey::mouse(kMiddle));
    for (const char* n : {"MOUSE4", "XBUTTON1", "MOUSEBACK"}) t.emplace(n, PttKey::mouse(kXButton1));
    for (const char* n : {"MOUSE5", "XBUTTON2", "MOUSEFORWARD"}) t.emplace(n, PttKey::mouse(kXButton2));
    // " " is reached only through the fallback in read_key_combo, because trimming empties it.
    kb({" "}, 32);
    kb({"`"}, 192);
    for (char d = '0'; d <= '9'; ++d) {
      // Digits and letters use their ASCII code as key code: '7' is 55, 'A' is 65.
      t.emplace(std::string(1, d), PttKey::keyboard(std::uint32_t(d)));
      t.emplace("DIGIT" + std::string(1, d), PttKey::keyboard(std::uint32_t(d)));
    }
    for (char l = 'A'; l <= 'Z'; ++l) {
      t.emplace(std::string(1, l), PttKey::keyboard(std::uint32_t(l)));
      t.emplace("KEY" + std::string(1, l), PttKey::keyboard(std::uint32_t(l)));
    }
    // F1 to F12 become 112 to 123, the range key_name turns back into "F" names.
    for (int f = 1; f <= 12; ++f) t.emplace("F" + std::to_string(f), PttKey::keyboard(std::uint32_t(111 + f)));
    kb({"UP", "ARROWUP"}, 38);
    kb({"DOWN", "ARROWDOWN"}, 40);
    kb({"LEFT", "ARROWLEFT"}, 37);
    kb({"RIGHT", "ARROWRIGHT"}, 39);
    kb({"TAB"}, 9);
    kb({"ESC", "ESCAPE"}, 27);
    kb({"ENTER", "RETURN"}, 13);
    kb({"SPACE"}, 32);
    kb({"END"}, 35);
    kb({"HOME"}, 36);
    kb({"DELETE"}, 46);
    kb({"INSERT"}, 45);
    kb({"PAGEUP"}, 33);
    kb({"PAGEDOWN"}, 34);
    kb({"CAPSLOCK"}, 20);
    kb({"BACKSPACE"}, 8);
    // "INTLBACKSLASH" names the backquote key too, not the key beside left Shift.
    kb({"BACKQUOTE", "INTLBACKSLASH"}, 192);
    // In read_key_combo the plain names CTRL, CONTROL, SHIFT and ALT become modifier flags, so
    // there only the side-specific names reach these entries.
    kb({"CTRL", "CONTROL", "CONTROLLEFT"}, kVkLControl);
    kb({"CONTROLRIGHT"}, kVkRControl);
    kb({"ALT", "ALTLEFT"}, kVkLAlt);
    kb({"ALTGR", "ALTRIGHT"}, kVkRAlt);
    kb({"SHIFT", "SHIFTLEFT"}, kVkLShift);
    kb({"SHIFTRIGHT"}, kVkRShift);
    return t;
  }();
  return table;
}

// Left and Right never come from the table but are still named, since any PttKey may be passed.
std::string key_name(const PttKey& k) {
  if (k.kind == PttKey::Kind::Mouse) {
    switch (k.button.kind) {
      case HookButton::Kind::Left: return "Mouse(Left)";
      case HookButton::Kind::Right: return "Mouse(Right)";
      case HookButton::Kind::Middle: return "Mouse(Middle)";
      case HookButton::Kind::Other: return "Mouse(XButton" + std::to_string(k.button.code) + ")";
    }
  }
  const std::uint32_t c = k.key.code;
  // Letters and digits print as their character, F keys by number, and any other code raw, e.g.
  // the space bar as "Keyboard(VK 32)".
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return "Keyboard(" + std::string(1, char(c)) + ")";
  if (c >= 112 && c <= 123) return "Keyboard(F" + std::to_string(c - 111) + ")";
  return "Keyboard(VK " + std::to_string(c) + ")";
}

}  // namespace

std::optional<PttKey> parse_key(std::string_view name) {
  const auto& t = names();
  // The name is upper-cased but not trimmed, so surrounding whitespace must match exactly.
  auto it = t.find(upper(name));
  if (it == t.end()) return std::nullopt;
  return it->second;
}

std::optional<KeyCombo> read_key_combo(std::string_view text) {
  KeyCombo combo;
  std::optional<PttKey> key;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    // For "Ctrl+Shift+A" the parts are "Ctrl", "Shift" and "A"; the last one runs to the end
    // because the length is npos.
    std::string_view part = trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    const std::string u = upper(part);
    // Modifier words are compared upper-cased, so "ctrl" works, and repeating one is harmless.
    if (u == "CTRL" || u == "CONTROL") combo.requires_ctrl = true;
    else if (u == "SHIFT") combo.requires_shift = true;
    else if (u == "ALT") combo.requires_alt = true;
    else key = parse_key(part);  // the last other part decides, also when it names nothing
    // A trailing '+' gives one more, empty part, whose failed lookup leaves key empty: "Ctrl+"
    // fails.
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // A text of one name that trimming emptied: " " is the space bar.
  if (!key && !combo.requires_ctrl && !combo.requires_shift && !combo.requires_alt) key = parse_key(text);
  if (!key) return std::nullopt;
  combo.key = *key;
  return combo;
}

std::string describe(const KeyCombo& c) {
  // Returns string literals, which the concatenation below accepts because each join has a
  // std::string on its left.
  auto b = [](bool v) { return v ? "true" : "false"; };
  return "KeyCombo { key: " + key_name(c.key) + ", requires_ctrl: " + b(c.requires_ctrl) +
         ", requires_shift: " + b(c.requires_shift) + ", requires_alt: " + b(c.requires_alt) + " }";
}

}  // namespace qv::ptt
