#pragma once

// Standard output captured for tests of what the host logs: read back from a file, or a full
// pipe that nobody reads until the test says so.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/stdout_log.h"
#include "temp_dir.h"

namespace qv::test {

// Lines queued so far reach the standard output they were meant for.
inline void flush_stdout_log() { platform::flush_log(std::chrono::seconds(5)); }

// Standard output goes to a file while this lives.
class StdoutFile {
 public:
  StdoutFile() : path_((dir_.path / "stdout").string()) {
    flush_stdout_log();
    std::fflush(stdout);
    saved_ = ::dup(1);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
  }
  ~StdoutFile() { restore(); }
  std::string text() {
    flush_stdout_log();
    std::fflush(stdout);
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Waits (bounded) until the output holds `line`.
  bool wait_for(const std::string& line, int max_ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    while (std::chrono::steady_clock::now() < end) {
      if (text().find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return text().find(line) != std::string::npos;
  }
  void restore() {
    if (saved_ < 0) return;
    flush_stdout_log();
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
  }

 private:
  test_support::TempDir dir_;
  std::string path_;
  int saved_ = -1;
};

// Standard output (or `fd`, standard error say) on a pipe of `pipe_bytes` that nobody reads until
// drain() is called, full but for `room` bytes: 4096 of them, when `room` is larger, in a page of
// its own, so that a write of up to a page goes whole and a longer one takes what fits.
class StalledStdout {
 public:
  explicit StalledStdout(int fd = 1, std::size_t room = 0, int pipe_bytes = 65536) : fd_(fd) {
    flush_stdout_log();
    std::fflush(stdout);
    std::fflush(stderr);
    if (::pipe(fds_) != 0) return;
    ::fcntl(fds_[1], F_SETPIPE_SZ, pipe_bytes);
    ::fcntl(fds_[1], F_SETFL, O_NONBLOCK);
    // Page by page, then the last page's part: the pipe keeps each write's page as it is.
    std::size_t fill = std::size_t(::fcntl(fds_[1], F_GETPIPE_SZ)) - std::min<std::size_t>(room, std::size_t(pipe_bytes));
    const std::string filler(4096, 'x');
    for (int i = 0; i < 4096 && fill >= 4096 && ::write(fds_[1], filler.data(), filler.size()) > 0; ++i) fill -= 4096;
    if (room == 0) {
      for (int i = 0; i < 4096 && ::write(fds_[1], "x", 1) > 0; ++i) {
      }
    } else if (fill > 0 && ::write(fds_[1], filler.data(), fill) != ssize_t(fill)) {
      return;
    }
    ::fcntl(fds_[1], F_SETFL, 0);  // from here on a write waits for room, as on a real pipe
    saved_ = ::dup(fd_);
    ::dup2(fds_[1], fd_);
    ::close(fds_[1]);
  }
  ~StalledStdout() {
    drain([] { return true; }, 5000);
    if (saved_ >= 0) {
      ::dup2(saved_, fd_);
      ::close(saved_);
    }
    if (fds_[0] >= 0) ::close(fds_[0]);
  }
  bool ok() const { return saved_ >= 0; }
  // The pipe's read end, for a reader of the test's own.
  int read_end() const { return fds_[0]; }
  // Reads the pipe until `done()` holds and every queued line is out (bounded by `max_ms`); gives
  // what was written after the filler.
  template <typename Done>
  std::string drain(Done done, int max_ms) {
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    char buf[65536];
    while (std::chrono::steady_clock::now() < end) {
      ssize_t n = ::read(fds_[0], buf, sizeof buf);
      if (n > 0) {
        got_.append(buf, std::size_t(n));
        continue;
      }
      if (done() && platform::flush_log(std::chrono::milliseconds(0))) {
        std::fflush(stdout);
        if (::read(fds_[0], buf, 1) <= 0) break;
        got_.push_back(buf[0]);
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return got_.substr(std::min(got_.find_first_not_of('x'), got_.size()));
  }

 private:
  int fd_;
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::string got_;
};

}  // namespace qv::test
