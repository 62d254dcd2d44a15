// The low-level hooks fed by injected input: what the backend reports, that it passes every event
// on, and push-to-talk's own matcher behind the real hook.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/input_hook.h"
#include "ptt/ptt.h"
#include "tests/platform/windows/send_input.h"
#include "tests/shell/fake_backend.h"

using namespace qv;
using platform::HookButton;
using platform::HookEvent;
using test_support::send_key;
using test_support::send_mouse;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWait = std::chrono::seconds(20);  // wine under a loaded machine is slow

template <typename T>
struct Log {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<T> items;
  void add(const T& item) {
    std::lock_guard lk(mu);
    items.push_back(item);
    cv.notify_all();
  }
  bool wait_for_count(std::size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, kWait, [&] { return items.size() >= n; });
  }
  std::vector<T> take() {
    std::lock_guard lk(mu);
    return std::exchange(items, {});
  }
};

// Releases everything a test may have left down: key state is shared by every program.
void release_all() {
  for (WORD vk : std::initializer_list<WORD>{160, 161, 162, 163, 164, 165, 'A', 'B'}) send_key(vk, false);
  send_mouse(MOUSEEVENTF_XUP, XBUTTON1);
  send_mouse(MOUSEEVENTF_XUP, XBUTTON2);
}

// ---- the backend alone -----------------------------------------------------------------------

// What one hook saw: moves and the probe key (F24) are counted apart from the rest.
struct Seen {
  Log<HookEvent> events;
  std::atomic<int> probes{0}, moves{0};
  void add(const HookEvent& e) {
    if ((e.kind == HookEvent::Kind::KeyDown || e.kind == HookEvent::Kind::KeyUp) && e.key.code == VK_F24)
      ++probes;
    else if (e.kind == HookEvent::Kind::Move)
      ++moves;
    else
      events.add(e);
  }
};
Seen g_outer, g_inner;
void record_outer(const HookEvent& e) { g_outer.add(e); }
void record_inner(const HookEvent& e) { g_inner.add(e); }

// A hook thread of its own that the test can end with WM_QUIT.
struct HookThread {
  explicit HookThread(platform::HookCallback cb)
      : thread([this, cb] {
          id.store(GetCurrentThreadId());
          exit = platform::run_input_hook(cb);
        }) {}
  ~HookThread() { stop(); }
  void stop() {
    if (!thread.joinable()) return;
    while (id.load() == 0) std::this_thread::yield();
    // The thread's queue exists once its hooks are in, which the caller waited for.
    PostThreadMessageW(id.load(), WM_QUIT, 0, 0);
    thread.join();
  }
  std::atomic<DWORD> id{0};
  platform::HookExit exit{};
  std::thread thread;
};

