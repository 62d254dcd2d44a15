#pragma once

// The one preference the host keeps itself: minimize to tray, in "settings.conf".

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/url_opener.h"

namespace qv::settings {

// True while closing the main window only hides it. Sequentially consistent accesses.
extern std::atomic<bool> MINIMIZE_TO_TRAY;

inline constexpr std::string_view kSettingsFileName = "settings.conf";

// Environment lookup: nullopt when the variable is unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

struct PathInputs {
  EnvLookup env;                                      // process environment by default
  std::optional<std::filesystem::path> executable;    // full path of the running executable
  std::string identifier;                             // application identifier
};
PathInputs process_path_inputs();

// LOCALAPPDATA/<id>/settings.conf, else USERPROFILE/AppData/Local/<id>/settings.conf,
// else <executable folder>/settings.conf, else nullopt. A variable that is not valid UTF-8
// counts as unset; an empty one counts as set. On Linux an unset LOCALAPPDATA stands for
// the XDG data home (XDG_DATA_HOME, else HOME/.local/share).
std::optional<std::filesystem::path> settings_path(const PathInputs& in);
std::optional<std::filesystem::path> settings_path();

// false only when the file is valid UTF-8 and, trimmed, exactly "false".
bool read_minimize_to_tray(const std::filesystem::path& file);

// Start-up load: MINIMIZE_TO_TRAY from the file when a path resolves.
void load_minimize_to_tray();
void load_minimize_to_tray(const PathInputs& in);

// Stores the flag first, then writes the file: "OK: saved to {}" or "ERROR: no config path".
std::string set_minimize_to_tray(bool enabled);
std::string set_minimize_to_tray(bool enabled, const PathInputs& in);

bool get_minimize_to_tray();

// nullopt on success, else the error text.
std::optional<std::string> open_url(const std::string& url);
std::optional<std::string> open_url(const std::string& url, platform::UrlOpener& opener);

}  // namespace qv::settings
