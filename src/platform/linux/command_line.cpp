/*
 * Splits /proc/self/cmdline, where each argument ends with a NUL, at every NUL. The final NUL adds
 * no empty entry. An unreadable file yields an empty list.
 */
#include "platform/command_line.h"

#include <fstream>
#include <iterator>

namespace qv::platform {

std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto nul = all.find('\0', start);
    if (nul == std::string::npos) nul = all.size();
    args.push_back(all.substr(start, nul - start));
    start = nul + 1;
  }
  return args;
}

}  // namespace qv::platform
