#include "platform/installer_start.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/linux/spawn_bare.h"

namespace qv::platform {

namespace {

// xdg-open opens exactly one file or URL and refuses a second argument, so it gets the program
// alone: the parameters are the Windows installer's and the desktop's handler has no place for them.
class XdgInstallerStart : public InstallerStart {
 public:
  std::optional<std::string> open(const std::string& program, const std::string&) override {
    std::string handler = "xdg-open";
    std::vector<char*> argv = {handler.data(), const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    int rc = spawn_bare(&pid, handler.c_str(), argv.data());
    if (rc != 0) return "failed to start " + handler + ": " + std::strerror(rc);
    // The caller ends the process next: give the handler a moment to take the file over, and
    // report a handler that refused it. It is not waited for beyond that.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
        return handler + " could not open " + program;
      }
      if (r < 0 && errno != EINTR) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<InstallerStart> make_installer_start() { return std::make_unique<XdgInstallerStart>(); }

}  // namespace qv::platform
