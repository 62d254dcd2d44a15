// Standard output and error without waiting for ever: a pipe, a terminal or a socket is written
// without blocking, through a description of its own (the shared one's flags belong to whoever
// else holds it), and given up once it takes nothing until the deadline. A file takes what it is
// given.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/stdout_log.h"

namespace qv::platform {

namespace {

using Clock = std::chrono::steady_clock;

WriteResult write_blocking(int fd, std::string_view bytes) {
  WriteResult r;
  while (r.written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + r.written, bytes.size() - r.written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      r.failed = true;
      break;
    }
    r.written += std::size_t(n);
  }
  return r;
}

// Ends early, with what went, when the output stalls after taking some: the caller's deadline
// counts from the last bytes taken.
WriteResult write_until(int fd, std::string_view bytes, Clock::time_point deadline, bool socket) {
  WriteResult r;
  while (r.written < bytes.size()) {
    const char* at = bytes.data() + r.written;
    const std::size_t size = bytes.size() - r.written;
    ssize_t n = socket ? ::send(fd, at, size, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd, at, size);
    if (n > 0) {
      r.written += std::size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      r.failed = true;
      break;
    }
    if (r.written > 0) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, int(left)) < 0 && errno != EINTR) {
      r.failed = true;
      break;
    }
  }
  return r;
}

}  // namespace

WriteResult write_output(LogStream stream, std::string_view bytes, Clock::time_point deadline) {
  const int target = stream == LogStream::out ? STDOUT_FILENO : STDERR_FILENO;
  struct stat st;
  if (::fstat(target, &st) != 0) return {0, true};
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return write_blocking(target, bytes);
  if (S_ISSOCK(st.st_mode)) return write_until(target, bytes, deadline, true);
  // Opened anew for each write: the stream may have been pointed elsewhere since.
  const std::string path = "/proc/self/fd/" + std::to_string(target);
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {0, true};  // a pipe without a reader, or no /proc: nothing can go
  const WriteResult r = write_until(fd, bytes, deadline, false);
  ::close(fd);
  return r;
}

}  // namespace qv::platform
