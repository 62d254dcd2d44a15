// Standard output without waiting for ever: a pipe, a terminal or a socket is written without
// blocking, through a description of its own (the shared one's flags belong to whoever else holds
// it), and given up once it takes nothing until the deadline. A file takes what it is given.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/stdout_log.h"

namespace qv::platform {

namespace {

using Clock = std::chrono::steady_clock;

bool write_blocking(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

bool write_until(int fd, std::string_view bytes, Clock::time_point deadline, bool socket) {
  while (!bytes.empty()) {
    ssize_t n = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                       : ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(std::size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, int(left)) < 0 && errno != EINTR) return false;
  }
  return true;
}

}  // namespace

bool write_stdout(std::string_view bytes, Clock::time_point deadline) {
  struct stat st;
  if (::fstat(STDOUT_FILENO, &st) != 0) return false;
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return write_blocking(STDOUT_FILENO, bytes);
  if (S_ISSOCK(st.st_mode)) return write_until(STDOUT_FILENO, bytes, deadline, true);
  // Opened anew for each batch: standard output may have been pointed elsewhere since.
  int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;  // a pipe without a reader, or no /proc: nothing can go
  const bool ok = write_until(fd, bytes, deadline, false);
  ::close(fd);
  return ok;
}

}  // namespace qv::platform
