/*
 * Runs the exit_probe program, whose path comes from QV_EXIT_PROBE, in three modes as a child
 * process whose standard output and error go either to /dev/null or to a pipe already full that
 * nobody reads. Each mode must end by itself within 15 s with its expected code. run_probe polls
 * waitpid every 20 ms and sends SIGKILL at the deadline, so a hung probe shows up as in_time false
 * instead of a stuck test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

// Passed to posix_spawn so the probe inherits this process's environment.
extern char** environ;

namespace {

// A pipe filled to the brim, whose read end the test keeps and never reads.
struct FullPipe {
  int fds[2] = {-1, -1};
  // Fills in 4096-byte chunks, then single bytes for any room left, while non-blocking; if pipe2
  // fails both fds stay -1, which the test asserts against when a case needs the pipe.
  FullPipe() {
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, 'x');
    while (::write(fds[1], filler.data(), filler.size()) > 0) {
    }
    while (::write(fds[1], "x", 1) > 0) {
    }
    ::fcntl(fds[1], F_SETFL, 0);  // the probe's writes wait for room, as on a real pipe
  }
  ~FullPipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
};

struct Ended {
  bool in_time = false;
  int status = 0;
};

// Runs the probe with `out` and `err` as its standard output and error; kills it when it is still
// there after `wait`.
Ended run_probe(const std::string& mode, int out, int err, std::chrono::milliseconds wait) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  posix_spawn_file_actions_adddup2(&fa, err, 2);
  std::string exe = QV_EXIT_PROBE;
  char* argv[] = {exe.data(), const_cast<char*>(mode.c_str()), nullptr};
  pid_t pid = 0;
  Ended e;
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  // A failed spawn returns in_time false with status 0.
  if (rc != 0) return e;
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    // WNOHANG makes this a poll, so the deadline is checked about every 20 ms.
    if (::waitpid(pid, &e.status, WNOHANG) == pid) {
      e.in_time = true;
      return e;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &e.status, 0);
  return e;
}

}  // namespace

TEST(ExitPath, EndsInTimeWithItsCodeWhateverHoldsIt) {
  struct Case {
    const char* name;
    const char* mode;
    bool stalled_output, stalled_error;
    int code;
  };
  const Case cases[] = {
      {"a standard output nobody reads", "stalled", true, false, 7},
      {"refusals logged to a standard error nobody reads", "refusals", false, true, 7},
      {"key presses while exit tears down", "presses", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FullPipe pipe;
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(devnull, 0);
    // Only cases that stall a stream need the pipe; the others write to /dev/null.
    if (c.stalled_output || c.stalled_error) {
      ASSERT_GE(pipe.fds[1], 0);
    }
    Ended e = run_probe(c.mode, c.stalled_output ? pipe.fds[1] : devnull, c.stalled_error ? pipe.fds[1] : devnull,
                        std::chrono::seconds(15));
    ::close(devnull);
    EXPECT_TRUE(e.in_time) << "the process did not end";
    // A probe killed by SIGKILL after the time-out is not WIFEXITED, so its code is not compared.
    EXPECT_TRUE(WIFEXITED(e.status)) << "status " << e.status;
    if (WIFEXITED(e.status)) {
      EXPECT_EQ(WEXITSTATUS(e.status), c.code);
    }
  }
}
