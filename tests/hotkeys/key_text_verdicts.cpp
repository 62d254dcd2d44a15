// Reads NUL-ended texts on standard input and prints, a line each, whether the push-to-talk key
// reader and the global-shortcut reader take the text ("1") or not ("0"), then the key each reads
// with its modifiers ("k65:cs" for Ctrl+Shift+A, "m3" for a mouse button, "-" for none). A shortcut
// counts as taken when its key has a code to register. It runs in its environment's locale, as the
// host does (QCoreApplication sets it), and first prints that locale's name.
#include <clocale>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/global_shortcuts.h"
#include "ptt/key_combo.h"

namespace {

std::string modifiers(bool ctrl, bool shift, bool alt, bool super) {
  std::string m = ":";
  if (ctrl) m += 'c';
  if (shift) m += 's';
  if (alt) m += 'a';
  if (super) m += 'w';
  return m;
}

}  // namespace

int main() {
  const char* locale = std::setlocale(LC_ALL, "");
  if (!locale) {
    std::cerr << "the locale of the environment is not installed\n";
    return 2;
  }
  std::cout << std::setlocale(LC_CTYPE, nullptr) << '\n';
  const std::string all((std::istreambuf_iterator<char>(std::cin)), {});
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    const std::string text = all.substr(start, end - start);
    const auto combo = qv::ptt::read_key_combo(text);
    const auto shortcut = qv::platform::parse_shortcut(text);
    const std::uint32_t vk = shortcut ? qv::platform::shortcut_virtual_key(shortcut->key) : 0;
    std::string ptt = "-", global = "-";
    if (combo) {
      const auto& k = combo->key;
      ptt = k.kind == qv::ptt::PttKey::Kind::Mouse ? "m" + std::to_string(int(k.button.kind)) + "." + std::to_string(k.button.code)
                                                     : "k" + std::to_string(k.key.code);
      ptt += modifiers(combo->requires_ctrl, combo->requires_shift, combo->requires_alt, false);
    }
    if (vk) global = "k" + std::to_string(vk) + modifiers(shortcut->ctrl, shortcut->shift, shortcut->alt, shortcut->super);
    std::cout << (combo ? '1' : '0') << (vk ? '1' : '0') << ' ' << ptt << ' ' << global << '\n';
    start = end + 1;
  }
}
