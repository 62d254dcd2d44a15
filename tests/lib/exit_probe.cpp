// A process that ends through the host's own exit path while something would hold it
// (tests/lib/exit_test.cpp runs it):
//   exit_probe stalled   log lines to a standard output nobody reads, then end with 7
//   exit_probe refusals  the main frame refuses eight pages of 100 kB addresses, logging each to a
//                        standard error nobody reads, then end with 7
//   exit_probe presses   end with 0 while the push-to-talk listener keeps getting presses; a press
//                        handled once exit's destructors have begun ends the process with 3
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "../shell/fake_backend.h"
#include "lib/lib.h"
#include "shell/main_frame.h"
#include "platform/stdout_log.h"
#include "ptt/ptt.h"

using namespace qv;

namespace {

// Constant-initialised and trivially destructible: usable until the process is gone.
std::atomic<bool> g_statics_going{false};
std::atomic<bool> g_stop{false};
std::atomic<int> g_presses{0};

// Built in main, after every static of the libraries, so exit destroys it before them.
struct Sentinel {
  ~Sentinel() {
    g_statics_going.store(true);
    // A key press in this while reads what exit is tearing down.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
};

// A hook whose player keeps pressing F5, until its stop.
platform::HookExit pressing(platform::HookCallback cb) {
  while (!g_stop.load()) {
    if (g_statics_going.load()) ::_exit(3);
    cb({platform::HookEvent::Kind::KeyDown, {116}, {}});
    cb({platform::HookEvent::Kind::KeyUp, {116}, {}});
    g_presses.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}
void stop_pressing() { g_stop.store(true); }

}  // namespace

int main(int argc, char** argv) {
  static Sentinel sentinel;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "stalled") {
    for (int i = 0; i < 8; ++i) platform::log_line(std::string(64 * 1024, 'a' + char(i)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the writer is in its write
    lib::exit_process(7);
  }
  if (mode == "refusals") {
    shell::MainFrame frame("main", "app://localhost/index.html",
                           {[] { return shell::CommittedEntry{0, 0}; }, [] {}, [](int, std::function<void()> fn) { fn(); }});
    for (int i = 0; i < 8; ++i) frame.url_changed("http://example.invalid/" + std::string(100 * 1024, 'a' + char(i)), false);
    lib::exit_process(7);
  }
  if (mode == "presses") {
    auto* state = new test::FakeState;
    shell::Builder b([state](shell::AppCore&) { return std::make_unique<test::FakeBackend>(*state); });
    auto* core = new std::shared_ptr<shell::AppCore>(b.build(shell::ShellContext{}));
    {
      std::lock_guard lk(ptt::APP_HANDLE.mutex);
      ptt::APP_HANDLE.handle = (*core)->handle();
    }
    ptt::set_hook_runner(pressing, stop_pressing);
    if (!ptt::start_ptt_listener("F5").ok) return 2;
    for (int i = 0; i < 500 && g_presses.load() < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (g_presses.load() < 20) return 2;
    lib::exit_process(0);
  }
  return 2;
}
