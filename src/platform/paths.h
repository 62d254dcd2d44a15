#pragma once

#include <optional>
#include <string>

namespace qv::platform {

// The user's configuration home (XDG_CONFIG_HOME, else HOME/.config); nullopt without either.
std::optional<std::string> config_home();
// Per-user runtime folder (XDG_RUNTIME_DIR), else nullopt.
std::optional<std::string> runtime_dir();
// The user's temporary folder (TMPDIR, else /tmp).
std::string temp_dir();
// Full path of the running executable, if it can be found.
std::optional<std::string> executable_path();
// The working directory, empty when it cannot be read or is not valid UTF-8.
std::string current_dir();

}  // namespace qv::platform
