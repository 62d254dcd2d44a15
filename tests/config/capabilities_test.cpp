/*
 * Tests the permission layer: an Authority built from the shell and host grant rows, and the path,
 * URL and wildcard helpers it relies on. Each check takes a command key and a Caller, and returns
 * a Verdict. The Caller is a window label and whether the page comes from the app's origin. The
 * Verdict holds an ok flag, an error text and, for paths, the resolved path. Path checks expand
 * $TEMP and $APPDATA from BaseDirs, normalise the result and match it against the command's scope
 * patterns. URL checks match the opener's global scope. Many numbers here are counted from the
 * grant data, so editing that data means updating them.
 */
#include <gtest/gtest.h>

#include <map>

#include "config/capabilities.h"

using namespace qv::config;

namespace {

// The second field marks a page loaded from the app's own origin; kRemoteMain uses the right label
// but a foreign origin.
const Caller kMain{"main", true};
const Caller kOverlay{"mute-overlay", true};
const Caller kRemoteMain{"main", false};
// BaseDirs gives the roaming data folder first and the temporary folder second; the tests expect
// the results built from these two roots.
const BaseDirs kDirs{"/home/p/.local/share/com.quillmora.vorn", "/tmp"};

}  // namespace

TEST(CapabilitySet, CountsFromTheData) {
  const auto& rows = shell_plugin_grants();
  std::size_t entries = 0;
  std::map<std::string, std::size_t> per_plugin;
  std::map<std::uint32_t, std::size_t> per_scope;
  for (const auto& r : rows) {
    entries += r.entries.size();
    // Keys look like "plugin:fs|remove"; skipping the 7 characters of "plugin:" and stopping at
    // "|" yields "fs".
    std::string plugin = r.key.substr(7, r.key.find('|') - 7);
    ++per_plugin[plugin];
    for (const auto& e : r.entries) {
      EXPECT_TRUE(e.local_only);
      EXPECT_EQ(e.windows, std::vector<std::string>{"main"});
      EXPECT_TRUE(e.webviews.empty());
      // Only entries that carry a scope id are counted, grouped by that id.
      if (e.scope) ++per_scope[*e.scope];
    }
  }
  // 121 rows hold 134 entries, so some keys carry more than one grant entry; the per-plugin counts
  // below also add up to 121.
  EXPECT_EQ(rows.size(), 121u);
  EXPECT_EQ(entries, 134u);
  const std::map<std::string, std::size_t> expected = {
      {"app", 7},  {"autostart", 3}, {"event", 4}, {"fs", 11},      {"global-shortcut", 3}, {"image", 5},
      {"menu", 22}, {"opener", 2},   {"os", 8},    {"path", 8},     {"process", 2},         {"resources", 1},
      {"tray", 11}, {"updater", 4},  {"webview", 4}, {"window", 26}};
  EXPECT_EQ(per_plugin, expected);
  // Scope ids 1 to 5 each belong to one entry, and id 6 is shared by two entries.
  EXPECT_EQ(per_scope, (std::map<std::uint32_t, std::size_t>{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 2}}));

  Authority a;
  // The allowed map has exactly the shell rows plus the host rows, so no key appears in both
  // lists.
  EXPECT_EQ(a.allowed().size(), 121u + host_plugin_grants().size());
  EXPECT_TRUE(a.denied().empty());
  ASSERT_EQ(a.command_scopes().size(), 6u);
  for (std::uint32_t n = 1; n <= 5; ++n) {
    // Scopes 1 to 5 each allow the one pattern below $APPDATA and deny nothing.
    EXPECT_EQ(a.command_scopes().at(n).allow, (std::vector<nlohmann::json>{{{"path", "$APPDATA/Quillmora/**"}}}));
    EXPECT_TRUE(a.command_scopes().at(n).deny.empty());
  }
  EXPECT_EQ(a.command_scopes().at(6).allow,
            (std::vector<nlohmann::json>{{{"path", "$TEMP"}}, {{"path", "$TEMP/**"}}}));
  // The fs plugin has no global allow list, so file access rests entirely on the per-command
  // scopes.
  EXPECT_TRUE(a.global_scopes().at("fs").allow.empty());
  EXPECT_EQ(a.global_scopes().at("opener").allow.size(), 4u);
}

