#include "src/settings/settings.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "config/identity.h"
#include "config/utf8.h"

extern char** environ;

namespace qv::settings {

std::atomic<bool> MINIMIZE_TO_TRAY{true};

namespace fs = std::filesystem;

namespace {

// A variable that is unset or not valid UTF-8 counts as absent.
std::optional<std::string> usable(const PathInputs& in, const char* name) {
  if (!in.env) return std::nullopt;
  auto v = in.env(name);
  if (!v || !config::is_valid_utf8(*v)) return std::nullopt;
  return v;
}

// Linux has no LOCALAPPDATA; the XDG data home is its counterpart.
std::optional<std::string> local_app_data(const PathInputs& in) {
  if (auto v = usable(in, "LOCALAPPDATA")) return v;
#ifndef _WIN32
  if (in.env && !in.env("LOCALAPPDATA")) {
    if (auto x = usable(in, "XDG_DATA_HOME"); x && !x->empty()) return x;
    if (auto home = usable(in, "HOME"); home && !home->empty()) return *home + "/.local/share";
  }
#endif
  return std::nullopt;
}

}  // namespace

PathInputs process_path_inputs() {
  PathInputs in;
  in.env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && !exe.empty()) in.executable = exe;
  in.identifier = std::string(config::app_identifier());
  return in;
}

std::optional<fs::path> settings_path(const PathInputs& in) {
  if (auto base = local_app_data(in)) return fs::path(*base) / in.identifier / kSettingsFileName;
  if (auto profile = usable(in, "USERPROFILE")) {
    return fs::path(*profile) / "AppData" / "Local" / in.identifier / kSettingsFileName;
  }
  if (in.executable && in.executable->has_parent_path()) {
    return in.executable->parent_path() / kSettingsFileName;
  }
  return std::nullopt;
}

std::optional<fs::path> settings_path() { return settings_path(process_path_inputs()); }

bool read_minimize_to_tray(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return true;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return true;
  std::string text = ss.str();
  if (!config::is_valid_utf8(text)) return true;
  return config::trim_white_space(text) != "false";
}

void load_minimize_to_tray(const PathInputs& in) {
  if (auto path = settings_path(in)) MINIMIZE_TO_TRAY.store(read_minimize_to_tray(*path));
}

void load_minimize_to_tray() { load_minimize_to_tray(process_path_inputs()); }

std::string set_minimize_to_tray(bool enabled, const PathInputs& in) {
  MINIMIZE_TO_TRAY.exchange(enabled);  // in force whatever happens to the file
  auto path = settings_path(in);
  if (!path) return "ERROR: no config path";
  std::error_code ec;
  if (path->has_parent_path()) fs::create_directories(path->parent_path(), ec);
  {
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    out << (enabled ? "true" : "false");
  }
  return "OK: saved to " + config::utf8_lossy(path->string());
}

std::string set_minimize_to_tray(bool enabled) { return set_minimize_to_tray(enabled, process_path_inputs()); }

bool get_minimize_to_tray() { return MINIMIZE_TO_TRAY.load(); }

SpawnUrlOpener::SpawnUrlOpener(std::string program) : program_(std::move(program)) {}

std::optional<std::string> SpawnUrlOpener::open(const std::string& url) {
  // The URL is one argv entry of the handler: no shell sees it.
  std::vector<char*> argv = {program_.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program_.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return "failed to start " + program_ + ": " + std::strerror(rc);
  // Reap the handler when it ends so no zombie is left behind.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::nullopt;
}

UrlOpener& default_url_opener() {
  static SpawnUrlOpener opener;
  return opener;
}

std::optional<std::string> open_url(const std::string& url, UrlOpener& opener) { return opener.open(url); }

std::optional<std::string> open_url(const std::string& url) { return open_url(url, default_url_opener()); }

}  // namespace qv::settings
