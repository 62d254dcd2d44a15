/*
 * Tests the mute overlay: creating its hidden, click-through badge window, and showing the badge
 * with a delayed hide in two steps. ManualClock serves as the hide scheduler, so time moves only
 * when a test calls at(). Each show starts a detached hide thread that sleeps on this clock, and
 * at() moves the time and runs the fake shell's loop until every such thread is asleep or done.
 * The window's operations are read and cleared through take_ops. OVERLAY_GENERATION and the
 * clock's counters show how many calls and hides took place.
 */
#include "overlay/overlay.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "shell/fake_backend.h"

using namespace qv;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

// Time that moves only when the test says so. Each delayed hide runs on a real detached thread
// and sleeps on this clock; the test moves the time on and waits until every hide has either
// ended or sleeps towards a later moment.
class ManualClock : public overlay::HideScheduler, public std::enable_shared_from_this<ManualClock> {
 public:
  // The wake-up moment goes into sleepers_ before the wait, so settled() can tell a hide sleeping
  // towards a later time from one that is due but not yet awake. The multiset lets several hides
  // share a moment, and erasing by iterator removes only this one.
  void sleep_for(milliseconds d) override {
    std::unique_lock lk(mu_);
    const milliseconds until = now_ + d;
    auto it = sleepers_.insert(until);
    cv_.wait(lk, [&] { return now_ >= until; });
    sleepers_.erase(it);
  }
  // Returns false without a thread when refuse_threads is set, so a test can see the overlay's
  // fallback. running_ and started_ rise under the lock before the thread exists, so settled()
  // cannot miss a hide that has not reached sleep_for yet.
  bool start_detached(std::function<void()> body) override {
    std::lock_guard lk(mu_);
    if (refuse_threads) return false;
    ++running_;
    ++started_;
    // Capturing shared_from_this keeps the clock alive for the detached thread even after a test
    // replaces the fixture's pointer. This is why the clock has to be owned by a shared_ptr.
    std::thread([self = shared_from_this(), body = std::move(body)]() mutable {
      {
        // The body is moved into an inner scope so that it and its captures are destroyed before
        // running_ drops. Then running() == 0 means nothing of any hide is left.
        auto run = std::move(body);
        run();
      }
      std::lock_guard lk(self->mu_);
      --self->running_;
    }).detach();
    return true;
  }

  // Moves the time to `t` and runs the loop's work until the hides have settled.
  bool advance_to(milliseconds t, test::FakeState& loop) {
    // A hide started at the present moment must be asleep before the time moves.
    if (!test::drain_until(loop, [this] { return settled(); })) return false;
    {
      std::lock_guard lk(mu_);
      now_ = t;
    }
    cv_.notify_all();
    // Woken hides may post work to the loop and then either sleep again or end, and draining until
    // settled covers both. Example: at 3500 ms a hide posts hideOverlay and sleeps towards 3620
    // ms.
    return test::drain_until(loop, [this] { return settled(); });
  }
  int started() {
    std::lock_guard lk(mu_);
    return started_;
  }
  int running() {
    std::lock_guard lk(mu_);
    return running_;
  }
  milliseconds now() {
    std::lock_guard lk(mu_);
    return now_;
  }
  bool refuse_threads = false;

 private:
  // A hide that has woken but is still working counts in running_ and not in sleepers_, so the
  // sizes differ until it sleeps again or ends. A sleeper whose moment has passed has not woken
  // yet.
  bool settled() {
    std::lock_guard lk(mu_);
    for (auto t : sleepers_)
      if (t <= now_) return false;
    return int(sleepers_.size()) == running_;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  milliseconds now_{0};
  std::multiset<milliseconds> sleepers_;
  int running_ = 0;
  int started_ = 0;
};

class Overlay : public ::testing::Test {
 protected:
  void SetUp() override {
    core = test::fake_builder(state).build(shell::ShellContext{});
    app = core->handle();
  }
  void TearDown() override {
    // Let every hide of this test end before the fake shell goes (each sleeps at most twice).
    for (int i = 0; i < 3 && clock->running() > 0; ++i) EXPECT_TRUE(clock->advance_to(clock->now() + 10s, state));
    EXPECT_EQ(clock->running(), 0);
  }

  // Every show uses this test's clock as its hide scheduler.
  shell::Status show(bool muted) { return overlay::show_mute_overlay(app, muted, clock); }
  void at(milliseconds t) { ASSERT_TRUE(clock->advance_to(t, state)) << "the hides did not settle at " << t.count(); }

