/*
 * Builds and applies the command permissions for the web pages: each key
 * "plugin:<plugin>|<command>" maps to grant entries, some tied to a numbered scope of allowed and
 * denied path or URL patterns. Authority's constructor fills allowed_ from the shell and host rows
 * and fills scopes_ and global_, which the check methods read. check_command passes keys without
 * the plugin prefix; check_path and check_url call it first, then gather the scopes of the entries
 * kept for the caller plus the plugin's global scope, where any deny hit rejects and one allow hit
 * is needed. Paths get $APPDATA and $TEMP expanded, are normalized and are matched segment by
 * segment.
 */
#include "config/capabilities.h"

#include <cstdlib>
#include <filesystem>

namespace qv::config {
namespace {

using json = nlohmann::json;

// unscoped leaves every field at its default; scoped sets only the scope number, which check_path
// and check_url look up in scopes_.
GrantEntry unscoped() { return GrantEntry{}; }
GrantEntry scoped(std::uint32_t n) {
  GrantEntry e;
  e.scope = n;
  return e;
}

struct PluginCommands {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// Every key below has one unscoped entry unless listed in the extra-entry table.
const std::vector<PluginCommands>& granted_commands() {
  // Built once on first use; each plugin and command pair becomes one key in shell_plugin_grants.
  static const std::vector<PluginCommands> table = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
               "shell_version"}},
      {"autostart", {"disable", "enable", "is_enabled"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs", {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
              "read_text_file_lines_next", "remove", "scope-app-index", "scope-app-recursive",
              "write_text_file"}},
      {"global-shortcut", {"is_registered", "register", "unregister"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"os", {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                  "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
                  "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
                  "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
                  "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
                  "scale_factor", "theme", "title"}},
  };
  return table;
}

// Keys whose entry list differs from the single unscoped entry.
std::vector<GrantEntry> entries_for(std::string_view key) {
  // Keys with two or three entries; a scoped entry ties the key to a scope from the Authority
  // constructor, e.g. fs|remove to scopes 5 and 6.
  if (key == "plugin:autostart|disable" || key == "plugin:autostart|enable" ||
      key == "plugin:autostart|is_enabled") {
    return {unscoped(), unscoped()};
  }
  if (key == "plugin:fs|read_text_file") return {unscoped(), unscoped(), scoped(1)};
  if (key == "plugin:fs|write_text_file") return {unscoped(), scoped(2)};
  if (key == "plugin:fs|exists") return {unscoped(), unscoped(), scoped(3)};
  if (key == "plugin:fs|mkdir") return {unscoped(), unscoped(), scoped(4)};
  if (key == "plugin:fs|remove") return {unscoped(), scoped(5), scoped(6)};
  if (key == "plugin:fs|read_dir") return {unscoped(), scoped(6)};
  return {unscoped()};
}

// "plugin:fs|mkdir" gives "fs"; a key without the prefix gives an empty view.
std::string_view plugin_of(std::string_view key) {
  constexpr std::string_view prefix = "plugin:";
  if (!key.starts_with(prefix)) return {};
  key.remove_prefix(prefix.size());
  return key.substr(0, key.find('|'));
}

// An empty pattern list matches no label, so an entry without window patterns is never kept.
bool label_matches(const std::vector<std::string>& patterns, std::string_view label) {
  for (const auto& p : patterns) {
    if (wildcard_matches(p, label)) return true;
  }
  return false;
}

// The folder with its links resolved; as given while it does not exist.
std::string real_or_given(const std::string& dir) {
  std::error_code ec;
  auto real = std::filesystem::canonical(dir, ec);
  return ec ? dir : real.string();
}

std::string trim_trailing_slashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

const std::vector<GrantRow>& shell_plugin_grants() {
  // Built once; each key's entry list comes from entries_for.
  static const std::vector<GrantRow> rows = [] {
    std::vector<GrantRow> out;
    for (const auto& p : granted_commands()) {
      for (auto c : p.commands) {
        std::string key = "plugin:" + std::string(p.plugin) + "|" + std::string(c);
        out.push_back({key, entries_for(key)});
      }
    }
    return out;
  }();
  return rows;
}

const std::vector<GrantRow>& host_plugin_grants() {
  // The host's own plugin commands, each with one unscoped entry.
  static const std::vector<GrantRow> rows = {
      {"plugin:secure-store|delete", {unscoped()}},
      {"plugin:secure-store|get", {unscoped()}},
      {"plugin:secure-store|set", {unscoped()}},
      {"plugin:updater|stop_check", {unscoped()}},
  };
  return rows;
}

BaseDirs default_base_dirs(std::string_view identifier) {
  BaseDirs d;
  std::string data_home;
  // XDG_DATA_HOME counts only when absolute, else HOME/.local/share is used; with neither, appdata
  // stays empty and $APPDATA paths and patterns stay relative, admitting nothing.
  if (auto x = env("XDG_DATA_HOME"); x && !x->empty() && x->front() == '/') {
    data_home = *x;
  } else if (auto home = env("HOME"); home && !home->empty()) {
    data_home = *home + "/.local/share";
  }
  // Bases are taken as what they really name, so a real path inside them still matches.
  if (!data_home.empty()) d.appdata = real_or_given(trim_trailing_slashes(data_home)) + "/" + std::string(identifier);
  auto tmp = env("TMPDIR");
  // TMPDIR counts only when absolute; otherwise /tmp.
  d.temp = real_or_given(trim_trailing_slashes(tmp && !tmp->empty() && tmp->front() == '/' ? *tmp : std::string("/tmp")));
  return d;
}

Authority::Authority() {
  for (const auto* rows : {&shell_plugin_grants(), &host_plugin_grants()}) {
    // Host rows come second, so a key in both lists ends with the host entries.
    for (const auto& row : *rows) allowed_[row.key] = row.entries;
  }
  // Scopes 1 to 5 allow everything below $APPDATA/Quillmora, where ** needs at least one level;
  // scope 6 allows $TEMP itself and everything below it.
  const json appdata = {{"path", "$APPDATA/Quillmora/**"}};
  for (std::uint32_t n = 1; n <= 5; ++n) scopes_[n] = Scope{{appdata}, {}};
  scopes_[6] = Scope{{json{{"path", "$TEMP"}}, json{{"path", "$TEMP/**"}}}, {}};
  global_["fs"] = Scope{};
  // The fs global scope is empty and adds nothing; the opener global scope admits mailto, tel,
  // http and https URLs.
  global_["opener"] = Scope{{json{{"url", "mailto:*"}}, json{{"url", "tel:*"}}, json{{"url", "http://*"}},
                             json{{"url", "https://*"}}},
                            {}};
}

// Local-only entries need a local caller, and the caller's window label must match one of the
// entry's patterns. The pointers refer into allowed_ and stay valid while this Authority lives.
std::vector<const GrantEntry*> Authority::kept_entries(std::string_view key, const Caller& caller) const {
  std::vector<const GrantEntry*> kept;
  auto it = allowed_.find(std::string(key));
  if (it == allowed_.end()) return kept;
  for (const auto& e : it->second) {
    if (e.local_only && !caller.local) continue;
    if (!label_matches(e.windows, caller.window_label)) continue;
    kept.push_back(&e);
  }
  return kept;
}

Verdict Authority::check_command(std::string_view key, const Caller& caller) const {
  Verdict v;
  // Keys without the plugin prefix and kChannelFetchCommand pass without a lookup.
  if (!key.starts_with("plugin:") || key == kChannelFetchCommand) {
    v.ok = true;
    return v;
  }
  bool denied = false;
  // A deny entry applies under the same local and window rules as an allow entry, and any applying
  // deny overrides every allow.
  if (auto d = denied_.find(std::string(key)); d != denied_.end()) {
    for (const auto& e : d->second) {
      if ((!e.local_only || caller.local) && label_matches(e.windows, caller.window_label)) denied = true;
    }
  }
  if (denied || kept_entries(key, caller).empty()) {
    v.error = "Command " + std::string(key) + " not allowed by ACL";
    return v;
  }
  v.ok = true;
  return v;
}

Verdict Authority::check_path(std::string_view key, const Caller& caller, std::string_view path,
                              const BaseDirs& dirs) const {
  // The verdict is preset to failure after the command check so each early return below rejects
  // with the path in the message.
  Verdict v = check_command(key, caller);
  if (!v) return v;
  v.ok = false;
  v.error = "forbidden path: " + std::string(path);
  // The system call would stop at a NUL and act on a shorter path than the one judged here.
  if (path.find('\0') != std::string_view::npos) return v;
  // Expansion precedes normalization, so with temp /tmp the path "$TEMP/../etc" is judged as
  // "/etc"; a result still relative fails normalize_absolute_path.
  auto resolved = normalize_absolute_path(expand_path_variables(path, dirs));
  if (!resolved) return v;

  std::vector<const Scope*> scopes;
  for (const auto* e : kept_entries(key, caller)) {
    if (!e->scope) continue;
    if (auto s = scopes_.find(*e->scope); s != scopes_.end()) scopes.push_back(&s->second);
  }
  // The plugin's global scope joins the entry scopes, so a global deny also binds.
  if (auto g = global_.find(std::string(plugin_of(key))); g != global_.end()) scopes.push_back(&g->second);

  auto pattern_hits = [&](const std::vector<json>& values) {
    for (const auto& value : values) {
      if (!value.is_object() || !value.contains("path") || !value["path"].is_string()) continue;
      // An unresolvable base (relative after expansion) admits nothing.
      auto pattern = normalize_absolute_path(expand_path_variables(value["path"].get<std::string>(), dirs));
      if (pattern && path_matches(*pattern, *resolved)) return true;
    }
    return false;
  };
  bool allowed = false;
  for (const auto* s : scopes) {
    // A deny hit in any scope rejects at once, even when an earlier scope allowed the path.
    if (pattern_hits(s->deny)) return v;
    if (pattern_hits(s->allow)) allowed = true;
  }
  if (!allowed) return v;
  v.ok = true;
  v.error.clear();
  // The caller gets the normalized path that was judged.
  v.resolved_path = *resolved;
  return v;
}

Verdict Authority::check_url(std::string_view key, const Caller& caller, std::string_view url) const {
  Verdict v = check_command(key, caller);
  if (!v) return v;
  v.ok = false;
  v.error = "forbidden url: " + std::string(url);
  std::vector<const Scope*> scopes;
  for (const auto* e : kept_entries(key, caller)) {
    if (!e->scope) continue;
    if (auto s = scopes_.find(*e->scope); s != scopes_.end()) scopes.push_back(&s->second);
  }
  if (auto g = global_.find(std::string(plugin_of(key))); g != global_.end()) scopes.push_back(&g->second);
  auto hits = [&](const std::vector<json>& values) {
    for (const auto& value : values) {
      if (value.is_object() && value.contains("url") && value["url"].is_string() &&
          wildcard_matches(value["url"].get<std::string>(), url)) {
        return true;
      }
    }
    return false;
  };
  bool allowed = false;
  for (const auto* s : scopes) {
    if (hits(s->deny)) return v;
    if (hits(s->allow)) allowed = true;
  }
  if (!allowed) return v;
  v.ok = true;
  v.error.clear();
  return v;
}

// Normalizes by text alone, without the file system: empty and "." segments drop, and ".." removes
// the previous one but stops at the root. "/a/./b/../c//" gives "/a/c", "/.." gives "/", and a
// path not starting with "/" gives nothing.
std::optional<std::string> normalize_absolute_path(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 1;
  // After a trailing slash start equals the size; substr then yields an empty part, which is
  // skipped.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (auto p : parts) {
    out += '/';
    out += p;
  }
  return out.empty() ? "/" : out;
}

