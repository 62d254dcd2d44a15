/*
 * Sets up and runs the host application, then ends its process. run registers the plugins,
 * on_setup, on_window_event and dispatch_command with the shell builder, then runs the event loop.
 * on_setup stores the application handle under APP_HANDLE's mutex for threads outside the loop,
 * then creates the overlay, loads the tray setting and builds the tray. Closing the main window
 * either hides or minimizes it (minimize-to-tray) or lets it close, and the application ends once
 * it is destroyed. Every end goes through exit_process; a requested restart first re-executes the
 * program with its own arguments.
 */
#include "lib/lib.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "config/app_context.h"
#include "overlay/overlay.h"
#include "platform/command_line.h"
#include "platform/global_shortcuts.h"
#include "platform/paths.h"
#include "platform/stdout_log.h"
#include "platform/url_opener.h"
#include "settings/settings.h"
#include "shell/context.h"
#include "shell/plugins/plugins.h"
#include "shell/qt/backend.h"

namespace qv::lib {


// Returns a copy taken under the lock; nullopt until on_setup has stored a handle.
std::optional<shell::AppHandle> load_app_handle() {
  std::lock_guard lk(APP_HANDLE.mutex);
  return APP_HANDLE.handle;
}

shell::TraySpec tray_spec(const shell::Icon& icon) {
  shell::TraySpec t;
  t.icon = icon;
  t.tooltip = "Quillmora Vorn";
  // The id "quit" is what on_tray_menu_event matches to end the application.
  t.menu = {shell::MenuItemSpec{"quit", "Выход", true}};
  t.on_icon_event = on_tray_icon_event;
  t.on_menu_event = on_tray_menu_event;
  return t;
}

shell::Status on_setup(const shell::AppHandle& app) {
  {
    std::lock_guard lk(APP_HANDLE.mutex);
    // Stored first, so threads calling load_app_handle can reach the application even if a later
    // setup step fails.
    APP_HANDLE.handle = app;
  }
  // A failed overlay is only logged; setup goes on and still builds the tray.
  if (shell::Status st = overlay::create_overlay(app); !st)
    platform::log_line("[Overlay] Failed to create overlay window: " + st.error());
  settings::load_minimize_to_tray();
  const shell::Icon& icon = app.context().icon;
  // Without a window icon setup returns a failure and no tray is created.
  if (icon.empty()) return shell::Status::fail("the application has no default window icon");
  return app.core()->backend().create_tray(tray_spec(icon));
}

// Only a left-button click, acted on at release, brings the main window back; every other tray
// event is ignored.
void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& ev) {
  if (ev.kind != shell::TrayIconEvent::Kind::Click || ev.button != shell::TrayIconEvent::Button::Left ||
      ev.state != shell::TrayIconEvent::State::Up)
    return;
  if (auto main = app.get_window("main")) {
    (void)main->show();
    (void)main->set_focus();
  }
}

void on_tray_menu_event(const shell::AppHandle& app, const shell::MenuEvent& ev) {
  if (ev.id == "quit") app.exit(0);
}

void on_window_event(const shell::Window& window, shell::WindowEvent& ev) {
  using Kind = shell::WindowEvent::Kind;
  if (ev.kind == Kind::CloseRequested) {
    if (settings::MINIMIZE_TO_TRAY.load(std::memory_order_seq_cst)) {
      ev.prevent_close();
      // Hidden without a tray icon, nothing could bring the window back: minimize it instead.
      if (window.app().core()->backend().tray_shown()) (void)window.hide();
      else (void)window.minimize();
      return;
    }
    // The close goes ahead and ends the application once the page has unloaded: from now on a
    // second launch must not hand over to this instance.
    if (window.label() == "main") window.app().prepare_exit();
    return;
  }
  // The close went ahead and the page has unloaded: closing "main" ends the application.
  if (ev.kind == Kind::Destroyed && window.label() == "main") window.app().exit(0);
}

// The second launch's arguments and working directory are ignored: it only brings the main window
// back, unminimized and focused.
void on_second_instance(const shell::AppHandle& app, const std::vector<std::string>&, const std::string&) {
  if (auto main = app.get_window("main")) {
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
  }
}

namespace {

// Lines still queued at the end get this long; an output nobody reads loses them.
constexpr auto kExitLogWait = std::chrono::milliseconds(500);

// Replaces the process image with /proc/self/exe and the same arguments; the lines after execv run
// only when it fails.
[[noreturn]] void restart_self() {
  auto args = platform::own_command_line();
  std::vector<char*> argv;
  // The pointers point into the strings of args, which stays alive until execv has taken them.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  platform::log_error_line("error while restarting the application");
  exit_process(1);
}

}  // namespace

void exit_process(int code) {
  ptt::end_ptt_listener();
  platform::flush_log(kExitLogWait);
  std::exit(code);
}

void run() {
  platform::settle_home_folders();
  try {
    shell::Builder builder(shell::qt::make_backend);
    builder.plugin(shell::plugins::make_opener_plugin(platform::default_url_opener()))
        .plugin(shell::plugins::make_global_shortcut_plugin(platform::make_global_shortcuts()))
        .plugin(shell::plugins::make_updater_plugin())
        .plugin(shell::plugins::make_process_plugin())
        .plugin(shell::plugins::make_autostart_plugin({"--minimized"}))
        .plugin(shell::plugins::make_fs_plugin())
        .plugin(shell::plugins::make_os_plugin())
        .plugin(shell::plugins::make_single_instance_plugin(on_second_instance));
    // The invoke handler sees every command from the page; dispatch_command returns false for
    // names it does not know.
    builder.setup(on_setup).on_window_event(on_window_event).invoke_handler(dispatch_command);

    // The secure-store plugin needs shell_ctx's identifier, so it is added only after the context
    // is built.
    auto ctx = std::make_shared<const config::AppContext>(config::build_context_or_exit());
    shell::ShellContext shell_ctx = shell::shell_context_from(ctx);
    // The login-token store is the host's own plugin beside the shell's.
    builder.plugin(shell::plugins::make_secure_store_plugin(shell::qt::make_keychain_store(shell_ctx.identifier)));

    auto app = builder.build(std::move(shell_ctx));
    int code = app->run();
    // Restart only after a clean run (code 0); the log is flushed first because execv discards
    // whatever is still queued in memory.
    if (code == 0 && app->restart_requested()) {
      platform::flush_log(kExitLogWait);
      restart_self();
    }
    // exit_process never returns, so the final exit below is reached only after a caught
    // exception.
    exit_process(code);
  } catch (const std::exception& e) {
    platform::log_error_line(std::string("error while running the application: ") + e.what());
  } catch (...) {
    platform::log_error_line("error while running the application");
  }
  // Code 101 marks a run that ended with an exception.
  exit_process(101);
}

}  // namespace qv::lib
