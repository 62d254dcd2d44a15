/*
 * Shows the mute badge and hides it after a delay. create_overlay builds the hidden click-through
 * window once. Each show_mute_overlay call advances OVERLAY_GENERATION, shows the window in the
 * new state and starts a detached hide task through a HideScheduler. That task sleeps kHideDelay
 * and, only if no later call has moved the generation, tells the page to fade out, waits kFadeOut
 * and hides the window.
 */
#include "overlay/overlay.h"

#include <system_error>
#include <thread>

namespace qv::overlay {

std::atomic<std::uint64_t> OVERLAY_GENERATION{0};

namespace {

class SystemScheduler : public HideScheduler {
 public:
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
  // std::thread throws std::system_error when no thread can be started; that becomes false.
  bool start_detached(std::function<void()> body) override {
    try {
      std::thread(std::move(body)).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }
};

void hide_now(const shell::Window& window) {
  (void)window.eval("window.hideOverlay()");
  (void)window.hide();
}

}  // namespace

std::shared_ptr<HideScheduler> system_scheduler() {
  // One scheduler for the whole process, built on first use; the static's initialization is
  // thread-safe.
  static const auto scheduler = std::make_shared<SystemScheduler>();
  return scheduler;
}

shell::WindowSpec overlay_window_spec() {
  shell::WindowSpec spec;
  spec.label = kOverlayLabel;
  spec.url = kOverlayPage;
  spec.title = "";
  spec.width = 56;
  spec.height = 56;
  spec.x = 20;
  spec.y = 20;
  spec.center = false;
  spec.resizable = false;
  spec.visible = false;
  spec.focused = false;
  spec.transparent = true;
  spec.decorations = false;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  spec.shadow = false;
  return spec;
}

shell::Status create_overlay(const shell::AppHandle& app) {
  if (shell::Status st = app.create_window(overlay_window_spec()); !st) return st;
  auto window = app.get_window(kOverlayLabel);
  if (!window) return shell::Status::fail(kOverlayNotFound);
  // On failure the window stays, hidden and catching clicks on its square while shown.
  return window->set_ignore_cursor_events(true);
}

shell::Status show_mute_overlay(const shell::AppHandle& app, bool muted,
                                const std::shared_ptr<HideScheduler>& scheduler) {
  auto window = app.get_window(kOverlayLabel);
  if (!window) return shell::Status::fail(kOverlayNotFound);
  // The value after the increment: from 4 this call owns 5; a later call makes it 6, and the task
  // holding 5 then gives up.
  const std::uint64_t generation = OVERLAY_GENERATION.fetch_add(1, std::memory_order_seq_cst) + 1;
  // The generation has already moved, so an earlier pending hide stands down even when this show
  // fails.
  if (shell::Status st = window->show(); !st) return st;
  if (shell::Status st = window->eval(muted ? "window.showOverlay(true)" : "window.showOverlay(false)"); !st)
    return st;
  bool started = scheduler->start_detached(
      [app, generation, scheduler] { overlay_hide_thread_body(app, generation, *scheduler); });
  if (!started) {
    // Nothing would ever hide the badge: take it down now rather than leave it on screen.
    hide_now(*window);
    return shell::Status::fail("Failed to start the overlay's hide thread");
  }
  return shell::Status::ok();
}

void overlay_hide_thread_body(const shell::AppHandle& app, std::uint64_t generation, HideScheduler& scheduler) {
  scheduler.sleep_for(kHideDelay);
  if (OVERLAY_GENERATION.load(std::memory_order_seq_cst) != generation) return;  // a later call owns the badge
  auto window = app.get_window(kOverlayLabel);
  // The window may be gone by the time the delay ends; then there is nothing to hide.
  if (!window) return;
  (void)window->eval("window.hideOverlay()");
  // Waits out the page's fade before the window itself goes.
  scheduler.sleep_for(kFadeOut);
  (void)window->hide();
}

}  // namespace qv::overlay