std::string expand_path_variables(std::string_view path, const BaseDirs& dirs) {
  auto expand = [&](std::string_view var, const std::string& base) -> std::optional<std::string> {
    if (!path.starts_with(var)) return std::nullopt;
    std::string_view rest = path.substr(var.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;  // "$TEMPX" is no variable
    if (base.empty()) return std::string(path);  // unresolvable: stays relative, admits nothing
    return base + std::string(rest);
  };
  // Only a leading variable expands; "$APPDATA" is tried before "$TEMP".
  if (auto p = expand("$APPDATA", dirs.appdata)) return *p;
  if (auto p = expand("$TEMP", dirs.temp)) return *p;
  return std::string(path);
}

bool wildcard_matches(std::string_view pattern, std::string_view text) {
  // Greedy match with one backtrack point: linear in practice, bounded by |p| * |t|.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// * wildcards apply within one segment, while ** spans whole segments.
bool path_matches(std::string_view pattern, std::string_view path) {
  auto split = [](std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= s.size()) {
      std::size_t slash = s.find('/', start);
      std::string_view part = s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      if (!part.empty()) parts.push_back(part);
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    return parts;
  };
  // An absolute pattern never matches a relative path, nor the other way round.
  if (pattern.starts_with('/') != path.starts_with('/')) return false;
  auto pp = split(pattern), sp = split(path);
  const std::size_t n = pp.size(), m = sp.size();
  // ok[i][j]: pattern parts from i match path parts from j.
  std::vector<std::vector<char>> ok(n + 1, std::vector<char>(m + 1, 0));
  ok[n][m] = 1;
  // Filled from the back: a cell uses row i+1 and the next column of row i, both computed before
  // it.
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m + 1; j-- > 0;) {
      if (pp[i] == "**") {
        if (i + 1 == n) {
          ok[i][j] = j < m;  // a trailing "**" needs at least one level
        } else {
          // A ** inside the pattern matches zero levels (skip it) or one more level (stay on it).
          ok[i][j] = ok[i + 1][j] || (j < m && ok[i][j + 1]);
        }
      } else {
        // A plain part matches exactly one segment.
        ok[i][j] = j < m && wildcard_matches(pp[i], sp[j]) && ok[i + 1][j + 1];
      }
    }
  }
  return ok[0][0];
}

}  // namespace qv::config