// Each case gives a command key, the calling page and whether the Authority must admit it.
TEST(CapabilitySet, GrantsAndRefusals) {
  Authority a;
  struct Case {
    std::string key;
    Caller caller;
    bool ok;
  } cases[] = {
      {"plugin:app|version", kMain, true},
      {"plugin:app|bundle_type", kMain, true},
      {"plugin:updater|check", kMain, true},
      {"plugin:updater|download", kMain, true},
      {"plugin:updater|install", kMain, true},
      {"plugin:updater|stop_check", kMain, true},
      {"plugin:updater|stop_check", kOverlay, false},
      {"plugin:event|listen", kMain, true},
      {"plugin:event|unlisten", kMain, true},
      {"plugin:os|hostname", kMain, true},
      {"plugin:autostart|is_enabled", kMain, true},
      {"plugin:autostart|enable", kMain, true},
      {"plugin:autostart|disable", kMain, true},
      {"plugin:global-shortcut|register", kMain, true},
      {"plugin:global-shortcut|unregister", kMain, true},
      {"plugin:fs|read_dir", kMain, true},
      {"plugin:fs|remove", kMain, true},
      {"plugin:window|internal_toggle_maximize", kMain, true},
      {"plugin:secure-store|get", kMain, true},
      {"plugin:secure-store|set", kMain, true},
      {"plugin:window|set_title", kMain, false},
      {"plugin:window|destroy", kMain, false},
      {"plugin:window|set_size", kMain, false},
      {"plugin:window|close", kMain, false},
      {"plugin:shell|execute", kMain, false},
      {"plugin:app|Version", kMain, false},        // exact key only
      {"plugin:app|version ", kMain, false},
      {"plugin:app|version", kOverlay, false},     // no entry names the overlay window
      {"plugin:event|listen", kOverlay, false},
      {"plugin:secure-store|get", kOverlay, false},
      {"plugin:app|version", kRemoteMain, false},  // page not from the app's origin
      {"plugin:app|version", {"mainx", true}, false},
      {std::string(kChannelFetchCommand), kOverlay, true},
      {"get_hardware_id", kOverlay, true},         // the app's own commands: any page
      {"show_mute_overlay", kOverlay, true},
      {"set_minimize_to_tray", kMain, true},
  };
  // Every refusal must carry the same ACL text built from the exact key.
  for (const auto& c : cases) {
    Verdict v = a.check_command(c.key, c.caller);
    EXPECT_EQ(v.ok, c.ok) << c.key << " from " << c.caller.window_label;
    if (!c.ok) {
      EXPECT_EQ(v.error, "Command " + c.key + " not allowed by ACL");
    } else {
      EXPECT_TRUE(v.error.empty());
    }
  }
  EXPECT_EQ(a.check_command("plugin:window|set_title", kMain).error,
            "Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ(a.check_command("plugin:window|destroy", kMain).error,
            "Command plugin:window|destroy not allowed by ACL");
}

