#pragma once

// File operations of the file-access plugin that judge what the system call will really touch.

#include <optional>
#include <string>
#include <system_error>

namespace qv::platform {

// The absolute path with every symbolic link resolved; with `follow_final` false the last part
// is kept as named (so a link there stands for itself). nullopt when it cannot be resolved.
std::optional<std::string> real_path(const std::string& path, bool follow_final);

// Removes a file, a link (never its target) or an empty folder; with `recursive` a folder and
// everything in it, never descending through a link.
std::error_code remove_path(const std::string& path, bool recursive);

}  // namespace qv::platform
