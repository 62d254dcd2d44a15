#include "platform/url_opener.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/linux/spawn_bare.h"

namespace qv::platform {

SpawnUrlOpener::SpawnUrlOpener(std::string program, std::chrono::milliseconds wait)
    : program_(std::move(program)), wait_(wait) {}

std::optional<std::string> SpawnUrlOpener::open(const std::string& url) {
  // The handler reads a leading "-" as an option of its own, whatever follows.
  if (!url.empty() && url.front() == '-') return "cannot open " + url + ": an address cannot start with \"-\"";
  // The URL is one argv entry of the handler: no shell sees it.
  std::vector<char*> argv = {program_.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  int rc = spawn_bare(&pid, program_.c_str(), argv.data());
  if (rc != 0) return "failed to start " + program_ + ": " + std::strerror(rc);
  // The handler's exit status tells whether anything opened; one that is still busy after the
  // wait (a browser it started in the foreground) counts as opened. The reaper outlives the wait.
  auto status = std::make_shared<std::promise<int>>();
  auto done = status->get_future();
  std::thread([pid, status] {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    status->set_value(st);
  }).detach();
  // In slices, so an exit under way does not wait for the handler.
  const auto until = std::chrono::steady_clock::now() + wait_;
  while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
    if (stopped_.load() || std::chrono::steady_clock::now() >= until) return std::nullopt;
  int st = done.get();
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return std::nullopt;
  if (WIFEXITED(st)) return program_ + " could not open " + url + " (exit status " + std::to_string(WEXITSTATUS(st)) + ")";
  return program_ + " ended by signal " + std::to_string(WTERMSIG(st)) + " while opening " + url;
}

UrlOpener& default_url_opener() {
  static SpawnUrlOpener opener;
  return opener;
}

}  // namespace qv::platform
