#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "platform/autostart.h"
#include "platform/global_shortcuts.h"
#include "platform/installer_start.h"
#include "platform/secret_store.h"
#include "platform/single_instance.h"
#include "platform/url_opener.h"
#include "shell/app.h"
#include "updater/http_client.h"
#include "updater/release.h"

namespace qv::shell::plugins {

// Opens links a page would open in a new window with the system's handler (the takeover
// script), and "plugin:opener|open_url" within the opener's URL scope.
std::unique_ptr<Plugin> make_opener_plugin(platform::UrlOpener& opener);
std::string link_takeover_script();

std::unique_ptr<Plugin> make_global_shortcut_plugin(std::unique_ptr<platform::GlobalShortcuts> backend);

// What the update component reaches outside itself; empty members take the real ones.
struct UpdaterDeps {
  std::function<std::unique_ptr<updater::HttpClient>()> http;  // one client per request
  std::shared_ptr<platform::InstallerStart> installer;
  std::function<std::string()> temp_dir;
  std::function<std::vector<std::string>()> launch_args;  // without the executable's path
  std::function<std::optional<std::string>(const char*)> env;
  std::optional<updater::Platform> platform;
  std::chrono::milliseconds check_limit{30000};  // a check that takes longer fails
};
// "plugin:updater|check", "stop_check", "download", "install" and "download_and_install", with the
// endpoints and the public key of the plugin settings. Progress goes to every page as
// "updater-progress".
std::unique_ptr<Plugin> make_updater_plugin(UpdaterDeps deps = {});

std::unique_ptr<Plugin> make_process_plugin();

// `make` builds the entry once the identity is known (at init).
std::unique_ptr<Plugin> make_autostart_plugin(std::vector<std::string> args,
                                              std::function<std::unique_ptr<platform::Autostart>(
                                                  const ShellContext&, const std::vector<std::string>&)>
                                                  make = {});

std::unique_ptr<Plugin> make_fs_plugin();

std::unique_ptr<Plugin> make_os_plugin();

using SecondInstanceCallback =
    std::function<void(const AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>;
// `make` gives the endpoint for the identifier (default: the platform's local socket).
std::unique_ptr<Plugin> make_single_instance_plugin(
    SecondInstanceCallback callback,
    std::function<std::unique_ptr<platform::SingleInstance>(const std::string& identifier)> make = {},
    std::function<std::vector<std::string>()> command_line = {});

std::unique_ptr<Plugin> make_secure_store_plugin(std::shared_ptr<platform::SecretStore> store);

}  // namespace qv::shell::plugins
