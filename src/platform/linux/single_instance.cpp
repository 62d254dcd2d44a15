#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/single_instance.h"

namespace qv::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxMessage = 1 << 20;  // a command line is far smaller
// A hand-over client gets this long, from its connect, to deliver its whole text.
constexpr auto kReadDeadline = std::chrono::milliseconds(2000);
// Clients read at the same time; more wait in the listen queue.
constexpr std::size_t kMaxClients = 8;
// The running instance answers once its event loop has handled the text; a busy loop may take a while.
constexpr auto kAckWait = std::chrono::milliseconds(30000);
// Pause between two tries while the running instance is starting or ending.
constexpr auto kRetryPause = std::chrono::milliseconds(50);

bool make_addr(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

int ms_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : int(left);
}

// Waits for the fd to be ready until the deadline.
bool wait_fd(int fd, short events, Clock::time_point deadline) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, ms_until(deadline));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

bool send_all(int fd, const std::string& data, Clock::time_point deadline) {
  std::size_t off = 0;
  while (off < data.size()) {
    if (!wait_fd(fd, POLLOUT, deadline)) return false;
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += std::size_t(n);
  }
  return true;
}

// The other end of a local socket runs as this user.
bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred && cred.uid == ::geteuid();
}

class SocketInstance : public SingleInstance {
 public:
  explicit SocketInstance(std::string path) : path_(std::move(path)), lock_path_(path_ + ".lock") {}
  ~SocketInstance() override { release(); }

  // The lock file decides who is first; the socket only carries hand-overs. A launch that finds
  // the lock taken hands over, and keeps trying while the holder is starting or ending.
  Outcome acquire(const std::string& message, Callback on_handover) override {
    sockaddr_un addr;
    if (!make_addr(path_, addr)) return Outcome::Alone;
    const auto deadline = Clock::now() + ack_wait_;
    for (;;) {
      switch (take_lock()) {
        case Lock::Taken:
          if (!listen_at(addr)) {
            drop_lock();
            return Outcome::Alone;
          }
          callback_ = std::move(on_handover);
          thread_ = std::thread([this] { serve(); });
          return Outcome::First;
        case Lock::Unusable: return Outcome::Alone;
        case Lock::Held: break;
      }
      switch (try_handover(addr, message, deadline)) {
        case Try::Delivered: return Outcome::HandedOver;
        case Try::Foreign: return Outcome::Alone;
        case Try::Again: break;
      }
      if (Clock::now() >= deadline) return Outcome::Unanswered;
      std::this_thread::sleep_for(kRetryPause);
    }
  }

  // The socket goes first thing, so no launch hands over to an instance that is ending; the lock
  // stays until release, so no second instance starts while this one is still alive.
  void stop_accepting() override {
    std::lock_guard lk(mu_);
    if (listen_fd_ < 0 || stop_.exchange(true)) return;
    ::unlink(path_.c_str());
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  }

  void release() override {
    stop_accepting();
    {
      std::lock_guard lk(mu_);
      if (thread_.joinable()) thread_.join();
      if (listen_fd_ >= 0) ::close(listen_fd_);
      listen_fd_ = -1;
      for (int& fd : wake_)
        if (fd >= 0) ::close(fd), fd = -1;
    }
    drop_lock();
  }

  void set_ack_wait(std::chrono::milliseconds wait) { ack_wait_ = wait; }

 private:
  enum class Lock { Taken, Held, Unusable };
  enum class Try { Delivered, Foreign, Again };

