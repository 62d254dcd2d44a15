// Standard output on Windows: an anonymous pipe has no write that gives up, so a stalled reader
// stops the log's writer here; it holds nothing anything else needs, and the exit waits for it
// only a bounded while.

#include <windows.h>

#include "platform/stdout_log.h"

namespace qv::platform {

bool write_stdout(std::string_view bytes, std::chrono::steady_clock::time_point) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  while (!bytes.empty()) {
    DWORD n = 0;
    const DWORD chunk = bytes.size() > 65536 ? 65536 : DWORD(bytes.size());
    if (!WriteFile(out, bytes.data(), chunk, &n, nullptr) || n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

}  // namespace qv::platform
