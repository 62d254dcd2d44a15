// Reads NUL-ended texts on standard input and prints, a line each, whether the push-to-talk key
// reader and the global-shortcut reader take the text ("1") or not ("0").
#include <iostream>
#include <iterator>
#include <string>

#include "platform/global_shortcuts.h"
#include "ptt/key_combo.h"

int main() {
  const std::string all((std::istreambuf_iterator<char>(std::cin)), {});
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    const std::string text = all.substr(start, end - start);
    std::cout << (qv::ptt::read_key_combo(text) ? '1' : '0') << (qv::platform::parse_shortcut(text) ? '1' : '0')
              << '\n';
    start = end + 1;
  }
}
