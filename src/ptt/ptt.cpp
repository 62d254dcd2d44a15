/*
 * Runs push-to-talk: a listener thread installs the input hooks through the hook runner, which
 * passes every HookEvent to handle_ptt_event. That function always tracks the held modifiers and,
 * while enabled, compares the event with a copy of the stored combination, emitting "ptt-press"
 * once per hold and "ptt-release" when it ends. start_ptt_listener parses and stores the
 * combination, enables it and starts the thread only on the first call; stop_ptt_listener disables
 * and clears it but leaves the hooks installed, and end_ptt_listener stops the hook and waits a
 * bounded time for the thread. The hook thread and the command callers share the globals below,
 * which are atomics or guarded by their own mutex.
 */
#include "ptt/ptt.h"

#include "platform/stdout_log.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

namespace qv::ptt {

using platform::log_line;

// Guarded by its mutex: start and stop write it, the hook thread copies it on each event.
ComboSlot PTT_COMBO;
std::atomic<bool> PTT_ENABLED{false};
// True from a press until its release; it makes each hold emit one press and one release.
std::atomic<bool> PTT_ACTIVE{false};
// Neither stop_ptt_listener nor end_ptt_listener clears it, so a later start only replaces the
// combination.
std::atomic<bool> PTT_LISTENER_STARTED{false};
std::atomic<bool> ALT_HELD{false}, CTRL_HELD{false}, SHIFT_HELD{false};
AppHandleSlot APP_HANDLE;

namespace {

// Every atomic here uses sequential consistency.
constexpr auto kOrder = std::memory_order_seq_cst;

// Replaceable through set_hook_runner; the runner is read only when the listener thread starts.
std::atomic<HookRunner> g_runner{&platform::run_input_hook};
std::atomic<HookStopper> g_stopper{&platform::stop_input_hook};

// How long the exit waits for the listener to see its stop.
constexpr auto kListenerEndWait = std::chrono::seconds(2);

// The listener thread, kept to be joined at exit. Never destroyed: a std::thread still joinable
// when destroyed ends the process.
struct Listener {
  std::mutex mutex;
  std::condition_variable ended_cv;
  std::thread thread;
  bool ended = false;
};
Listener& listener() {
  static Listener* l = new Listener;
  return *l;
}

const char* flag(bool v) { return v ? "true" : "false"; }

// The held flag of a modifier key, or null for any other key.
std::atomic<bool>* modifier_flag(std::uint32_t code) {
  switch (code) {
    case kVkLShift:
    case kVkRShift: return &SHIFT_HELD;
    case kVkLControl:
    case kVkRControl: return &CTRL_HELD;
    case kVkLAlt:
    case kVkRAlt: return &ALT_HELD;
    default: return nullptr;
  }
}

// Relies on the six modifier codes being contiguous, 160 to 165, the same set modifier_flag knows.
bool is_modifier(std::uint32_t code) { return code >= kVkLShift && code <= kVkRAlt; }

// Emits under APP_HANDLE's lock; with `report`, prints the success or the error line.
void emit(const char* event, bool report) {
  // The lock is held for the whole emit, so the handle cannot be swapped or cleared mid-call;
  // without a handle nothing is emitted or logged.
  std::lock_guard lk(APP_HANDLE.mutex);
  if (!APP_HANDLE.handle) return;
  try {
    APP_HANDLE.handle->emit(event, nullptr);
    if (report) log_line(std::string("[PTT] ") + event + " event emitted successfully");
  } catch (const std::exception& e) {
    if (report) log_line(std::string("[PTT] ERROR emitting ") + event + ": " + e.what());
  } catch (...) {
    if (report) log_line(std::string("[PTT] ERROR emitting ") + event + ": unknown error");
  }
}

void press_check(const KeyCombo& c) {
  if (c.requires_ctrl && !CTRL_HELD.load(kOrder)) return;
  if (c.requires_shift && !SHIFT_HELD.load(kOrder)) return;
  if (c.requires_alt && !ALT_HELD.load(kOrder)) return;
  // A key held down repeats its key-down events; only the first one while inactive gets past here.
  if (PTT_ACTIVE.load(kOrder)) return;  // auto-repeat of a held key
  PTT_ACTIVE.exchange(true, kOrder);
  log_line(std::string("[PTT] Combo PRESSED! (modifiers: ctrl=") + flag(CTRL_HELD.load(kOrder)) +
           ", shift=" + flag(SHIFT_HELD.load(kOrder)) + ", alt=" + flag(ALT_HELD.load(kOrder)) + ")");
  emit("ptt-press", true);
}

void release() {
  // The exchange returns the old value, so a release with no active press emits nothing, and two
  // releases emit once.
  if (!PTT_ACTIVE.exchange(false, kOrder)) return;
  log_line("[PTT] Combo RELEASED!");
  emit("ptt-release", true);
}

// For Ctrl+A, letting go of Ctrl while A is still down ends the hold here; A's later key-up then
// finds PTT_ACTIVE false and emits nothing.
void modifier_check(std::uint32_t code, const KeyCombo& c) {
  bool required = false;
  switch (code) {
    case kVkLShift:
    case kVkRShift: required = c.requires_shift; break;
    case kVkLControl:
    case kVkRControl: required = c.requires_ctrl; break;
    case kVkLAlt:
    case kVkRAlt: required = c.requires_alt; break;
    default: return;
  }
  if (!required || !PTT_ACTIVE.load(kOrder)) return;
  PTT_ACTIVE.exchange(false, kOrder);
  log_line("[PTT] Required modifier released, releasing PTT");
  emit("ptt-release", false);
}

void listener_thread_body() {
  log_line("[PTT] Listener thread started, installing the input hooks");
  // The runner blocks for as long as the hooks run and returns how they ended.
  platform::HookExit exit = g_runner.load(kOrder)(&handle_ptt_event);
  if (exit.refused)
    log_line(std::string("[PTT] Listener error: the ") + exit.hook + " hook could not be installed (error " +
             std::to_string(exit.error_code) + ")");
  else
    log_line("[PTT] Listener finished normally");
  Listener& l = listener();
  std::lock_guard lk(l.mutex);
  // Set under the mutex that end_ptt_listener waits with, so its predicate cannot miss the change.
  l.ended = true;
  l.ended_cv.notify_all();
}

}  // namespace

void set_hook_runner(HookRunner runner, HookStopper stopper) {
  g_runner.store(runner, kOrder);
  g_stopper.store(stopper, kOrder);
}

void end_ptt_listener() {
  Listener& l = listener();
  std::unique_lock lk(l.mutex);
  // The stopper runs even when no thread was started; waiting below releases the lock, so the
  // listener can mark its end.
  if (HookStopper stop = g_stopper.load(kOrder)) stop();
  if (!l.thread.joinable()) return;
  if (l.ended_cv.wait_for(lk, kListenerEndWait, [&] { return l.ended; })) {
    lk.unlock();
    l.thread.join();
  } else {
    l.thread.detach();  // a hook that does not end: the exit goes on without it
  }
}

void handle_ptt_event(const HookEvent& ev) {
  using Kind = HookEvent::Kind;
  // Modifiers are tracked always; one flag serves both keys of a kind.
  if (ev.kind == Kind::KeyDown || ev.kind == Kind::KeyUp) {
    // Tracked before the enabled check, so the flags are already right when push-to-talk is
    // enabled while a modifier is down.
    if (std::atomic<bool>* held = modifier_flag(ev.key.code)) held->exchange(ev.kind == Kind::KeyDown, kOrder);
  }
  if (!PTT_ENABLED.load(kOrder)) return;
  // Work on a copy: the lock is never held while emitting.
  std::optional<KeyCombo> copy;
  {
    std::lock_guard lk(PTT_COMBO.mutex);
    copy = PTT_COMBO.combo;
  }
  // After stop_ptt_listener the combination is empty and events do nothing more.
  if (!copy) return;
  const KeyCombo& c = *copy;
  const bool keyboard = c.key.kind == PttKey::Kind::Keyboard;
  switch (ev.kind) {
    case Kind::KeyDown:
      // A modifier code never counts as the main key, so it cannot press a combination.
      if (keyboard && !is_modifier(ev.key.code) && ev.key == c.key.key) press_check(c);
      return;
    case Kind::ButtonDown:
      if (!keyboard && ev.button == c.key.button) press_check(c);
      return;
    case Kind::KeyUp:
      if (keyboard && !is_modifier(ev.key.code) && ev.key == c.key.key) release();
      // For a non-modifier code this returns at once; for a required modifier it may end the hold.
      modifier_check(ev.key.code, c);
      return;
    case Kind::ButtonUp:
      if (!keyboard && ev.button == c.key.button) release();
      return;
    case Kind::Move:
    case Kind::Wheel: return;
  }
}

CommandResult start_ptt_listener(const std::string& key) {
  log_line("[PTT] start_ptt_listener called with key: " + key);
  std::optional<KeyCombo> combo = read_key_combo(key);
  if (!combo) {
    log_line("[PTT] ERROR: Failed to parse key combo: " + key);
    return {false, "Failed to parse key combo: " + key};
  }
  log_line("[PTT] Combo parsed: " + describe(*combo));
  {
    std::lock_guard lk(PTT_COMBO.mutex);
    PTT_COMBO.combo = *combo;
    log_line("[PTT] Combo saved to PTT_COMBO");
  }
  PTT_ENABLED.exchange(true, kOrder);
  PTT_ACTIVE.exchange(false, kOrder);  // an old held combination ends without "ptt-release"
  log_line("[PTT] PTT_ENABLED set to true");
  // The exchange lets only the first caller start the thread; later calls just replace the
  // combination.
  if (PTT_LISTENER_STARTED.exchange(true, kOrder)) {
    log_line("[PTT] Listener already running, just updated combo");
  } else {
    log_line("[PTT] Starting the listener thread");
    try {
      Listener& l = listener();
      std::lock_guard lk(l.mutex);
      // Assigned under the same lock that end_ptt_listener takes before touching the thread.
      l.thread = std::thread(listener_thread_body);  // lives until end_ptt_listener
    } catch (const std::system_error&) {
      platform::log_error_line("failed to spawn thread");
      platform::flush_log(std::chrono::milliseconds(500));
      // The queued log is given up to 500 ms to be written before the process ends.
      std::abort();
    }
  }
  return {true, "PTT listener started"};
}

// The hooks stay installed: events still update the modifier flags but return at the enabled
// check. An active hold ends without "ptt-release".
std::string stop_ptt_listener() {
  PTT_ENABLED.exchange(false, kOrder);
  PTT_ACTIVE.exchange(false, kOrder);
  {
    std::lock_guard lk(PTT_COMBO.mutex);
    PTT_COMBO.combo.reset();
  }
  return "PTT listener stopped";
}

}  // namespace qv::ptt
