/*
 * Tests the Windows global shortcuts with synthetic key input from send_key. A Recorder collects
 * each shortcut text and pressed flag from the handler under a mutex, and the test thread waits on
 * its condition variable with a five-second bound. The second test uses two instances as two
 * programs, since hotkeys are system-wide.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/global_shortcuts.h"
#include "tests/platform/windows/send_input.h"

using namespace qv::platform;
using qv::test_support::send_key;

namespace {

struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, bool>> events;
  void add(const std::string& text, bool pressed) {
    std::lock_guard lk(mu);
    events.emplace_back(text, pressed);
    cv.notify_all();
  }
  // Returns false if fewer than n events arrived within five seconds, so a lost event fails the
  // test instead of hanging it.
  bool wait_for_count(std::size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(5), [&] { return events.size() >= n; });
  }
};

}  // namespace

TEST(WindowsGlobalShortcuts, APressAndItsReleaseReachTheHandlerOnce) {
  auto shortcuts = make_global_shortcuts();
  Recorder rec;
  shortcuts->set_handler([&](const std::string& t, bool p) { rec.add(t, p); });
  ASSERT_EQ(shortcuts->register_shortcut("Ctrl+Shift+F9"), std::nullopt);
  EXPECT_TRUE(shortcuts->is_registered("Ctrl+Shift+F9"));

  send_key(VK_CONTROL, true);
  send_key(VK_SHIFT, true);
  send_key(VK_F9, true);
  ASSERT_TRUE(rec.wait_for_count(1));
  send_key(VK_F9, true);  // the key's repeat is no second press
  send_key(VK_F9, false);
  send_key(VK_SHIFT, false);
  send_key(VK_CONTROL, false);
  ASSERT_TRUE(rec.wait_for_count(2));
  // The pause gives a stray extra event time to arrive before the list is compared; holding mu
  // keeps the handler from appending during the comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard lk(rec.mu);
  EXPECT_EQ(rec.events, (std::vector<std::pair<std::string, bool>>{{"Ctrl+Shift+F9", true}, {"Ctrl+Shift+F9", false}}));
}

TEST(WindowsGlobalShortcuts, AHotkeyHeldElsewhereOrUnreadableIsRefused) {
  auto first = make_global_shortcuts();
  auto second = make_global_shortcuts();  // stands for another program: hotkeys are system-wide
  ASSERT_EQ(first->register_shortcut("Alt+Shift+F10"), std::nullopt);
  auto refused = second->register_shortcut("Alt+Shift+F10");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("taken by another program"), std::string::npos) << *refused;
  EXPECT_FALSE(second->is_registered("Alt+Shift+F10"));

  // A non-empty result is an error text: registering a shortcut this instance already holds is
  // refused.
  EXPECT_TRUE(first->register_shortcut("Alt+Shift+F10"));  // twice in one program
  EXPECT_EQ(first->unregister_shortcut("Alt+Shift+F10"), std::nullopt);
  EXPECT_EQ(second->register_shortcut("Alt+Shift+F10"), std::nullopt);  // free again

  // Each of these texts is refused with an error rather than registered.
  for (const char* bad : {"Shift+!", "Ctrl+", "Ctrl+A+B", "F25", ""}) EXPECT_TRUE(first->register_shortcut(bad)) << bad;
  EXPECT_TRUE(first->unregister_shortcut("Ctrl+Q"));  // never registered
  first->stop();
  EXPECT_TRUE(first->register_shortcut("Ctrl+Q"));  // after stop nothing registers
}
