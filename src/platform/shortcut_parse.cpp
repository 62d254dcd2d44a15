/*
 * Turns shortcut text such as "Ctrl+Shift+KeyA" into modifier flags plus one canonical key name,
 * and maps canonical key names to Windows virtual-key codes. parse_shortcut splits the text at
 * "+", requires every part but the last to be a modifier, and hands the last part to key_name.
 * key_name accepts several spellings (KeyA, Digit1, F1 to F24, Numpad0 to Numpad9, named keys and
 * their symbols) and returns a single canonical name. shortcut_virtual_key reads only those
 * canonical names, so input matching ignores case but its own lookup does not.
 */
#include <algorithm>
#include <charconv>
#include <map>

#include "platform/global_shortcuts.h"

namespace qv::platform {

namespace {

// ASCII only, by hand: the C library's folding follows the process locale (QCoreApplication sets
// it from the environment), and a Turkish one leaves "I" and "i" as they are.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Only spaces and tabs are stripped; an all-blank part becomes empty, which parse_shortcut then
// rejects.
std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Lowercase spellings, including the symbol characters themselves, mapped to the canonical names
// that named_virtual_keys holds; built once on first use.
const std::map<std::string, std::string>& named_keys() {
  static const std::map<std::string, std::string> m = {
      {"space", "Space"},        {"enter", "Enter"},       {"return", "Enter"},
      {"tab", "Tab"},            {"escape", "Escape"},     {"esc", "Escape"},
      {"backspace", "Backspace"}, {"delete", "Delete"},    {"del", "Delete"},
      {"insert", "Insert"},      {"home", "Home"},         {"end", "End"},
      {"pageup", "PageUp"},      {"pagedown", "PageDown"}, {"up", "Up"},
      {"down", "Down"},          {"left", "Left"},         {"right", "Right"},
      {"arrowup", "Up"},         {"arrowdown", "Down"},    {"arrowleft", "Left"},
      {"arrowright", "Right"},   {"minus", "Minus"},       {"-", "Minus"},
      {"equal", "Equal"},        {"=", "Equal"},           {"comma", "Comma"},
      {",", "Comma"},            {"period", "Period"},     {".", "Period"},
      {"slash", "Slash"},        {"/", "Slash"},           {"backslash", "Backslash"},
      {"semicolon", "Semicolon"}, {";", "Semicolon"},      {"quote", "Quote"},
      {"'", "Quote"},            {"backquote", "Backquote"}, {"`", "Backquote"},
      {"bracketleft", "BracketLeft"}, {"[", "BracketLeft"}, {"bracketright", "BracketRight"},
      {"]", "BracketRight"},     {"printscreen", "PrintScreen"}, {"pause", "Pause"},
      {"capslock", "CapsLock"},  {"numlock", "NumLock"},   {"scrolllock", "ScrollLock"},
  };
  return m;
}

std::optional<std::string> key_name(const std::string& raw) {
  std::string k = lower(raw);
  // The size checks strip a prefix only when exactly one character follows: "keya" becomes "a",
  // while "keyboard" stays whole and later matches nothing.
  if (k.size() == 4 && k.rfind("key", 0) == 0) k = k.substr(3);       // "KeyA"
  if (k.size() == 6 && k.rfind("digit", 0) == 0) k = k.substr(5);     // "Digit1"
  // Letters come back uppercase and digits unchanged, so "a", "A" and "KeyA" all give "A".
  if (k.size() == 1 && (is_lower(k[0]) || is_digit(k[0])))
    return std::string(1, is_lower(k[0]) ? char(k[0] - 'a' + 'A') : k[0]);
  if (k.size() >= 2 && k[0] == 'f' && std::all_of(k.begin() + 1, k.end(), is_digit)) {
    // Read without exceptions: "F99999999999" is simply no key, and "F05" is none either.
    if (k[1] == '0') return std::nullopt;
    int n = 0;
    auto [end, ec] = std::from_chars(k.data() + 1, k.data() + k.size(), n);
    // "f12" parses to 12 and gives "F12"; "f25" fails the range check, and a number too large for
    // int sets ec and fails.
    if (ec == std::errc() && end == k.data() + k.size() && n >= 1 && n <= 24) return "F" + std::to_string(n);
    return std::nullopt;
  }
  // "numpad7" gives "Numpad7"; only a single digit is accepted.
  if (k.rfind("numpad", 0) == 0 && k.size() == 7 && is_digit(k[6]))
    return "Numpad" + k.substr(6);
  auto it = named_keys().find(k);
  if (it != named_keys().end()) return it->second;
  return std::nullopt;
}

const std::map<std::string, std::uint32_t>& named_virtual_keys() {
  static const std::map<std::string, std::uint32_t> m = {
      {"Space", 32},       {"Enter", 13},         {"Tab", 9},          {"Escape", 27},
      {"Backspace", 8},    {"Delete", 46},        {"Insert", 45},      {"Home", 36},
      {"End", 35},         {"PageUp", 33},        {"PageDown", 34},    {"Up", 38},
      {"Down", 40},        {"Left", 37},          {"Right", 39},       {"Minus", 189},
      {"Equal", 187},      {"Comma", 188},        {"Period", 190},     {"Slash", 191},
      {"Backslash", 220},  {"Semicolon", 186},    {"Quote", 222},      {"Backquote", 192},
      {"BracketLeft", 219}, {"BracketRight", 221}, {"PrintScreen", 44}, {"Pause", 19},
      {"CapsLock", 20},    {"NumLock", 144},      {"ScrollLock", 145},
  };
  return m;
}

}  // namespace

// Takes only the canonical names key_name returns; any other text, including lowercase spellings,
// gives 0.
std::uint32_t shortcut_virtual_key(const std::string& key) {
  if (key.size() == 1 && ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= '0' && key[0] <= '9'))) return std::uint32_t(key[0]);
  // Numpad0 to Numpad9 map to 96 to 105: "Numpad3" gives 96 + 3 = 99.
  if (key.size() == 7 && key.rfind("Numpad", 0) == 0 && key[6] >= '0' && key[6] <= '9') return 96 + std::uint32_t(key[6] - '0');
  // F1 to F24 map to 112 to 135: "F12" gives 111 + 12 = 123; the size bound allows at most two
  // digits.
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    int n = 0;
    auto [end, ec] = std::from_chars(key.data() + 1, key.data() + key.size(), n);
    if (ec == std::errc() && end == key.data() + key.size() && n >= 1 && n <= 24) return 111 + std::uint32_t(n);
  }
  auto it = named_virtual_keys().find(key);
  return it == named_virtual_keys().end() ? 0 : it->second;
}

