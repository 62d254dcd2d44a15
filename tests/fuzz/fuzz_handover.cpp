// The hand-over text a second launch (or any local client) writes to the running instance.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto h = qv::platform::parse_handover(bytes);
  // What was read must write back to the same items.
  auto again = qv::platform::parse_handover(qv::platform::format_handover(h.cwd, h.args));
  if (again.cwd != h.cwd || again.args != h.args) __builtin_trap();
  return 0;
}
