/*
 * Tests the push-to-talk matcher by feeding synthetic hook events straight into
 * ptt::handle_ptt_event. Each test checks which event names reach a probe shell and which lines
 * reach captured standard output. The suite starts the process's listener thread once, with a hook
 * runner that installs nothing. Each test builds a fresh shell core, publishes its handle in
 * APP_HANDLE, and clears matching and the three modifier flags first; TearDown stops matching and
 * drops the handle. The probe backend records each emitted name and whether another thread could
 * lock PTT_COMBO's mutex during that emit.
 */
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "ptt_fixture.h"

using namespace qv;
using namespace qv::test::ev;
using platform::HookEvent;

namespace {

// The listener thread of these tests installs nothing and ends; the events are fed by hand.
platform::HookExit no_hook(platform::HookCallback) { return {true, "keyboard", 0}; }

// A shell whose loop is every thread, so an emit runs inside the hook callback as it would with a
// shell that emits synchronously; it records whether PTT_COMBO was free at that moment.
struct ProbeState {
  // Event names handed to emit, in call order.
  std::vector<std::string> events;
  // One entry per emit: true when a second thread managed to lock PTT_COMBO.mutex while the emit
  // was running.
  std::vector<bool> combo_free;
};
class ProbeBackend : public test::FakeBackend {
 public:
  ProbeBackend(test::FakeState& s, ProbeState& p) : FakeBackend(s), p_(p) {}
  // Answering true from any thread lets the core call emit at once instead of posting it, so the
  // emit runs inside the handle_ptt_event call that caused it.
  bool is_loop_thread() const override { return true; }
  void emit(const std::optional<std::string>&, const std::string& event, const shell::Json&) override {
    p_.events.push_back(event);
    // Asked from another thread: a lock held by this one would show as taken.
    p_.combo_free.push_back(std::async(std::launch::async, [] {
                              // try_lock never blocks, so the probe cannot deadlock even when the
                              // feeding thread holds the mutex. The .get() makes emit wait for
                              // this answer before returning.
                              if (!ptt::PTT_COMBO.mutex.try_lock()) return false;
                              ptt::PTT_COMBO.mutex.unlock();
                              return true;
                            }).get());
  }

 private:
  // Refers to the fixture's probe member, which is declared before core and so is destroyed after
  // it.
  ProbeState& p_;
};

class Matcher : public ::testing::Test {
 protected:
  // The listener thread starts with the first start of the process; let its lines pass first.
  static void SetUpTestSuite() {
    // Set before the first start, so the listener thread runs no_hook rather than a real hook.
    ptt::set_hook_runner(no_hook);
    // The flag stays true after the thread has ended, so later suites in the same process skip
    // this block.
    if (ptt::PTT_LISTENER_STARTED.load()) return;
    test::StdoutFile out;
    ptt::start_ptt_listener("A");
    // Waits for the listener thread's error line, so its output cannot land in a test's capture.
    out.wait_for("[PTT] Listener error");
    // The start above enabled matching for "A"; stopping clears it so the first test begins
    // disabled.
    ptt::stop_ptt_listener();
  }
  void SetUp() override {
    // A new core per test, over this test's own state and probe, so no emits carry over between
    // tests.
    shell::Builder b([this](shell::AppCore&) { return std::make_unique<ProbeBackend>(state, probe); });
    core = b.build(shell::ShellContext{});
    {
      // The matcher reaches the shell only through this handle, read under the same mutex.
      std::lock_guard lk(ptt::APP_HANDLE.mutex);
      ptt::APP_HANDLE.handle = core->handle();
    }
    // Stop clears PTT_ENABLED, PTT_ACTIVE and the stored combination (see StopWhileHeld…). Every
    // test therefore begins with matching off.
    ptt::stop_ptt_listener();
    // The modifier flags are tracked even while matching is off and outlive a test, so they are
    // reset here.
    for (auto* f : {&ptt::CTRL_HELD, &ptt::SHIFT_HELD, &ptt::ALT_HELD}) f->store(false);
  }
  void TearDown() override {
    ptt::stop_ptt_listener();
    // Dropping the handle after the stop means nothing can emit into this test's probe once the
    // core goes.
    std::lock_guard lk(ptt::APP_HANDLE.mutex);
    ptt::APP_HANDLE.handle.reset();
  }
  // A repeated start replaces the combination and clears PTT_ACTIVE; the key in the message names
  // the case that failed.
  void start(const std::string& key) { ASSERT_TRUE(ptt::start_ptt_listener(key).ok) << key; }
  void feed(const std::vector<HookEvent>& events) {
    // Called synchronously on the test thread, just as the hook would call it for each input
    // event.
    for (const auto& e : events) ptt::handle_ptt_event(e);
  }
  std::vector<std::string> emitted() const { return probe.events; }

