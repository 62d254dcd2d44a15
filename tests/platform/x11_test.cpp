// The X11 backends against a real X server (with_xvfb.sh gives each test one): the key table in
// several layouts, the hook and the shortcuts after a layout change, and X errors of requests made
// on several threads at once.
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

TEST(XkbKeyTable, KeysAreNamedAsWindowsNamesThemInTheLayout) {
  Connection c;
  ASSERT_TRUE(c.dpy);
  struct Key {
    const char* position;
    std::uint32_t vk;
  };
  struct Layout {
    const char* args;
    std::vector<Key> keys;
  };
  const std::vector<Layout> layouts = {
      {"-layout us",
       {{"AD06", 'Y'}, {"AB01", 'Z'}, {"AD01", 'Q'}, {"AE01", '1'}, {"AE10", '0'}, {"AE11", 189}, {"AE12", 187},
        {"AB08", 188}, {"AB09", 190}, {"AC10", 186}, {"TLDE", 192}, {"AD11", 219}, {"FK05", 116}, {"SPCE", 32},
        {"KP1", 97}, {"KPEN", 13}, {"RTRN", 13}, {"LFSH", 160}, {"RCTL", 163}, {"RALT", 165}, {"UP", 38}}},
      // Z and Y trade places; "+" and "-" are the keys that type them.
      {"-layout de",
       {{"AD06", 'Z'}, {"AB01", 'Y'}, {"AE01", '1'}, {"AD12", 187}, {"AB10", 189}, {"AB08", 188}, {"AB09", 190},
        {"RALT", 165}, {"FK05", 116}, {"KP1", 97}}},
      // The top row types its digits shifted; A, Q, Z, W and M move.
      {"-layout fr",
       {{"AD01", 'A'}, {"AC01", 'Q'}, {"AD02", 'Z'}, {"AB01", 'W'}, {"AC10", 'M'}, {"AE01", '1'}, {"AE06", '6'},
        {"AE10", '0'}, {"AB07", 188}, {"AB08", 190}, {"AE12", 187}, {"FK05", 116}}},
      // A Cyrillic first group: by what the US group types.
      {"-layout ru,us",
       {{"AD01", 'Q'}, {"AD06", 'Y'}, {"AB01", 'Z'}, {"AC10", 186}, {"AE01", '1'}, {"AB08", 188}, {"TLDE", 192},
        {"FK05", 116}}},
      // No Latin group at all: by US positions.
      {"-layout ru",
       {{"AD01", 'Q'}, {"AD06", 'Y'}, {"AB01", 'Z'}, {"AE01", '1'}, {"AB08", 188}, {"AB09", 190}, {"AC10", 186}}},
      // A function key by its keysym wherever it sits.
      {"-layout us -option caps:escape", {{"CAPS", 27}, {"ESC", 27}, {"AB01", 'Z'}}},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.args);
    ASSERT_TRUE(set_keymap(std::string("-option '' ") + layout.args));
    XkbKeyTable table{};
    ASSERT_TRUE(build_xkb_key_table(c.dpy, table));
    for (const Key& k : layout.keys) {
      const int code = keycode_at(c.dpy, k.position);
      ASSERT_NE(code, 0) << k.position;
      EXPECT_EQ(table[std::size_t(code)], k.vk) << k.position;
    }
    // Every letter and digit is one key, as on Windows.
    for (std::uint32_t vk : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")) {
      int keys = 0;
      for (std::uint32_t v : table) keys += v == vk;
      EXPECT_EQ(keys, 1) << char(vk);
    }
  }
}

