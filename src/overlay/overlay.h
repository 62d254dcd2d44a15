#pragma once

// The mute overlay: a small click-through window that shows the microphone's new state after
// each toggle and hides itself 1.5 s after the last one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "shell/app.h"

namespace qv::overlay {

inline constexpr const char* kOverlayLabel = "mute-overlay";
inline constexpr const char* kOverlayPage = "overlay.html";
inline constexpr const char* kOverlayNotFound = "Overlay window not found";
inline constexpr std::chrono::milliseconds kHideDelay{1500};
inline constexpr std::chrono::milliseconds kFadeOut{120};  // the page fades out in 100 ms

// Moves on with every call that finds the window; a delayed hide acts only while it still
// holds the value its own call left.
extern std::atomic<std::uint64_t> OVERLAY_GENERATION;

// How a delayed hide waits and where it runs; tests bring a clock they move by hand.
class HideScheduler {
 public:
  virtual ~HideScheduler() = default;
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
  // Runs body on a detached thread of its own; false when no thread could be started.
  virtual bool start_detached(std::function<void()> body) = 0;
};
std::shared_ptr<HideScheduler> system_scheduler();

shell::WindowSpec overlay_window_spec();

// Builds the hidden overlay window, then makes it click-through. Once, from the setup hook.
shell::Status create_overlay(const shell::AppHandle& app);

// The body of "show_mute_overlay": shows the badge in its new state and starts its delayed hide.
shell::Status show_mute_overlay(const shell::AppHandle& app, bool muted,
                                const std::shared_ptr<HideScheduler>& scheduler = system_scheduler());

// The delayed hide of the call that left `generation`; every failure in it is ignored.
void overlay_hide_thread_body(const shell::AppHandle& app, std::uint64_t generation, HideScheduler& scheduler);

}  // namespace qv::overlay
