#pragma once

// The one preference the host keeps itself: minimize to tray, in "settings.conf".

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// Hands a URL whole to the default handler; never through a shell.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // nullopt once the handler has taken the URL, else the failure's text. May wait (bounded)
  // for the handler: call it off the event loop.
  virtual std::optional<std::string> open(const std::string& url) = 0;
};

#ifdef _WIN32
// Windows: the shell's open action on the URL; its double quotes go percent-encoded.
class ShellUrlOpener : public UrlOpener {
 public:
  std::optional<std::string> open(const std::string& url) override;
};
// Percent-encodes every double quote, the one character that could leave the handler's argument.
std::string quotes_encoded(const std::string& url);
#else
// Linux: xdg-open (or `program`) started with posix_spawnp and the URL as its one argument;
// its exit status, within `wait`, is the answer. A URL starting with "-" is refused.
class SpawnUrlOpener : public UrlOpener {
 public:
  explicit SpawnUrlOpener(std::string program = "xdg-open",
                          std::chrono::milliseconds wait = std::chrono::milliseconds(10000));
  std::optional<std::string> open(const std::string& url) override;

 private:
  std::string program_;
  std::chrono::milliseconds wait_;
};
#endif

UrlOpener& default_url_opener();

// nullopt on success, else the error text.
std::optional<std::string> open_url(const std::string& url);
std::optional<std::string> open_url(const std::string& url, UrlOpener& opener);

}  // namespace qv::settings
