#include "src/settings/settings.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <fstream>

#include "config/identity.h"
#include "core/utf8.h"
#include "platform/paths.h"

namespace qv::settings {

std::atomic<bool> MINIMIZE_TO_TRAY{true};

namespace fs = std::filesystem;

namespace {

// A variable that is unset or not valid UTF-8 counts as absent.
std::optional<std::string> usable(const PathInputs& in, const char* name) {
  if (!in.env) return std::nullopt;
  auto v = in.env(name);
  if (!v || !core::is_valid_utf8(*v)) return std::nullopt;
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
  in.env = [](const char* name) { return platform::env_var(name); };
  if (auto exe = platform::executable_path(); exe && !exe->empty()) in.executable = platform::path_from_utf8(*exe);
  in.identifier = std::string(config::app_identifier());
  return in;
}

std::optional<fs::path> settings_path(const PathInputs& in) {
  const fs::path id = platform::path_from_utf8(in.identifier);
  if (auto base = local_app_data(in)) return platform::path_from_utf8(*base) / id / kSettingsFileName;
  if (auto profile = usable(in, "USERPROFILE")) {
    return platform::path_from_utf8(*profile) / "AppData" / "Local" / id / kSettingsFileName;
  }
  if (in.executable && in.executable->has_parent_path()) {
    return in.executable->parent_path() / kSettingsFileName;
  }
  return std::nullopt;
}

std::optional<fs::path> settings_path() { return settings_path(process_path_inputs()); }

namespace {

// The file holds one word; anything longer is not ours and reads as the default.
constexpr std::size_t kMaxSettingsBytes = 4096;

#ifdef _WIN32
// A regular file's whole content, bounded (Windows has no FIFOs at such paths).
std::optional<std::string> read_small_regular_file(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > kMaxSettingsBytes || ec) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string text(kMaxSettingsBytes + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  if (in.bad() || std::size_t(in.gcount()) > kMaxSettingsBytes) return std::nullopt;
  text.resize(std::size_t(in.gcount()));
  return text;
}

// Written beside the target and renamed over it (MoveFileEx replaces it in one step).
void replace_file(const fs::path& target, std::string_view content) {
  fs::path tmp = target;
  tmp += ".tmp";
  std::error_code ec;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
    out.flush();
    if (!out) {
      out.close();
      fs::remove(tmp, ec);
      return;
    }
  }
  fs::rename(tmp, target, ec);
  if (ec) fs::remove(tmp, ec);
}
#else

// A regular file's whole content, bounded; never waits on a FIFO or a device.
std::optional<std::string> read_small_regular_file(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= off_t(kMaxSettingsBytes)) {
    std::string text(std::size_t(kMaxSettingsBytes) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
      ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      got += std::size_t(n);
      if (n == 0 || got == text.size()) {
        // Grown past the bound since fstat: not ours either.
        if (got <= std::size_t(kMaxSettingsBytes)) out = text.substr(0, got);
        break;
      }
    }
  }
  ::close(fd);
  return out;
}

// Writes the whole content beside the target and renames it into place: a crash part-way
// leaves the old file, never an empty one.
void replace_file(const fs::path& target, std::string_view content) {
  fs::path tmp = target;
  tmp += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  std::size_t off = 0;
  bool ok = true;
  while (off < content.size()) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    off += std::size_t(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) ::unlink(tmp.c_str());
}
#endif

}  // namespace

bool read_minimize_to_tray(const fs::path& file) {
  auto text = read_small_regular_file(file);
  if (!text || !core::is_valid_utf8(*text)) return true;
  return core::trim_white_space(*text) != "false";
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
  replace_file(*path, enabled ? "true" : "false");
  return "OK: saved to " + platform::path_display(*path);
}

std::string set_minimize_to_tray(bool enabled) { return set_minimize_to_tray(enabled, process_path_inputs()); }

bool get_minimize_to_tray() { return MINIMIZE_TO_TRAY.load(); }

std::optional<std::string> open_url(const std::string& url, platform::UrlOpener& opener) { return opener.open(url); }

std::optional<std::string> open_url(const std::string& url) { return open_url(url, platform::default_url_opener()); }

}  // namespace qv::settings