  test::FakeState state;
  ProbeState probe;
  std::shared_ptr<shell::AppCore> core;
};

using Events = std::vector<std::string>;
const Events kPressRelease = {"ptt-press", "ptt-release"};

}  // namespace

TEST_F(Matcher, SequencesAgainstOneCombination) {
  struct Case {
    const char* name;
    std::string combo;
    std::vector<HookEvent> events;
    Events want;
  };
  const std::vector<Case> cases = {
      {"ctrl+a, control released first", "Ctrl+A", {down(LCtrl), down('A'), up(LCtrl), up('A')}, kPressRelease},
      {"ctrl+a, a released first", "Ctrl+A", {down(LCtrl), down('A'), up('A'), up(LCtrl)}, kPressRelease},
      {"right control serves too", "Ctrl+A", {down(RCtrl), down('A'), up('A'), up(RCtrl)}, kPressRelease},
      {"main key before the modifier", "Ctrl+A", {down('A'), down(LCtrl), up(LCtrl), up('A')}, {}},
      {"modifier missing", "Ctrl+Shift+A", {down(LCtrl), down('A'), up('A'), up(LCtrl)}, {}},
      {"both controls, one released", "Ctrl+A", {down(LCtrl), down(RCtrl), down('A'), up(RCtrl), up('A'), down('A')},
       kPressRelease},
      {"auto-repeat sends one press", "`", {down(192), down(192), down(192), up(192)}, kPressRelease},
      {"extra modifiers do not prevent it", "`", {down(LCtrl), down(192), up(192), up(LCtrl)}, kPressRelease},
      {"unrequired modifier release keeps it", "A", {down(LShift), down('A'), up(LShift), up('A')}, kPressRelease},
      {"altgr is an alt", "Alt+F4", {down(RAlt), down(115), up(RAlt), up(115)}, kPressRelease},
      {"shift kinds", "Shift+F5", {down(RShift), down(116), up(LShift), up(116)}, kPressRelease},
      {"a modifier as the main key never matches", "ShiftRight", {down(RShift), up(RShift)}, {}},
      {"altgr as the main key never matches", "AltGr", {down(RAlt), up(RAlt)}, {}},
      {"other keys, moves and wheel", "A", {down('B'), up('B'), move(), wheel(), bdown(kLeft), bup(kLeft)}, {}},
      {"release without press", "A", {up('A'), up(LCtrl)}, {}},
      {"mouse4 by the first extended button", "Mouse4", {bdown(kX1), move(), bdown(kX1), bup(kX1)}, kPressRelease},
      {"mouse4 ignores the second", "Mouse4", {bdown(kX2), bup(kX2), bdown(kMiddle), bup(kMiddle)}, {}},
      {"mouse3 is the middle button", "Mouse3", {bdown(kMiddle), wheel(), bup(kMiddle)}, kPressRelease},
      {"a key with the button's code is no button", "Mouse4", {down(1), up(1)}, {}},
      {"a button combination ignores keys", "Mouse5", {bdown(kX2), down(LCtrl), up(LCtrl), bup(kX2)}, kPressRelease},
      {"keypad digits are not the main-row digit", "1", {down(97), up(97), down('1'), up('1')}, kPressRelease},
  };
  // Each case is one start and one event sequence. For example, "auto-repeat sends one press": the
  // first down(192) presses; the next two find PTT_ACTIVE already set and emit nothing; up(192)
  // releases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    probe.events.clear();
    // Cleared per case so that a modifier still flagged by the previous case cannot satisfy this
    // one.
    for (auto* f : {&ptt::CTRL_HELD, &ptt::SHIFT_HELD, &ptt::ALT_HELD}) f->store(false);
    start(c.combo);
    feed(c.events);
    EXPECT_EQ(emitted(), c.want);
    // Every case must end released, including those that never pressed.
    EXPECT_FALSE(ptt::PTT_ACTIVE.load());
  }
}

