/*
 * Encodes a second launch's working directory and arguments as one message and decodes it. The
 * fields are joined by '|' and the message ends with a NUL. Parsing cuts at the first NUL, decodes
 * the bytes as lossy UTF-8 and splits at every '|'.
 */
#include "core/utf8.h"
#include "platform/single_instance.h"

namespace qv::platform {

std::string format_handover(const std::string& cwd, const std::vector<std::string>& args) {
  std::string s = cwd;
  for (const auto& a : args) {
    s += '|';
    s += a;
  }
  s += '\0';
  return s;
}

Handover parse_handover(std::string_view bytes) {
  auto nul = bytes.find('\0');
  if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  std::string text = core::utf8_lossy(bytes);
  Handover h;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    auto bar = text.find('|', start);
    // Example: "/tmp|-v|" gives cwd "/tmp" and args {"-v", ""}; empty input gives an empty cwd and
    // no args.
    std::string part = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (first) {
      h.cwd = std::move(part);
      first = false;
    } else {
      h.args.push_back(std::move(part));
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return h;
}

}  // namespace qv::platform
