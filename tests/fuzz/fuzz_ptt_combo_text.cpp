// The push-to-talk combination's text form, as the page stores it and hands it to the listener.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ptt/key_combo.h"

namespace {

using qv::ptt::PttKey;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto combo = qv::ptt::read_key_combo(text);
  if (!combo) return 0;
  // A read combination names a key: never the empty keyboard code.
  if (combo->key == PttKey{}) __builtin_trap();
  // Its key and each modifier it requires are named by a '+'-part of the text (or, for the key,
  // by the whole text: " " is the space bar).
  bool key_named = qv::ptt::parse_key(text) == combo->key;
  bool ctrl_named = false, shift_named = false, alt_named = false;
  for (std::size_t start = 0;;) {
    const std::size_t plus = text.find('+', start);
    const std::string_view part = trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (qv::ptt::parse_key(part) == combo->key) key_named = true;
    const std::string u = upper(part);
    ctrl_named = ctrl_named || u == "CTRL" || u == "CONTROL";
    shift_named = shift_named || u == "SHIFT";
    alt_named = alt_named || u == "ALT";
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!key_named) __builtin_trap();
  if ((combo->requires_ctrl && !ctrl_named) || (combo->requires_shift && !shift_named) ||
      (combo->requires_alt && !alt_named))
    __builtin_trap();
  return 0;
}
