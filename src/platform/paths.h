#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::platform {

// Run first, before anything reads them: a relative HOME is taken against the working directory,
// as a shell takes it, and a relative XDG base folder counts as unset, as the XDG rules say. The
// toolkit, the web engine and our own files then all see the same absolute folders (a relative
// one was read against different folders by different parts, and never settled).
void settle_home_folders();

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

// An environment variable as UTF-8, nullopt when unset. A value that is not valid text stays
// recognisable: the result is then not valid UTF-8.
std::optional<std::string> env_var(const char* name);

// Paths from and to our UTF-8 texts (on Windows the system's paths are UTF-16).
std::filesystem::path path_from_utf8(std::string_view utf8);
// Characters that are not valid text come out as U+FFFD.
std::string path_display(const std::filesystem::path& path);

}  // namespace qv::platform