// Each case gives the command, the raw path, whether it is admitted and the normalised absolute
// path the Verdict must report.
TEST(CapabilitySet, FileScopes) {
  Authority a;
  const std::string app = kDirs.appdata;
  struct Case {
    std::string key;
    std::string path;
    bool ok;
    std::string resolved;
  } cases[] = {
      // Start-up clean-up: list the temporary folder, remove entries below it.
      {"plugin:fs|read_dir", "$TEMP", true, "/tmp"},
      {"plugin:fs|read_dir", "/tmp", true, "/tmp"},
      {"plugin:fs|read_dir", "/tmp/", true, "/tmp"},
      {"plugin:fs|read_dir", "$TEMP/sub/dir", true, "/tmp/sub/dir"},
      {"plugin:fs|remove", "$TEMP/quillmora-vorn-update-1", true, "/tmp/quillmora-vorn-update-1"},
      {"plugin:fs|remove", "/tmp/a/./b", true, "/tmp/a/b"},
      {"plugin:fs|read_dir", "/home/p", false, ""},
      {"plugin:fs|read_dir", "/", false, ""},
      {"plugin:fs|remove", "/home/p/file", false, ""},
      // ".." cannot leave a scope.
      {"plugin:fs|remove", "$TEMP/../etc/passwd", false, ""},
      {"plugin:fs|remove", "/tmp/../etc", false, ""},
      {"plugin:fs|remove", "/tmp/a/../../etc", false, ""},
      {"plugin:fs|read_dir", "$TEMP/..", false, ""},
      {"plugin:fs|remove", "/tmp/a/..", true, "/tmp"},
      {"plugin:fs|remove", "/tmp/a/b/../c", true, "/tmp/a/c"},
      {"plugin:fs|remove", "/../tmp/x", true, "/tmp/x"},       // ".." at the root stays at the root
      {"plugin:fs|remove", "/tmpx/a", false, ""},              // a name sharing the prefix is outside
      {"plugin:fs|remove", "$TEMPX/a", false, ""},
      {"plugin:fs|remove", "tmp/a", false, ""},                // relative paths are refused
      {"plugin:fs|remove", "", false, ""},
      // The program's own folder below the roaming data.
      {"plugin:fs|remove", "$APPDATA/Quillmora/config.json", true, app + "/Quillmora/config.json"},
      {"plugin:fs|remove", "$APPDATA/Quillmora/a/b", true, app + "/Quillmora/a/b"},
      {"plugin:fs|remove", "$APPDATA/Quillmora", false, ""},   // "**" needs a level below
      {"plugin:fs|remove", "$APPDATA/Other/x", false, ""},
      {"plugin:fs|remove", "$APPDATA/Quillmora/../Other/x", false, ""},
      {"plugin:fs|read_text_file", "$APPDATA/Quillmora/vorn.json", true, app + "/Quillmora/vorn.json"},
      {"plugin:fs|write_text_file", "$APPDATA/Quillmora/vorn.json", true, app + "/Quillmora/vorn.json"},
      {"plugin:fs|exists", "$APPDATA/Quillmora/vorn.json", true, app + "/Quillmora/vorn.json"},
      {"plugin:fs|mkdir", "$APPDATA/Quillmora/sub", true, app + "/Quillmora/sub"},
      {"plugin:fs|read_text_file", "$TEMP/x", false, ""},      // scope 6 belongs to read_dir and remove
      {"plugin:fs|read_dir", "$APPDATA/Quillmora/x", false, ""},
      {"plugin:fs|read_file", "$APPDATA/Quillmora/x", false, ""},  // granted unscoped only: no path at all
  };
  for (const auto& c : cases) {
    // All these cases come from the main window, so a refusal here reflects the path scope and not
    // the command grant.
    Verdict v = a.check_path(c.key, kMain, c.path, kDirs);
    EXPECT_EQ(v.ok, c.ok) << c.key << " " << c.path;
    if (c.ok) {
      EXPECT_EQ(v.resolved_path, c.resolved) << c.path;
    } else {
      // The error quotes the path as given, not its expanded or normalised form.
      EXPECT_EQ(v.error, "forbidden path: " + c.path) << c.path;
    }
  }
  // The command check comes first: the overlay page gets the ACL text, not a path verdict.
  EXPECT_EQ(a.check_path("plugin:fs|read_dir", kOverlay, "/tmp", kDirs).error,
            "Command plugin:fs|read_dir not allowed by ACL");
  // Without a resolvable data folder nothing under "$APPDATA" is admitted.
  BaseDirs no_home{"", "/tmp"};
  // An empty data folder must not make $APPDATA stand for the root, so both the variable form and
  // the literal path it would collapse to are refused.
  EXPECT_FALSE(a.check_path("plugin:fs|remove", kMain, "$APPDATA/Quillmora/x", no_home));
  EXPECT_FALSE(a.check_path("plugin:fs|remove", kMain, "/Quillmora/x", no_home));
}

