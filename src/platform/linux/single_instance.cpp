#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/paths.h"
#include "platform/single_instance.h"

namespace qv::platform {

namespace {

constexpr std::size_t kMaxMessage = 1 << 20;  // a command line is far smaller
constexpr int kIoTimeoutMs = 5000;
// The running instance answers once its event loop has handled the text; a busy loop may take a while.
constexpr int kAckTimeoutMs = 30000;

bool make_addr(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Waits for the fd to be ready, bounded.
bool wait_fd(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

bool send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    if (!wait_fd(fd, POLLOUT, kIoTimeoutMs)) return false;
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += std::size_t(n);
  }
  return true;
}

class SocketInstance : public SingleInstance {
 public:
  explicit SocketInstance(std::string path) : path_(std::move(path)) {}
  ~SocketInstance() override { release(); }

  Outcome acquire(const std::string& message, Callback on_handover) override {
    sockaddr_un addr;
    if (!make_addr(path_, addr)) return Outcome::Alone;
    for (int attempt = 0; attempt < 2; ++attempt) {
      switch (try_handover(addr, message)) {
        case Try::Delivered: return Outcome::HandedOver;
        case Try::Listening: return Outcome::Alone;  // someone listens but did not take it
        case Try::Nobody: break;
      }
      if (listen_at(addr)) {
        callback_ = std::move(on_handover);
        thread_ = std::thread([this] { serve(); });
        return Outcome::First;
      }
      if (errno != EADDRINUSE) return Outcome::Alone;
      // Another instance bound it between our two steps: hand over to it.
    }
    return Outcome::Alone;
  }

  void release() override {
    if (listen_fd_ < 0) return;
    stop_.store(true);
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    // Remove the socket only while it is still ours.
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
    ::close(listen_fd_);
    listen_fd_ = -1;
    for (int& fd : wake_)
      if (fd >= 0) ::close(fd), fd = -1;
  }

 private:
  enum class Try { Delivered, Listening, Nobody };

  Try try_handover(const sockaddr_un& addr, const std::string& message) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Try::Nobody;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      int err = errno;
      ::close(fd);
      if (err == ECONNREFUSED) {
        // A socket file nobody listens on: a crashed instance left it.
        struct stat st;
        if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path_.c_str());
      }
      return Try::Nobody;
    }
    bool ok = send_all(fd, message);
    char ack = 0;
    // The first instance answers once it has handled the text.
    bool acked = ok && wait_fd(fd, POLLIN, kAckTimeoutMs) && ::recv(fd, &ack, 1, 0) == 1 && ack == 1;
    ::close(fd);
    return acked ? Try::Delivered : Try::Listening;
  }

  bool listen_at(const sockaddr_un& addr) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    mode_t old = ::umask(0077);
    int r = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    int err = errno;
    ::umask(old);
    if (r != 0 || ::listen(fd, 8) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
      if (r == 0) ::unlink(path_.c_str());
      ::close(fd);
      errno = r != 0 ? err : errno;
      return false;
    }
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0) inode_ = st.st_ino;
    listen_fd_ = fd;
    return true;
  }

  void serve() {
    while (!stop_.load()) {
      pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int r = ::poll(p, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || stop_.load() || (p[1].revents & POLLIN)) return;
      if (!(p[0].revents & POLLIN)) continue;
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string buf;
      char chunk[4096];
      bool complete = false;
      while (buf.size() < kMaxMessage && wait_fd(c, POLLIN, kIoTimeoutMs)) {
        ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buf.append(chunk, std::size_t(n));
        if (buf.find('\0') != std::string::npos) {
          complete = true;
          break;
        }
      }
      if (complete) {
        if (callback_) callback_(parse_handover(buf));
        char ack = 1;
        (void)!::send(c, &ack, 1, MSG_NOSIGNAL);
      }
      ::close(c);
    }
  }

  std::string path_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  ino_t inode_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  Callback callback_;
};

}  // namespace

std::string single_instance_socket_path(const std::string& identifier) {
  if (auto dir = runtime_dir()) return *dir + "/" + identifier + "-sim";
  return temp_dir() + "/" + identifier + "-sim-" + std::to_string(::getuid());
}

std::unique_ptr<SingleInstance> make_single_instance_at(const std::string& socket_path) {
  return std::make_unique<SocketInstance>(socket_path);
}

std::unique_ptr<SingleInstance> make_single_instance(const std::string& identifier) {
  return make_single_instance_at(single_instance_socket_path(identifier));
}

}  // namespace qv::platform