  // The overlay's operations since the last call, then forgets them.
  std::vector<std::string> take_ops() {
    std::vector<std::string> out;
    for (auto& op : state.ops)
      if (op.rfind("mute-overlay:", 0) == 0) out.push_back(op.substr(13));
    state.ops.clear();
    return out;
  }

  test::FakeState state;
  std::shared_ptr<shell::AppCore> core;
  shell::AppHandle app;
  // Made with make_shared because start_detached calls shared_from_this, which needs an owning
  // shared_ptr.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

using Ops = std::vector<std::string>;

}  // namespace

TEST_F(Overlay, CreatesTheHiddenUnfocusedClickThroughBadgeWindow) {
  ASSERT_TRUE(overlay::create_overlay(app).is_ok());
  ASSERT_EQ(state.created.size(), 1u);
  const shell::WindowSpec& w = state.created[0];
  EXPECT_EQ(w.label, "mute-overlay");
  EXPECT_EQ(w.url, "overlay.html");
  EXPECT_EQ(w.title, "");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(56.0, 56.0));
  EXPECT_EQ(std::make_pair(w.x, w.y), std::make_pair(std::optional<double>(20), std::optional<double>(20)));
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.min_width || w.min_height);
  EXPECT_FALSE(w.resizable);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.focused);
  EXPECT_TRUE(w.transparent);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.always_on_top);
  EXPECT_TRUE(w.skip_taskbar);
  EXPECT_FALSE(w.shadow);
  EXPECT_EQ(take_ops(), Ops{"ignore-cursor"});
}

TEST_F(Overlay, CreationFailuresAreReturnedAndAWindowThatWasBuiltStays) {
  state.failures["create:mute-overlay"] = "no compositor";
  shell::Status st = overlay::create_overlay(app);
  ASSERT_FALSE(st.is_ok());
  EXPECT_EQ(st.error(), "no compositor");
  EXPECT_EQ(state.windows.count("mute-overlay"), 0u);
  EXPECT_EQ(take_ops(), Ops{});
  EXPECT_EQ(show(true).error(), "Overlay window not found");

  state.failures = {{"mute-overlay:ignore-cursor", "no input shape"}};
  st = overlay::create_overlay(app);
  ASSERT_FALSE(st.is_ok());
  EXPECT_EQ(st.error(), "no input shape");
  // Shown and hidden as usual, only not click-through.
  EXPECT_TRUE(show(true).is_ok());
  EXPECT_EQ(take_ops(), (Ops{"show", "eval:window.showOverlay(true)"}));
}

TEST_F(Overlay, TheBadgeStaysUntil1500MsAfterTheLastCallAndTheWindowHides120MsLater) {
  ASSERT_TRUE(overlay::create_overlay(app).is_ok());
  take_ops();
  const auto before = overlay::OVERLAY_GENERATION.load();

  // Trace: this call's hide sleeps until 1500 ms, the call at 1000 ms until 2500 ms, and the call
  // at 2000 ms until 3500 ms. The first two wake to a later generation and end. The third runs
  // hideOverlay at 3500 ms and hides the window 120 ms later, at 3620 ms.
  ASSERT_TRUE(show(true).is_ok());
  EXPECT_EQ(take_ops(), (Ops{"show", "eval:window.showOverlay(true)"}));
  at(1000ms);
  EXPECT_EQ(take_ops(), Ops{});
  ASSERT_TRUE(show(false).is_ok());
  EXPECT_EQ(take_ops(), (Ops{"show", "eval:window.showOverlay(false)"}));
  at(1500ms);  // the first call's hide wakes and finds a later call
  EXPECT_EQ(take_ops(), Ops{});
  at(2000ms);
  ASSERT_TRUE(show(true).is_ok());
  EXPECT_EQ(take_ops(), (Ops{"show", "eval:window.showOverlay(true)"}));
  at(2500ms);
  at(3499ms);
  EXPECT_EQ(take_ops(), Ops{});
  at(3500ms);
  EXPECT_EQ(take_ops(), Ops{"eval:window.hideOverlay()"});
  at(3619ms);
  EXPECT_EQ(take_ops(), Ops{});
  at(3620ms);
  EXPECT_EQ(take_ops(), Ops{"hide"});
  EXPECT_EQ(overlay::OVERLAY_GENERATION.load(), before + 3);
  EXPECT_EQ(clock->started(), 3);
  EXPECT_EQ(clock->running(), 0);
}