std::optional<ParsedShortcut> parse_shortcut(const std::string& text) {
  ParsedShortcut p;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Splits at every "+" and keeps empty pieces: "Ctrl++" yields "Ctrl", "" and "", so it fails at
  // the empty check below.
  for (;;) {
    auto plus = text.find('+', start);
    // A trailing "+" names the plus key itself, which we do not grab.
    parts.push_back(trim(text.substr(start, plus == std::string::npos ? std::string::npos : plus - start)));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  bool have_key = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string m = lower(parts[i]);
    if (m.empty()) return std::nullopt;
    // Modifiers may come in any order and may repeat; a repeated one only sets its flag again.
    if (m == "ctrl" || m == "control" || m == "commandorcontrol" || m == "cmdorctrl" || m == "commandorctrl" ||
        m == "cmdorcontrol") {
      p.ctrl = true;
    } else if (m == "shift") {
      p.shift = true;
    } else if (m == "alt" || m == "option") {
      p.alt = true;
    } else if (m == "super" || m == "meta" || m == "cmd" || m == "command" || m == "win") {
      p.super = true;
    } else {
      if (have_key || i + 1 != parts.size()) return std::nullopt;  // the key comes last, once
      // The part is passed as typed; key_name does its own lowering.
      auto k = key_name(parts[i]);
      if (!k) return std::nullopt;
      p.key = *k;
      have_key = true;
    }
  }
  // Text made only of modifiers, such as "Ctrl+Shift", names no key and is refused.
  if (!have_key) return std::nullopt;
  return p;
}

}  // namespace qv::platform
