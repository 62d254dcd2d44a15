#pragma once

// Push-to-talk through the system-wide input hook: the two listener commands, the process-wide
// state they share with the hook callback, and the callback itself.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "platform/input_hook.h"
#include "ptt/key_combo.h"
#include "shell/app.h"

namespace qv::ptt {

// The combination being matched; empty while push-to-talk is stopped.
struct ComboSlot {
  std::mutex mutex;
  std::optional<KeyCombo> combo;
};
extern ComboSlot PTT_COMBO;

// Matching is on (between a successful start and the next stop).
extern std::atomic<bool> PTT_ENABLED;
// The combination counts as held: from the press due a "ptt-press" to the release due a "ptt-release".
extern std::atomic<bool> PTT_ACTIVE;
// The listener thread was started once in this process; never reset.
extern std::atomic<bool> PTT_LISTENER_STARTED;
// A modifier of that kind is down; tracked whether or not matching is on.
extern std::atomic<bool> ALT_HELD, CTRL_HELD, SHIFT_HELD;

// The application handle, stored once by the setup hook; the listener emits through it.
struct AppHandleSlot {
  std::mutex mutex;
  std::optional<shell::AppHandle> handle;
};
extern AppHandleSlot APP_HANDLE;

// The hook callback: runs on the listener thread for every input event of the system.
void handle_ptt_event(const HookEvent& event);

struct CommandResult {
  bool ok = false;
  std::string text;  // the result, or the error
};

// "PTT listener started", or the error "Failed to parse key combo: {key}" with nothing changed.
CommandResult start_ptt_listener(const std::string& key);
// Always "PTT listener stopped"; the listener thread and its hook stay.
std::string stop_ptt_listener();

// Stops the listener thread and waits for it (bounded): before the process's static objects go,
// since the thread reads APP_HANDLE. Nothing is started again afterwards.
void end_ptt_listener();

// What the listener thread runs and what ends it; the system-wide hook unless a test brings its own.
using HookRunner = platform::HookExit (*)(platform::HookCallback);
using HookStopper = void (*)();
void set_hook_runner(HookRunner runner, HookStopper stopper = &platform::stop_input_hook);

}  // namespace qv::ptt