TEST_F(Overlay, WithoutTheWindowTheCallFailsAndLeavesTheCounter) {
  const auto before = overlay::OVERLAY_GENERATION.load();
  shell::Status st = show(true);
  ASSERT_FALSE(st.is_ok());
  EXPECT_EQ(st.error(), "Overlay window not found");
  EXPECT_EQ(overlay::OVERLAY_GENERATION.load(), before);
  EXPECT_EQ(clock->started(), 0);
  EXPECT_EQ(take_ops(), Ops{});
}

TEST_F(Overlay, AFailingShowOrScriptStartsNoHideAndCancelsTheEarlierOne) {
  for (const std::string failing : {"mute-overlay:show", "mute-overlay:eval"}) {
    SCOPED_TRACE(failing);
    // A fresh clock starts each failing op at time zero.
    clock = std::make_shared<ManualClock>();
    // Puts the window in place directly, without create_overlay, so no creation ops are recorded.
    state.windows = {"mute-overlay"};
    ASSERT_TRUE(show(true).is_ok());
    at(500ms);
    // The failing call still raises the generation, so the hide from the call at 0 ms wakes at
    // 1500 ms to a later call and leaves the badge up. The failed call starts no hide of its own.
    state.failures[failing] = "the page is gone";
    const auto before = overlay::OVERLAY_GENERATION.load();
    shell::Status st = show(false);
    ASSERT_FALSE(st.is_ok());
    EXPECT_EQ(st.error(), "the page is gone");
    EXPECT_EQ(overlay::OVERLAY_GENERATION.load(), before + 1);
    at(5000ms);
    EXPECT_EQ(clock->started(), 1);
    // The badge stays until a later call's hide takes it down.
    take_ops();
    state.failures.clear();
    ASSERT_TRUE(show(true).is_ok());
    at(6500ms);
    at(6620ms);
    EXPECT_EQ(take_ops(), (Ops{"show", "eval:window.showOverlay(true)", "eval:window.hideOverlay()", "hide"}));
    EXPECT_EQ(clock->running(), 0);
  }
}

TEST_F(Overlay, WhenNoHideThreadCanStartTheBadgeIsTakenDownAtOnce) {
  ASSERT_TRUE(overlay::create_overlay(app).is_ok());
  take_ops();
  clock->refuse_threads = true;
  shell::Status st = show(true);
  ASSERT_FALSE(st.is_ok());
  EXPECT_EQ(st.error(), "Failed to start the overlay's hide thread");
  // Both hide steps follow the show at once, with no time moved.
  EXPECT_EQ(take_ops(), (Ops{"show", "eval:window.showOverlay(true)", "eval:window.hideOverlay()", "hide"}));
}

TEST_F(Overlay, ACallDuringTheFadeOutPauseIsHiddenByTheEarlierHideAndAgainByItsOwn) {
  ASSERT_TRUE(overlay::create_overlay(app).is_ok());
  take_ops();
  ASSERT_TRUE(show(true).is_ok());
  at(1500ms);
  at(1550ms);
  // This call comes during the first hide's 120 ms pause. That hide still hides the window at 1620
  // ms, after this call's show, while this call's own hide sleeps towards 3050 ms.
  ASSERT_TRUE(show(false).is_ok());
  at(1620ms);
  EXPECT_EQ(take_ops(), (Ops{"show", "eval:window.showOverlay(true)", "eval:window.hideOverlay()", "show",
                             "eval:window.showOverlay(false)", "hide"}));
  at(3050ms);
  at(3170ms);
  EXPECT_EQ(take_ops(), (Ops{"eval:window.hideOverlay()", "hide"}));
}

TEST_F(Overlay, AHideWhoseWindowHasGoneDoesNothing) {
  ASSERT_TRUE(overlay::create_overlay(app).is_ok());
  ASSERT_TRUE(show(true).is_ok());
  take_ops();
  // With the window gone, the hide's steps at 1500 ms and 1620 ms record nothing, yet the thread
  // still ends.
  state.windows.erase("mute-overlay");
  at(1500ms);
  at(1620ms);
  EXPECT_EQ(take_ops(), Ops{});
  EXPECT_EQ(clock->running(), 0);
}