  Lock take_lock() {
    if (lock_fd_ < 0) {
      lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (lock_fd_ < 0) return Lock::Unusable;
      struct stat st;
      if (::fstat(lock_fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        drop_lock();
        return Lock::Unusable;
      }
    }
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return Lock::Taken;
    return errno == EWOULDBLOCK ? Lock::Held : Lock::Unusable;
  }

  void drop_lock() {
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
  }

  Try try_handover(const sockaddr_un& addr, const std::string& message, Clock::time_point deadline) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Try::Again;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      // No socket yet (starting) or no more (ending): the lock holder is still there.
      ::close(fd);
      return Try::Again;
    }
    if (!peer_is_same_user(fd)) {
      ::close(fd);
      return Try::Foreign;
    }
    char ack = 0;
    // The first instance answers once it has handled the text; closing unanswered means it is ending.
    bool acked = send_all(fd, message, deadline) && wait_fd(fd, POLLIN, deadline) && ::recv(fd, &ack, 1, 0) == 1 &&
                 ack == 1;
    ::close(fd);
    return acked ? Try::Delivered : Try::Again;
  }

  // Holding the lock: whatever socket is at the path was left by an instance that is gone.
  bool listen_at(const sockaddr_un& addr) {
    struct stat st;
    if (::lstat(path_.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) return false;  // not ours to replace
      ::unlink(path_.c_str());
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    mode_t old = ::umask(0077);
    int r = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (r != 0 || ::listen(fd, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
      if (r == 0) ::unlink(path_.c_str());
      ::close(fd);
      return false;
    }
    listen_fd_ = fd;
    return true;
  }

  struct Client {
    int fd;
    Clock::time_point deadline;
    std::string buf;
  };

  void serve() {
    std::vector<Client> clients;
    while (!stop_.load()) {
      std::vector<pollfd> p = {{wake_[0], POLLIN, 0}};
      if (clients.size() < kMaxClients) p.push_back({listen_fd_, POLLIN, 0});
      const std::size_t first_client = p.size();
      Clock::time_point next = Clock::now() + std::chrono::hours(1);
      for (const auto& c : clients) {
        p.push_back({c.fd, POLLIN, 0});
        next = std::min(next, c.deadline);
      }
      int r = ::poll(p.data(), p.size(), ms_until(next));
      if (r < 0 && errno != EINTR) break;
      if (stop_.load() || (p[0].revents & POLLIN)) break;
      if (first_client == 2 && (p[1].revents & POLLIN)) accept_clients(clients);
      std::vector<Client> still;
      for (std::size_t i = 0; i < clients.size(); ++i) {
        Client& c = clients[i];
        short ev = first_client + i < p.size() ? p[first_client + i].revents : 0;
        bool done = false, complete = false;
        if (ev) read_some(c, done, complete);
        if (!done && Clock::now() >= c.deadline) done = true;  // too slow: dropped unanswered
        if (done) {
          if (complete) answer(c);
          ::close(c.fd);
        } else {
          still.push_back(std::move(c));
        }
      }
      clients.swap(still);
    }
    for (auto& c : clients) ::close(c.fd);
  }

  void accept_clients(std::vector<Client>& clients) {
    while (clients.size() < kMaxClients) {
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) return;
      // Only this user's own launches may hand over.
      if (!peer_is_same_user(c)) {
        ::close(c);
        continue;
      }
      clients.push_back({c, Clock::now() + kReadDeadline, {}});
    }
  }

  static void read_some(Client& c, bool& done, bool& complete) {
    char chunk[4096];
    for (;;) {
      ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        done = true;
        return;
      }
      c.buf.append(chunk, std::size_t(n));
      if (c.buf.find('\0') != std::string::npos) {
        done = complete = true;
        return;
      }
      if (c.buf.size() >= kMaxMessage) {
        done = true;
        return;
      }
    }
  }

  // A launch this instance did not take (it is ending or busy) is closed unanswered and tries again.
  void answer(Client& c) {
    if (!callback_ || callback_(parse_handover(c.buf)).kind != Answer::Taken) return;
    char ack = 1;
    (void)!::send(c.fd, &ack, 1, MSG_NOSIGNAL);
  }

  std::string path_;
  std::string lock_path_;
  std::mutex mu_;
  int listen_fd_ = -1;
  int lock_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  Callback callback_;
  std::chrono::milliseconds ack_wait_ = kAckWait;
};

// Without a runtime folder: a folder of this user's own in the temporary folder, which nobody
// else may have made or may enter.
std::optional<std::string> private_temp_dir(const std::string& identifier) {
  std::string dir = temp_dir() + "/" + identifier + "-" + std::to_string(::geteuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0)
    return std::nullopt;
  return dir;
}

}  // namespace

std::string single_instance_socket_path(const std::string& identifier) {
  if (auto dir = runtime_dir()) return *dir + "/" + identifier + "-sim";
  if (auto dir = private_temp_dir(identifier)) return *dir + "/" + identifier + "-sim";
  return {};  // no safe place: no single instance
}

std::unique_ptr<SingleInstance> make_single_instance_at(const std::string& socket_path,
                                                         std::chrono::milliseconds ack_wait) {
  auto s = std::make_unique<SocketInstance>(socket_path);
  s->set_ack_wait(ack_wait);
  return s;
}

std::unique_ptr<SingleInstance> make_single_instance_at(const std::string& socket_path) {
  return std::make_unique<SocketInstance>(socket_path);
}

std::unique_ptr<SingleInstance> make_single_instance(const std::string& identifier) {
  return make_single_instance_at(single_instance_socket_path(identifier));
}

std::unique_ptr<SingleInstance> make_single_instance(const std::string& identifier,
                                                     std::chrono::milliseconds ack_wait) {
  return make_single_instance_at(single_instance_socket_path(identifier), ack_wait);
}

}  // namespace qv::platform
