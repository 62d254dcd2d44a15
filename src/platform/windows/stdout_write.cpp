// Standard output and error on Windows: an anonymous pipe has no write that gives up, so a
// stalled reader stops the stream's writer here; it holds nothing anything else needs, and the
// exit waits for it only a bounded while.

#include <windows.h>

#include "platform/stdout_log.h"

namespace qv::platform {

WriteResult write_output(LogStream stream, std::string_view bytes, std::chrono::steady_clock::time_point) {
  HANDLE out = GetStdHandle(stream == LogStream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  WriteResult r;
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    r.failed = true;
    return r;
  }
  while (r.written < bytes.size()) {
    DWORD n = 0;
    const std::size_t left = bytes.size() - r.written;
    const DWORD chunk = left > 65536 ? 65536 : DWORD(left);
    if (!WriteFile(out, bytes.data() + r.written, chunk, &n, nullptr) || n == 0) {
      r.failed = true;
      break;
    }
    r.written += n;
  }
  return r;
}

}  // namespace qv::platform
