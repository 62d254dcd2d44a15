#include "platform/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/utf8.h"

namespace qv::platform {

namespace {
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}
}  // namespace

void settle_home_folders() {
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    if (auto v = env(name); v && !v->empty() && (*v)[0] != '/') ::unsetenv(name);
  }
  auto home = env("HOME");
  if (!home || home->empty() || (*home)[0] == '/') return;
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(*home, ec).lexically_normal();
  std::string text = absolute.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (ec || text.empty() || text[0] != '/') ::unsetenv("HOME");  // no working directory to take it against
  else ::setenv("HOME", text.c_str(), 1);
}

std::optional<std::string> config_home() {
  if (auto v = env("XDG_CONFIG_HOME"); v && !v->empty() && (*v)[0] == '/') return v;
  if (auto home = env("HOME"); home && !home->empty()) return *home + "/.config";
  return std::nullopt;
}

std::optional<std::string> runtime_dir() {
  if (auto v = env("XDG_RUNTIME_DIR"); v && !v->empty() && (*v)[0] == '/') return v;
  return std::nullopt;
}

std::string temp_dir() {
  if (auto v = env("TMPDIR"); v && !v->empty()) return *v;
  return "/tmp";
}

std::optional<std::string> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p.string();
}

std::string current_dir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  if (ec) return {};
  std::string text = p.string();
  // A folder name that is not valid text is handed over as no folder at all.
  return core::is_valid_utf8(text) ? text : std::string();
}

std::optional<std::string> env_var(const char* name) { return env(name); }

std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

std::string path_display(const std::filesystem::path& path) { return core::utf8_lossy(path.string()); }

}  // namespace qv::platform
