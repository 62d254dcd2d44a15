#include <gtest/gtest.h>

#include <atomic>

#include "ptt_fixture.h"

using namespace qv;

namespace {

std::atomic<int> g_runs{0};
platform::HookExit refused_mouse_hook(platform::HookCallback cb) {
  g_runs.fetch_add(1);
  // The callback it is given is the matcher itself.
  if (cb != &ptt::handle_ptt_event) return {false, "", 0};
  return {true, "mouse", 1428};
}

}  // namespace

// Its own program: the listener thread starts once per process.
TEST(ListenerThread, StartsOnceAndReportsARefusedHook) {
  ptt::set_hook_runner(refused_mouse_hook);
  EXPECT_EQ(ptt::stop_ptt_listener(), "PTT listener stopped");  // before any start: no thread
  EXPECT_FALSE(ptt::PTT_LISTENER_STARTED.load());
  EXPECT_EQ(g_runs.load(), 0);

  test::StdoutFile out;
  ASSERT_TRUE(ptt::start_ptt_listener("F5").ok);
  ASSERT_TRUE(out.wait_for("[PTT] Listener error: the mouse hook could not be installed (error 1428)\n"));
  EXPECT_EQ(g_runs.load(), 1);
  const std::string first = out.text();
  EXPECT_NE(first.find("[PTT] Starting the listener thread\n"), std::string::npos);
  EXPECT_NE(first.find("[PTT] Listener thread started"), std::string::npos);

  // The thread has ended, yet a later start still succeeds and starts none.
  auto again = ptt::start_ptt_listener("F6");
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.text, "PTT listener started");
  EXPECT_NE(out.text().find("[PTT] Listener already running, just updated combo\n"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(g_runs.load(), 1);
  EXPECT_TRUE(ptt::PTT_LISTENER_STARTED.load());
}