// Trace: Ctrl, Shift and A down give a press, and the second A is auto-repeat. Ctrl up then
// releases with its own line and no "emitted successfully" line, though ptt-release is still
// emitted. A up and down without Ctrl do nothing. Ctrl and A again press, still reporting
// shift=true because Shift was never released. A up gives the ordinary release.
TEST_F(Matcher, LinesOfPressReleaseAndRequiredModifier) {
  start("Ctrl+A");
  test::StdoutFile out;
  feed({down(LCtrl), down(LShift), down('A'), down('A'), up(LCtrl)});
  feed({up('A'), down('A')});  // Control is up: no new press
  feed({down(LCtrl), down('A'), up('A')});
  EXPECT_EQ(out.text(),
            "[PTT] Combo PRESSED! (modifiers: ctrl=true, shift=true, alt=false)\n"
            "[PTT] ptt-press event emitted successfully\n"
            "[PTT] Required modifier released, releasing PTT\n"
            "[PTT] Combo PRESSED! (modifiers: ctrl=true, shift=true, alt=false)\n"
            "[PTT] ptt-press event emitted successfully\n"
            "[PTT] Combo RELEASED!\n"
            "[PTT] ptt-release event emitted successfully\n");
  EXPECT_EQ(emitted(), (Events{"ptt-press", "ptt-release", "ptt-press", "ptt-release"}));
}

TEST_F(Matcher, HookCallsDoNotWaitForStandardOutputAndItsLinesComeInOrder) {
  start("F5");
  // 50 taps give 100 emits and 200 output lines.
  constexpr int kTaps = 50;
  std::atomic<int> taps{0};
  std::future<void> fed;
  bool returned = false;
  int taps_before_reading = 0;
  std::string text;
  {
    // While this object lives, nothing reads standard output, so a matcher that waited on writing
    // would stall the feeding thread.
    test::StalledStdout out;  // the test's own report waits until it is gone
    ASSERT_TRUE(out.ok());
    // On a thread of its own: a call that waits for the pipe must not hang the test.
    fed = std::async(std::launch::async, [&] {
      for (int i = 0; i < kTaps; ++i) {
        feed({down(116), up(116)});
        taps.fetch_add(1);
      }
    });
    // Checked before any output is read: the feeding must finish on its own within 10 s.
    returned = fed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Taken before draining, so it proves all taps ran while the output was still unread.
    taps_before_reading = taps.load();
    // Reads the stalled output, waiting up to 10000 ms for the taps to complete.
    text = out.drain([&] { return taps.load() == kTaps; }, 10000);
  }
  // Joins the feeding thread before the checks; it captured locals by reference.
  fed.wait();
  EXPECT_TRUE(returned) << "the hook calls waited for standard output";
  EXPECT_EQ(taps_before_reading, kTaps);
  EXPECT_EQ(emitted().size(), std::size_t(2 * kTaps));
  std::string want;
  for (int i = 0; i < kTaps; ++i)
    want += "[PTT] Combo PRESSED! (modifiers: ctrl=false, shift=false, alt=false)\n"
            "[PTT] ptt-press event emitted successfully\n"
            "[PTT] Combo RELEASED!\n"
            "[PTT] ptt-release event emitted successfully\n";
  // The lines must come in exactly the order the taps produced them, with no interleaving across
  // taps.
  EXPECT_EQ(text, want);
}

TEST_F(Matcher, EmitsWorkOnTheCopyWithoutHoldingTheCombination) {
  start("Ctrl+A");
  // Four emits: press on A, release on A up, press on the repeated A, and release when the
  // required Ctrl goes up.
  feed({down(LCtrl), down('A'), up('A'), down('A'), up(LCtrl)});
  ASSERT_EQ(probe.combo_free.size(), 4u);
  // Every emit must run after PTT_COMBO's lock is given up.
  for (bool free : probe.combo_free) EXPECT_TRUE(free);
}

TEST_F(Matcher, ModifiersAreTrackedWhileDisabled) {
  // Matching is off here: LCtrl sets CTRL_HELD, and LAlt then RAlt down followed by RAlt up leaves
  // the shared Alt flag false.
  feed({down(LCtrl), down(LAlt), down(RAlt), up(RAlt)});
  EXPECT_TRUE(ptt::CTRL_HELD.load());
  EXPECT_FALSE(ptt::ALT_HELD.load());  // one flag for both Alt keys
  feed({down('A'), up('A')});
  EXPECT_TRUE(emitted().empty());
  // The start does not clear the flags, so the Ctrl flag set while disabled still counts.
  start("Ctrl+A");
  feed({down('A'), up('A')});  // Control went down before the start
  EXPECT_EQ(emitted(), kPressRelease);
}

