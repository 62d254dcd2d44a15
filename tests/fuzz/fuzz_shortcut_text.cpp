// Shortcut texts of the global-shortcut plugin, as a page registers them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/global_shortcuts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto p = qv::platform::parse_shortcut(text);
  // A key text that reads must name a key.
  if (p && p->key.empty()) __builtin_trap();
  return 0;
}