// Sends a key no test uses until the hook has seen it: then it is in.
bool wait_until_hooked(const Seen& seen) {
  const auto end = Clock::now() + kWait;
  while (Clock::now() < end) {
    send_key(VK_F24, true);
    send_key(VK_F24, false);
    for (int i = 0; i < 40; ++i) {
      if (seen.probes.load() > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return false;
}

std::string show(const HookEvent& e) {
  static const char* kinds[] = {"KeyDown", "KeyUp", "ButtonDown", "ButtonUp", "Move", "Wheel"};
  std::string s = kinds[int(e.kind)];
  if (e.kind == HookEvent::Kind::KeyDown || e.kind == HookEvent::Kind::KeyUp) s += " " + std::to_string(e.key.code);
  if (e.kind == HookEvent::Kind::ButtonDown || e.kind == HookEvent::Kind::ButtonUp)
    s += " " + std::to_string(int(e.button.kind)) + "/" + std::to_string(e.button.code);
  return s;
}
std::vector<std::string> show(const std::vector<HookEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(show(e));
  return out;
}

}  // namespace

TEST(WindowsInputHook, ReportsKeysAndButtonsByTheirCodesAndPassesEveryEventOn) {
  // Installed later, the inner hook is called first: the outer one sees only what it passes on.
  HookThread outer(record_outer);
  ASSERT_TRUE(wait_until_hooked(g_outer));
  HookThread inner(record_inner);
  ASSERT_TRUE(wait_until_hooked(g_inner));
  ASSERT_EQ(g_outer.events.take().size(), 0u);

  using K = HookEvent::Kind;
  using B = HookButton::Kind;
  std::vector<HookEvent> expected;
  for (WORD vk : std::initializer_list<WORD>{160, 161, 162, 163, 164, 165, 'A'}) {
    ASSERT_TRUE(send_key(vk, true));
    ASSERT_TRUE(send_key(vk, false));
    expected.push_back({K::KeyDown, {vk}, {}});
    expected.push_back({K::KeyUp, {vk}, {}});
  }
  struct Press {
    DWORD down, up, data;
    HookButton button;
  };
  for (const Press& p : {Press{MOUSEEVENTF_XDOWN, MOUSEEVENTF_XUP, XBUTTON1, {B::Other, 1}},
                         Press{MOUSEEVENTF_XDOWN, MOUSEEVENTF_XUP, XBUTTON2, {B::Other, 2}},
                         Press{MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP, 0, {B::Middle, 0}},
                         Press{MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, 0, {B::Right, 0}},
                         Press{MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, 0, {B::Left, 0}}}) {
    ASSERT_TRUE(send_mouse(p.down, p.data));
    ASSERT_TRUE(send_mouse(p.up, p.data));
    expected.push_back({K::ButtonDown, {}, p.button});
    expected.push_back({K::ButtonUp, {}, p.button});
  }
  ASSERT_TRUE(send_mouse(MOUSEEVENTF_WHEEL, DWORD(-WHEEL_DELTA)));
  expected.push_back({K::Wheel, {}, {}});
  ASSERT_TRUE(send_mouse(MOUSEEVENTF_MOVE));  // no distance: a move all the same

  EXPECT_TRUE(g_inner.events.wait_for_count(expected.size()));
  EXPECT_TRUE(g_outer.events.wait_for_count(expected.size()));
  for (int i = 0; i < 400 && g_outer.moves.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  inner.stop();
  outer.stop();
  EXPECT_FALSE(inner.exit.refused);  // WM_QUIT ends the wait normally
  EXPECT_FALSE(outer.exit.refused);

  EXPECT_EQ(show(g_inner.events.take()), show(expected));
  EXPECT_EQ(show(g_outer.events.take()), show(expected));
  EXPECT_GT(g_inner.moves.load(), 0);
  EXPECT_GT(g_outer.moves.load(), 0);
}

// ---- push-to-talk through the real hook -----------------------------------------------------

namespace {

// A shell whose every thread is its loop: an emit from the hook thread lands in the log at once.
class SinkBackend : public test::FakeBackend {
 public:
  SinkBackend(test::FakeState& s, Log<std::string>& log) : FakeBackend(s), log_(log) {}
  bool is_loop_thread() const override { return true; }
  void emit(const std::optional<std::string>&, const std::string& event, const shell::Json&) override {
    log_.add(event);
  }

 private:
  Log<std::string>& log_;
};

using Events = std::vector<std::string>;
const Events kPressRelease = {"ptt-press", "ptt-release"};

class PushToTalkHook : public ::testing::Test {
 protected:
  void SetUp() override {
    core = shell::Builder([this](shell::AppCore&) { return std::make_unique<SinkBackend>(state, emitted); })
               .build(shell::ShellContext{});
    {
      std::lock_guard lk(ptt::APP_HANDLE.mutex);
      ptt::APP_HANDLE.handle = core->handle();
    }
    // The listener thread installs the system's hook; a Shift held is seen once it is in.
    ASSERT_TRUE(ptt::start_ptt_listener("F12").ok);
    ASSERT_TRUE(sync()) << "the hook never saw a key";
  }
  void TearDown() override {
    release_all();
    ptt::stop_ptt_listener();
    std::lock_guard lk(ptt::APP_HANDLE.mutex);
    ptt::APP_HANDLE.handle.reset();
  }
  // Taps Left Shift until the hook has seen it down and up again: input sent before has then been
  // handled too (the hook takes events in order).
  static bool sync() {
    const auto end = Clock::now() + kWait;
    bool seen = false;
    while (!seen && Clock::now() < end) {
      send_key(VK_LSHIFT, true);
      for (int i = 0; i < 40 && !(seen = ptt::SHIFT_HELD.load()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      send_key(VK_LSHIFT, false);
    }
    while (seen && ptt::SHIFT_HELD.load() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return seen && !ptt::SHIFT_HELD.load();
  }
  // A new combination once the input sent for the last one has been handled.
  void start(const std::string& combo) {
    ASSERT_TRUE(sync());
    ASSERT_TRUE(ptt::start_ptt_listener(combo).ok) << combo;
  }
  // Waits for `n` events in all, then a moment for any that should not come.
  Events events(std::size_t n) {
    emitted.wait_for_count(n);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return emitted.take();
  }

  test::FakeState state;
  Log<std::string> emitted;
  std::shared_ptr<shell::AppCore> core;
};

void tap(const std::vector<WORD>& modifiers, WORD key) {
  for (WORD m : modifiers) send_key(m, true);
  send_key(key, true);
  send_key(key, false);
  for (WORD m : modifiers) send_key(m, false);
}

void click(DWORD xbutton) {
  send_mouse(MOUSEEVENTF_XDOWN, xbutton);
  send_mouse(MOUSEEVENTF_XUP, xbutton);
}

}  // namespace

TEST_F(PushToTalkHook, ACombinationWithEitherModifierKeyPressesAndReleases) {
  struct Row {
    const char* combo;
    std::vector<WORD> modifiers;
  };
  for (const Row& row : {Row{"Ctrl+A", {VK_LCONTROL}}, Row{"Ctrl+A", {VK_RCONTROL}}, Row{"Shift+A", {VK_LSHIFT}},
                         Row{"Shift+A", {VK_RSHIFT}}, Row{"Alt+A", {VK_LMENU}}, Row{"Alt+A", {VK_RMENU}},
                         Row{"Ctrl+Shift+A", {VK_RCONTROL, VK_LSHIFT}}}) {
    SCOPED_TRACE(row.combo + std::string(" with ") + std::to_string(row.modifiers.front()));
    start(row.combo);
    tap(row.modifiers, 'A');
    EXPECT_EQ(events(2), kPressRelease);
  }
  // A required modifier let go first ends the press.
  start("Ctrl+A");
  send_key(VK_RCONTROL, true);
  send_key('A', true);
  send_key(VK_RCONTROL, false);
  EXPECT_EQ(events(2), kPressRelease);
  send_key('A', false);
  EXPECT_EQ(events(0), Events{});
}

TEST_F(PushToTalkHook, TheExtendedMouseButtonsPressAndRelease) {
  start("Mouse4");
  click(XBUTTON1);
  EXPECT_EQ(events(2), kPressRelease);
  start("Mouse5");
  click(XBUTTON2);
  EXPECT_EQ(events(2), kPressRelease);
}

TEST_F(PushToTalkHook, InputThatDoesNotMatchGivesNothing) {
  start("Ctrl+A");
  tap({}, 'A');                // the modifier missing
  tap({VK_LCONTROL}, 'B');     // another key
  tap({VK_LCONTROL}, VK_LSHIFT);  // modifiers alone
  click(XBUTTON1);
  start("Mouse4");
  click(XBUTTON2);             // the other extended button
  tap({VK_LCONTROL}, 'A');
  // Then what matches: only its own two events arrive.
  click(XBUTTON1);
  EXPECT_EQ(events(2), kPressRelease);
}

namespace {

// Standard output on a pipe that is full and that nobody reads while this lives.
class StalledStdout {
 public:
  StalledStdout() {
    std::fflush(stdout);
    if (!CreatePipe(&read_, &write_, nullptr, 4096)) return;
    // Filled without waiting, then back to waiting writes, as a real pipe is.
    DWORD mode = PIPE_NOWAIT;
    if (!SetNamedPipeHandleState(write_, &mode, nullptr, nullptr)) return;
    const std::string chunk(512, 'x');
    DWORD n = 1;
    for (int i = 0; i < 100000 && n > 0; ++i)
      if (!WriteFile(write_, chunk.data(), DWORD(chunk.size()), &n, nullptr)) n = 0;
    for (int i = 0; i < 100000 && (n = 0, WriteFile(write_, "x", 1, &n, nullptr)) && n > 0; ++i) {
    }
    mode = PIPE_WAIT;
    if (!SetNamedPipeHandleState(write_, &mode, nullptr, nullptr)) return;
    saved_ = _dup(1);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(write_), _O_WRONLY);
    write_ = nullptr;  // fd owns it now
    if (fd < 0 || _dup2(fd, 1) != 0) return;
    _close(fd);
    ok_ = true;
  }
  // Closing the reading end first ends any write still waiting on the pipe (it holds the
  // descriptor that is then put back).
  ~StalledStdout() {
    if (read_) CloseHandle(read_);
    if (saved_ >= 0) {
      _dup2(saved_, 1);
      _close(saved_);
    }
    if (write_) CloseHandle(write_);
  }
  bool ok() const { return ok_; }

 private:
  HANDLE read_ = nullptr, write_ = nullptr;
  int saved_ = -1;
  bool ok_ = false;
};

}  // namespace

// The hook's own log lines must not make it wait: a waiting hook misses every press after it (and
// Windows removes a hook that is late).
TEST_F(PushToTalkHook, PressesKeepComingWhileStandardOutputIsNotRead) {
  start("F11");
  constexpr int kTaps = 30;
  Events want, got;
  {
    StalledStdout out;  // the test's own report waits until it is gone
    ASSERT_TRUE(out.ok());
    for (int i = 0; i < kTaps; ++i) {
      tap({}, VK_F11);
      want.insert(want.end(), kPressRelease.begin(), kPressRelease.end());
    }
    got = events(want.size());
  }
  EXPECT_EQ(got, want);
}
