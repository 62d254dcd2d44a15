#pragma once

// The host's life cycle and its command dispatcher.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ptt/ptt.h"
#include "shell/app.h"

namespace qv::lib {

// The application handle for threads outside the event loop; the push-to-talk listener emits through it.
using ptt::APP_HANDLE;
std::optional<shell::AppHandle> load_app_handle();

// Never returns: the process ends inside it.
[[noreturn]] void run();

// Ends the process with `code`, bounded: the push-to-talk listener is stopped and joined before
// exit's destructors run, and the log gets a short while to drain.
[[noreturn]] void exit_process(int code);

shell::Status on_setup(const shell::AppHandle& app);
void on_window_event(const shell::Window& window, shell::WindowEvent& event);
void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event);
void on_tray_menu_event(const shell::AppHandle& app, const shell::MenuEvent& event);
void on_second_instance(const shell::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);
bool dispatch_command(const shell::InvokeRequest& request);

// The tray as on_setup builds it.
shell::TraySpec tray_spec(const shell::Icon& icon);

}  // namespace qv::lib