TEST(CapabilitySet, OpenerUrlScope) {
  Authority a;
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"https://example.com/download?x=1&y=2", true}, {"http://127.0.0.1:8080/", true},
      {"mailto:someone@example.com", true},           {"tel:+79990001122", true},
      {"file:///etc/passwd", false},                   {"javascript:alert(1)", false},
      {"ftp://example.com", false},                    {"HTTPS://example.com", false},
      {"xhttps://example.com", false},                 {"", false},
  };
  for (const auto& c : cases) {
    // Admitted URLs are not checked for error text; only refusals must read "forbidden url: "
    // followed by the URL.
    Verdict v = a.check_url("plugin:opener|open_url", kMain, c.url);
    EXPECT_EQ(v.ok, c.ok) << c.url;
    if (!c.ok) {
      EXPECT_EQ(v.error, "forbidden url: " + c.url);
    }
  }
  // A page the opener command is not granted to gets the ACL text before any URL match happens.
  EXPECT_EQ(a.check_url("plugin:opener|open_url", kOverlay, "https://x").error,
            "Command plugin:opener|open_url not allowed by ACL");
}

TEST(PathRules, NormaliseAndMatch) {
  // Relative and empty paths give nullopt. Repeated slashes, "." and a trailing slash are dropped,
  // ".." above the root stays at "/", and "..." is an ordinary name.
  const std::pair<const char*, std::optional<std::string>> norms[] = {
      {"/", "/"}, {"/a/b", "/a/b"}, {"//a///b/", "/a/b"}, {"/a/./b/.", "/a/b"}, {"/a/../b", "/b"},
      {"/../..", "/"}, {"/a/b/../../..", "/"}, {"a/b", std::nullopt}, {"", std::nullopt}, {"/a/...", "/a/..."},
  };
  for (const auto& [in, out] : norms) EXPECT_EQ(normalize_absolute_path(in), out) << in;

  struct Match {
    const char* pattern;
    const char* path;
    bool ok;
  } matches[] = {
      {"/t", "/t", true},          {"/t", "/t/x", false},       {"/t/**", "/t", false},
      {"/t/**", "/t/x", true},     {"/t/**", "/t/x/y/z", true}, {"/t/**/z", "/t/z", true},
      {"/t/**/z", "/t/a/b/z", true}, {"/t/**/z", "/t/a/b", false}, {"/t/*.json", "/t/a.json", true},
      {"/t/*.json", "/t/a/b.json", false}, {"/t/*", "/t/", false}, {"/t", "t", false},
  };
  for (const auto& m : matches) EXPECT_EQ(path_matches(m.pattern, m.path), m.ok) << m.pattern << " ~ " << m.path;

  struct Wild {
    const char* pattern;
    const char* text;
    bool ok;
  } wilds[] = {
      {"http://*", "http://", true}, {"http://*", "http:/", false}, {"*a*b", "xxaxxb", true},
      {"*a*b", "xxaxxbc", false},    {"main", "main", true},        {"main", "main2", false},
      {"**", "", true},              {"a*", "a", true},
  };
  for (const auto& w : wilds) EXPECT_EQ(wildcard_matches(w.pattern, w.text), w.ok) << w.pattern << " ~ " << w.text;
}

// Variables are expanded only at the start of the path and only as a whole name, so "$TEMPORARY/a"
// and "/x/$TEMP" come back unchanged.
TEST(PathRules, VariableExpansion) {
  EXPECT_EQ(expand_path_variables("$TEMP", kDirs), "/tmp");
  EXPECT_EQ(expand_path_variables("$TEMP/a", kDirs), "/tmp/a");
  EXPECT_EQ(expand_path_variables("$APPDATA/Quillmora", kDirs), kDirs.appdata + "/Quillmora");
  EXPECT_EQ(expand_path_variables("$TEMPORARY/a", kDirs), "$TEMPORARY/a");
  EXPECT_EQ(expand_path_variables("/x/$TEMP", kDirs), "/x/$TEMP");
}