TEST_F(Matcher, SecondStartWhileHeldSwitchesWithoutARelease) {
  start("A");
  feed({down('A')});
  ASSERT_EQ(emitted(), Events{"ptt-press"});
  test::StdoutFile out;
  // Replaces the combination while A is held: PTT_ACTIVE drops without a ptt-release.
  start("B");
  EXPECT_FALSE(ptt::PTT_ACTIVE.load());
  EXPECT_NE(out.text().find("[PTT] Listener already running, just updated combo\n"), std::string::npos);
  // Under combination B, releasing A emits nothing and A's next tap is ignored.
  feed({up('A'), down('A'), up('A')});
  EXPECT_EQ(emitted(), Events{"ptt-press"});
  feed({down('B'), up('B')});
  EXPECT_EQ(emitted(), (Events{"ptt-press", "ptt-press", "ptt-release"}));
}

TEST_F(Matcher, StopWhileHeldEndsWithoutAReleaseAndMatchesNothing) {
  start("Mouse4");
  feed({bdown(kX1)});
  // Stopping while the button is held clears both flags without emitting a release.
  EXPECT_EQ(ptt::stop_ptt_listener(), "PTT listener stopped");
  EXPECT_FALSE(ptt::PTT_ACTIVE.load());
  EXPECT_FALSE(ptt::PTT_ENABLED.load());
  feed({bup(kX1), bdown(kX1), bup(kX1)});
  EXPECT_EQ(emitted(), Events{"ptt-press"});
  // Taken as the matcher takes it, before the stored combination is read.
  std::lock_guard lk(ptt::PTT_COMBO.mutex);
  EXPECT_FALSE(ptt::PTT_COMBO.combo.has_value());
}

TEST_F(Matcher, RefusedStartChangesNothing) {
  start("Ctrl+A");
  feed({down(LCtrl), down('A')});
  test::StdoutFile out;
  // "Ctrl+ " has no main key after the plus, so parsing fails before any state changes.
  auto r = ptt::start_ptt_listener("Ctrl+ ");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "Failed to parse key combo: Ctrl+ ");
  EXPECT_EQ(out.text(),
            "[PTT] start_ptt_listener called with key: Ctrl+ \n"
            "[PTT] ERROR: Failed to parse key combo: Ctrl+ \n");
  // The press from before the refused start is still active.
  EXPECT_TRUE(ptt::PTT_ACTIVE.load());
  feed({up(LCtrl)});  // still the old combination
  // Ctrl up still releases under the old Ctrl+A, giving exactly one press and one release overall.
  EXPECT_EQ(emitted(), kPressRelease);
}

TEST_F(Matcher, WithoutAnApplicationHandleFlagsChangeAndNothingIsEmitted) {
  {
    std::lock_guard lk(ptt::APP_HANDLE.mutex);
    // With no handle, matching still flips PTT_ACTIVE and prints its Combo lines, but emits
    // nothing and prints no "emitted successfully" lines.
    ptt::APP_HANDLE.handle.reset();
  }
  start("F5");
  test::StdoutFile out;
  feed({down(116)});
  EXPECT_TRUE(ptt::PTT_ACTIVE.load());
  feed({up(116)});
  EXPECT_FALSE(ptt::PTT_ACTIVE.load());
  EXPECT_TRUE(emitted().empty());
  EXPECT_EQ(out.text(), "[PTT] Combo PRESSED! (modifiers: ctrl=false, shift=false, alt=false)\n[PTT] Combo RELEASED!\n");
}

TEST_F(Matcher, StartLinesAndResult) {
  test::StdoutFile out;
  // Lower case and spaces around the plus still parse to Ctrl plus the A key.
  auto r = ptt::start_ptt_listener("ctrl + a");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "PTT listener started");
  const std::string text = out.text();
  // rfind at position 0 only checks that the output starts with these four lines; other lines may
  // follow them.
  EXPECT_EQ(text.rfind(
                "[PTT] start_ptt_listener called with key: ctrl + a\n"
                "[PTT] Combo parsed: KeyCombo { key: Keyboard(A), requires_ctrl: true, requires_shift: false, "
                "requires_alt: false }\n"
                "[PTT] Combo saved to PTT_COMBO\n"
                "[PTT] PTT_ENABLED set to true\n",
                0),
            0u)
      << text;
}
