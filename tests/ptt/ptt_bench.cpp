// Cost of the hook callback per input event, over 10 million synthetic events per run:
// matching disabled, enabled with events that do not match, and a matching press and release
// with the emit going to a shell that drops it (its log lines go to /dev/null).
// Prints rows for scripts/bench: ROW figure unit runs min median max yardstick.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "../shell/fake_backend.h"
#include "ptt/ptt.h"

using namespace qv;
using platform::HookButton;
using platform::HookEvent;

namespace {

constexpr long kEvents = 10'000'000;
constexpr int kRuns = 3;

class DroppingBackend : public test::FakeBackend {
 public:
  using FakeBackend::FakeBackend;
  bool is_loop_thread() const override { return true; }
  void emit(const std::optional<std::string>&, const std::string&, const shell::Json&) override {}
};

platform::HookExit no_hook(platform::HookCallback) { return {true, "keyboard", 0}; }

double ns_per_event(const std::vector<HookEvent>& cycle) {
  const std::size_t n = cycle.size();
  auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < kEvents; ++i) ptt::handle_ptt_event(cycle[std::size_t(i) % n]);
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / double(kEvents);
}

void row(const char* figure, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("ROW\t%s\tns/event\t%zu\t%.1f\t%.1f\t%.1f\t-\n", figure, v.size(), v.front(), v[v.size() / 2], v.back());
  std::fflush(stdout);
}

}  // namespace

int main() {
  ptt::set_hook_runner(no_hook);
  test::FakeState state;
  shell::Builder b([&state](shell::AppCore&) { return std::make_unique<DroppingBackend>(state); });
  auto core = b.build(shell::ShellContext{});
  {
    std::lock_guard lk(ptt::APP_HANDLE.mutex);
    ptt::APP_HANDLE.handle = core->handle();
  }
  // What the hook mostly sees: moves, other keys and clicks, a modifier now and then.
  const HookEvent move{HookEvent::Kind::Move, {}, {}};
  const std::vector<HookEvent> traffic = {
      move, move, move, {HookEvent::Kind::KeyDown, {'B'}, {}}, {HookEvent::Kind::KeyUp, {'B'}, {}}, move,
      {HookEvent::Kind::ButtonDown, {}, {HookButton::Kind::Left, 0}},
      {HookEvent::Kind::ButtonUp, {}, {HookButton::Kind::Left, 0}},
      {HookEvent::Kind::KeyDown, {160}, {}}, {HookEvent::Kind::KeyUp, {160}, {}}};
  const std::vector<HookEvent> press_release = {{HookEvent::Kind::KeyDown, {116}, {}},
                                                {HookEvent::Kind::KeyUp, {116}, {}}};

  // The start's own lines and the matching case's lines go to /dev/null.
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  auto quiet = [&](bool on) {
    std::fflush(stdout);
    ::dup2(on ? null_fd : saved, 1);
  };

  // The listener thread's own lines (it installs nothing here) go too.
  quiet(true);
  ptt::start_ptt_listener("F5");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  quiet(false);
  std::vector<double> disabled, other, matching;
  for (int r = 0; r < kRuns; ++r) {
    ptt::stop_ptt_listener();
    disabled.push_back(ns_per_event(traffic));
    quiet(true);
    ptt::start_ptt_listener("Ctrl+A");
    quiet(false);
    other.push_back(ns_per_event(traffic));
    quiet(true);
    ptt::start_ptt_listener("F5");
    matching.push_back(ns_per_event(press_release));
    quiet(false);
  }
  row("ptt callback, matching disabled", disabled);
  row("ptt callback, enabled, not matching", other);
  row("ptt callback, matching press/release, emit dropped", matching);
  ptt::stop_ptt_listener();
  std::lock_guard lk(ptt::APP_HANDLE.mutex);
  ptt::APP_HANDLE.handle.reset();
  return 0;
}
