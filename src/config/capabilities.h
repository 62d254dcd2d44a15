#pragma once

// The capability set: which shell plugin commands ("plugin:NAME|COMMAND") a page may
// call, and which paths and URLs the scoped commands accept.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::config {

struct GrantEntry {
  bool local_only = true;                      // the page must come from the app's asset origin
  std::vector<std::string> windows{"main"};    // window-label patterns
  std::vector<std::string> webviews;           // web-view-label patterns (none)
  std::optional<std::uint32_t> scope;          // command-scope number
};

struct Scope {
  std::vector<nlohmann::json> allow;  // e.g. {"path": "$TEMP/**"}, {"url": "https://*"}
  std::vector<nlohmann::json> deny;
};

// One grant row of the data: a command key with its entries.
struct GrantRow {
  std::string key;
  std::vector<GrantEntry> entries;
};

// The grant of the shell plugins the web UI uses: 121 keys with 134 entries.
const std::vector<GrantRow>& shell_plugin_grants();
// The host's own keys, main only: the login-token store plugin ("plugin:secure-store|get/set/delete")
// and the stop of an update check the page gave up on ("plugin:updater|stop_check").
const std::vector<GrantRow>& host_plugin_grants();

// Who is calling.
struct Caller {
  std::string window_label;  // "main", "mute-overlay"
  bool local = false;        // page loaded from the app's own asset origin
};

// Resolved bases of the path variables.
struct BaseDirs {
  std::string appdata;  // "$APPDATA": roaming application data joined with the identifier
  std::string temp;     // "$TEMP": the user's temporary folder
};

// The process's bases: on Linux $APPDATA is the XDG data home (XDG_DATA_HOME or
// ~/.local/share) joined with `identifier`, $TEMP is TMPDIR or /tmp.
BaseDirs default_base_dirs(std::string_view identifier);

struct Verdict {
  bool ok = false;
  std::string error;          // "Command {} not allowed by ACL", "forbidden path: {}", "forbidden url: {}"
  std::string resolved_path;  // check_path: the variable-expanded, normalised absolute path to use
  explicit operator bool() const { return ok; }
};

inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

class Authority {
 public:
  Authority();  // the grant above, the six command scopes and the global scopes

  // Keys without "plugin:" (the app's own commands) are accepted from any page; the
  // channel-data fetch command always; other keys only through a kept grant entry.
  Verdict check_command(std::string_view key, const Caller& caller) const;

  // check_command, then the path rule: the path (absolute, or starting with "$APPDATA"
  // or "$TEMP") is expanded and normalised ("." and ".." resolved lexically) and must
  // match an allowed pattern of the kept entries' scopes or the fs global scope and no
  // denied one. Refusal: "forbidden path: {}" with the path as given.
  Verdict check_path(std::string_view key, const Caller& caller, std::string_view path,
                     const BaseDirs& dirs) const;

  // check_command, then the opener's global URL scope ("*" matches any run).
  // Refusal: "forbidden url: {}".
  Verdict check_url(std::string_view key, const Caller& caller, std::string_view url) const;

  const std::map<std::string, std::vector<GrantEntry>>& allowed() const { return allowed_; }
  const std::map<std::string, std::vector<GrantEntry>>& denied() const { return denied_; }
  const std::map<std::uint32_t, Scope>& command_scopes() const { return scopes_; }
  const std::map<std::string, Scope>& global_scopes() const { return global_; }

 private:
  std::vector<const GrantEntry*> kept_entries(std::string_view key, const Caller& caller) const;

  std::map<std::string, std::vector<GrantEntry>> allowed_;
  std::map<std::string, std::vector<GrantEntry>> denied_;
  std::map<std::uint32_t, Scope> scopes_;
  std::map<std::string, Scope> global_;
};

// Lexical normalisation of an absolute "/"-separated path: empty and "." parts dropped,
// ".." removes the previous part (never above the root). nullopt for a relative path.
std::optional<std::string> normalize_absolute_path(std::string_view path);
// Expands a leading "$APPDATA" / "$TEMP" part; other paths unchanged.
std::string expand_path_variables(std::string_view path, const BaseDirs& dirs);
// Glob over "/"-separated parts: "*" inside a part matches any run within it, a "**" part
// matches any number of parts (a trailing "/**" at least one).
bool path_matches(std::string_view pattern, std::string_view path);
// "*" matches any run of characters, everything else literally.
bool wildcard_matches(std::string_view pattern, std::string_view text);

}  // namespace qv::config
