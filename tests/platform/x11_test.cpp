// The X11 backends against a real X server (with_xvfb.sh gives each test one): X errors of
// requests made on several threads at once.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/global_shortcuts.h"
#include "platform/input_hook.h"
#include "platform/linux/x_error_trap.h"
#include "platform/linux/xkb_keys.h"

using namespace qv::platform;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kWait = std::chrono::seconds(10);

// The test's own connection, open for the whole test.
struct Connection {
  Display* dpy = XOpenDisplay(std::getenv("DISPLAY"));
  ~Connection() {
    if (dpy) XCloseDisplay(dpy);
  }
};

bool set_keymap(const std::string& args) {
  const std::string cmd = "setxkbmap -display \"$DISPLAY\" " + args + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// The keycode at an XKB position name, 0 for none.
int keycode_at(Display* dpy, const char* name) {
  XkbDescPtr desc = XkbGetMap(dpy, 0, XkbUseCoreKbd);
  if (!desc) return 0;
  int found = 0;
  if (XkbGetNames(dpy, XkbKeyNamesMask, desc) == Success && desc->names && desc->names->keys)
    for (int code = desc->min_key_code; code <= desc->max_key_code && !found; ++code)
      if (std::strncmp(desc->names->keys[code].name, name, XkbKeyNameLength) == 0) found = code;
  XkbFreeKeyboard(desc, 0, True);
  return found;
}

void tap(Display* dpy, int keycode) {
  XTestFakeKeyEvent(dpy, unsigned(keycode), True, CurrentTime);
  XTestFakeKeyEvent(dpy, unsigned(keycode), False, CurrentTime);
  XSync(dpy, False);
}

template <typename Pred>
bool eventually(Pred pred) {
  const auto end = Clock::now() + kWait;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

}  // namespace

TEST(XErrorTrap, TrapsOnSeveralThreadsSeeTheirOwnErrorsAndOthersGoToTheHandlerBefore) {
  // Errors outside any trap, and those of a connection without one, go to the handler the
  // program had; here it counts them.
  static std::atomic<int> untrapped{0};
  XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent*) {
    untrapped.fetch_add(1);
    return 0;
  });
  ASSERT_NE(before, nullptr);
  constexpr int kRounds = 300;
  constexpr Window kNoWindow = 0x1fffffff;  // no client owns this id
  std::atomic<int> wrong{0};
  auto failing = [&] {
    Connection own;
    for (int i = 0; i < kRounds; ++i) {
      XErrorTrap trap(own.dpy);
      XMapWindow(own.dpy, kNoWindow);
      if (trap.first_error() != BadWindow || !trap.saw(BadWindow) || trap.saw(BadAccess)) wrong.fetch_add(1);
    }
  };
  auto clean = [&] {
    Connection own;
    for (int i = 0; i < kRounds; ++i) {
      XErrorTrap trap(own.dpy);
      XNoOp(own.dpy);
      if (trap.first_error() != 0) wrong.fetch_add(1);
    }
  };
  auto untrapped_errors = [&] {
    Connection own;
    for (int i = 0; i < kRounds; ++i) {
      XMapWindow(own.dpy, kNoWindow);
      XSync(own.dpy, False);
    }
  };
  std::thread a(failing), b(clean), d(untrapped_errors), e(failing);
  a.join();
  b.join();
  d.join();
  e.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(untrapped.load(), kRounds);
  untrapped_errors();  // after the traps, too
  EXPECT_EQ(untrapped.load(), 2 * kRounds);
  XSetErrorHandler(before);
}

namespace {

std::atomic<int> g_hooks_refused{0};
std::atomic<int> g_hook_events{0};
void count_event(const HookEvent& e) {
  if (e.kind == HookEvent::Kind::KeyDown) g_hook_events.fetch_add(1);
}

}  // namespace

TEST(X11Backends, HookStartsBesideShortcutProbesKeepTheirOwnErrors) {
  Connection c;
  ASSERT_TRUE(c.dpy);
  ASSERT_TRUE(set_keymap("-option '' -layout us"));
  // Another program holds F7 with any modifiers: every probe of it must fail with BadAccess.
  const int f7 = keycode_at(c.dpy, "FK07"), f5 = keycode_at(c.dpy, "FK05");
  XGrabKey(c.dpy, unsigned(f7), AnyModifier, DefaultRootWindow(c.dpy), False, GrabModeAsync, GrabModeAsync);
  XSync(c.dpy, False);

  auto shortcuts = make_global_shortcuts();
  std::atomic<bool> hooks_started{false};
  std::atomic<int> probes{0}, registered{0};
  std::thread prober([&] {
    for (int i = 0; i < 2000 && (!hooks_started.load() || i < 50); ++i) {
      probes.fetch_add(1);
      if (!shortcuts->register_shortcut("F7")) {
        registered.fetch_add(1);
        shortcuts->unregister_shortcut("F7");
      }
    }
  });
  constexpr int kHooks = 40;
  for (int i = 0; i < kHooks; ++i)
    std::thread([] {
      if (run_input_hook(count_event).refused) g_hooks_refused.fetch_add(1);
    }).detach();
  // All hooks are in once one press reaches every one of them (a refused one never will).
  const bool all_in = eventually([&] {
    g_hook_events.store(0);
    tap(c.dpy, f5);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return g_hook_events.load() >= kHooks - g_hooks_refused.load() && g_hooks_refused.load() + g_hook_events.load() >= kHooks;
  });
  hooks_started.store(true);
  prober.join();
  shortcuts->stop();
  EXPECT_TRUE(all_in);
  EXPECT_EQ(g_hooks_refused.load(), 0) << "a hook read the probe's error as its own";
  EXPECT_EQ(registered.load(), 0) << "a probe missed its error, of " << probes.load();
}