// A rebuild the server does not answer in full leaves the table as it was, not empty: the hook
// and the shortcuts go on with the last layout they knew instead of going silent.
TEST(XkbKeyTable, AFailedRebuildKeepsTheTableItHad) {
  Connection c;
  ASSERT_TRUE(c.dpy);
  ASSERT_TRUE(set_keymap("-option '' -layout us"));
  XkbKeyTable us{};
  ASSERT_TRUE(build_xkb_key_table(c.dpy, us));
  const int ad06 = keycode_at(c.dpy, "AD06");
  ASSERT_EQ(us[std::size_t(ad06)], std::uint32_t('Y'));
  // A new layout, so a rebuild that went through would change the table.
  ASSERT_TRUE(set_keymap("-layout de"));

  using GetMap = XkbDescPtr (*)(Display*, unsigned, unsigned);
  using GetNames = Status (*)(Display*, unsigned, XkbDescPtr);
  const GetMap no_map = [](Display*, unsigned, unsigned) -> XkbDescPtr { return nullptr; };
  // A description without key symbols, as when the map part of the answer is missing.
  const GetMap no_symbols = [](Display* dpy, unsigned, unsigned device) { return XkbGetMap(dpy, 0, device); };
  const GetNames names_fail = [](Display* dpy, unsigned which, XkbDescPtr desc) -> Status {
    XkbGetNames(dpy, which, desc);
    return BadAlloc;
  };
  const GetNames no_names = [](Display*, unsigned, XkbDescPtr) -> Status { return Success; };
  struct Case {
    const char* what;
    XkbKeymapQueries queries;
  };
  const Case cases[] = {
      {"the keymap query fails", {no_map, XkbGetNames}},
      {"the keymap comes without key symbols", {no_symbols, XkbGetNames}},
      {"the key-name query fails", {XkbGetMap, names_fail}},
      {"the server tells no key names", {XkbGetMap, no_names}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    XkbKeyTable table = us;
    EXPECT_FALSE(build_xkb_key_table(c.dpy, table, k.queries));
    EXPECT_EQ(table, us);
  }
  XkbKeyTable de = us;
  ASSERT_TRUE(build_xkb_key_table(c.dpy, de));
  EXPECT_EQ(de[std::size_t(ad06)], std::uint32_t('Z'));
}

namespace {

std::mutex g_hook_mutex;
std::vector<std::uint32_t> g_hook_keys;  // key presses the hook reported, but the probe F5
std::atomic<bool> g_probe_seen{false};
void record_key(const HookEvent& e) {
  if (e.kind != HookEvent::Kind::KeyDown) return;
  if (e.key.code == 116) {
    g_probe_seen.store(true);
    return;
  }
  std::lock_guard lk(g_hook_mutex);
  g_hook_keys.push_back(e.key.code);
}
std::vector<std::uint32_t> hook_keys() {
  std::lock_guard lk(g_hook_mutex);
  return std::exchange(g_hook_keys, {});
}

}  // namespace

TEST(X11Keys, TheHookAndTheShortcutsFollowALayoutChange) {
  Connection c;
  ASSERT_TRUE(c.dpy);
  ASSERT_TRUE(set_keymap("-option '' -layout us"));
  std::thread([] { run_input_hook(record_key); }).detach();  // runs until the process ends
  const int f5 = keycode_at(c.dpy, "FK05"), ad06 = keycode_at(c.dpy, "AD06"), ab01 = keycode_at(c.dpy, "AB01");
  ASSERT_TRUE(eventually([&] {
    tap(c.dpy, f5);
    return g_probe_seen.load();
  })) << "the hook never saw a key";

  auto shortcuts = make_global_shortcuts();
  std::mutex mu;
  std::vector<std::string> fired;
  shortcuts->set_handler([&](const std::string& text, bool pressed) {
    std::lock_guard lk(mu);
    if (pressed) fired.push_back(text);
  });
  ASSERT_EQ(shortcuts->register_shortcut("Z"), std::nullopt);
  auto take_fired = [&] {
    std::lock_guard lk(mu);
    return std::exchange(fired, {});
  };

  tap(c.dpy, ab01);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lk(mu);
    return !fired.empty();
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(take_fired(), std::vector<std::string>{"Z"});
  EXPECT_EQ(hook_keys(), std::vector<std::uint32_t>{'Z'});

  // After the change both find Z where it now is, and Y where Z was.
  ASSERT_TRUE(set_keymap("-layout de"));
  bool hook_z = false;
  ASSERT_TRUE(eventually([&] {
    tap(c.dpy, ad06);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (std::uint32_t k : hook_keys()) hook_z = hook_z || k == 'Z';
    std::lock_guard lk(mu);
    return hook_z && !fired.empty();
  })) << "the hook or the shortcuts kept the old layout";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // late answers to the taps above
  take_fired();
  hook_keys();
  tap(c.dpy, ab01);
  tap(c.dpy, ad06);
  std::vector<std::uint32_t> keys;
  EXPECT_TRUE(eventually([&] {
    for (std::uint32_t k : hook_keys()) keys.push_back(k);
    std::lock_guard lk(mu);
    return keys.size() >= 2 && !fired.empty();
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(take_fired(), std::vector<std::string>{"Z"});
  EXPECT_EQ(keys, (std::vector<std::uint32_t>{'Y', 'Z'}));
  shortcuts->stop();
}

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

namespace {
std::atomic<int> g_stop_test_keys{0};
void count_stop_test_key(const HookEvent& e) {
  if (e.kind == HookEvent::Kind::KeyDown) g_stop_test_keys.fetch_add(1);
}
}  // namespace

// Last in this file: the stop holds for the rest of the process. The wait ends while keys still
// arrive, so the exit can join the hook's thread before the statics it reads go.
TEST(X11Hook, StopEndsTheWaitAndALaterHookAtOnce) {
  Connection c;
  ASSERT_TRUE(c.dpy);
  ASSERT_TRUE(set_keymap("-option '' -layout us"));
  const int f5 = keycode_at(c.dpy, "FK05");
  std::atomic<bool> ended{false};
  std::thread hook([&] {
    EXPECT_FALSE(run_input_hook(count_stop_test_key).refused);
    ended.store(true);
  });
  ASSERT_TRUE(eventually([&] {
    tap(c.dpy, f5);
    return g_stop_test_keys.load() > 0;
  })) << "the hook never saw a key";
  std::atomic<bool> tapping{true};
  std::thread presses([&] {
    Connection own;
    for (int i = 0; i < 500 && tapping.load() && own.dpy; ++i) {
      tap(own.dpy, f5);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  stop_input_hook();
  const bool stopped = eventually([&] { return ended.load(); });
  tapping.store(false);
  presses.join();
  EXPECT_TRUE(stopped) << "the hook still waits after its stop";
  if (stopped) hook.join();
  else hook.detach();

  std::atomic<bool> later_ended{false};
  std::thread later([&] {
    run_input_hook(count_stop_test_key);
    later_ended.store(true);
  });
  const bool later_stopped = eventually([&] { return later_ended.load(); });
  EXPECT_TRUE(later_stopped) << "a hook started after the stop waits";
  if (later_stopped) later.join();
  else later.detach();
}
