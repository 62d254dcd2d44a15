#pragma once

// The application context: the constant configuration the program carries, built once
// at start-up on a thread of its own and then read-only for the life of the process.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/assets.h"
#include "config/capabilities.h"
#include "core/semver.h"

namespace qv::config {

struct Identity {
  std::string product_name;   // "Quillmora Vorn"
  std::string version_text;   // "0.3.20-vorn"
  SemVer version;             // parsed
  std::string identifier;     // build setting QV_APP_IDENTIFIER
};

struct Url {
  std::string scheme, host;
  std::uint16_t port = 0;
  std::string path;
};
std::optional<Url> parse_url(std::string_view text);

struct BuildSection {
  Url dev_url;                     // http://localhost:1420 (development builds only)
  std::string frontend_dist = "../dist";
};

enum class Theme { Light, Dark };

// The shell's window configuration, fields named as the shell names them.
struct WindowConfig {
  std::string label;
  std::string url;  // app page path, "index.html"
  std::string title;
  double width = 800, height = 600;
  std::optional<double> minWidth, minHeight, maxWidth, maxHeight;
  bool center = false;
  std::optional<Theme> theme;
  bool create = true, visible = true, focus = true, resizable = true, maximizable = true,
       minimizable = true, closable = true, decorations = true, shadow = true,
       dragDropEnabled = true, fullscreen = false, maximized = false, transparent = false,
       alwaysOnTop = false, alwaysOnBottom = false, contentProtected = false,
       skipTaskbar = false, incognito = false, zoomHotkeysEnabled = false,
       browserExtensionsEnabled = false, useHttpsScheme = false, javascriptDisabled = false;
};

struct SecuritySection {
  std::optional<std::string> csp;      // none
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  bool isolation = false;
  std::vector<std::string> capabilities;  // empty: every capability of the project applies
  bool with_global_api = false;            // no global API object published to pages
};

struct BundleSection {
  bool active = true;
  std::vector<std::string> icons;
  std::string webview_install_mode = "downloadBootstrapper";
  bool webview_install_silent = true;
};

struct PackageInfo {
  std::string name;         // "Quillmora Vorn"
  SemVer version;
  std::string authors;      // "you"
  std::string description;  // "Quillmora Vorn - Voice chat for gaming vorns"
  std::string crate_name;   // build setting QV_PACKAGE_NAME, e.g. "quillmora-vorn"
};

// Straight RGBA, 8 bits a channel, rows top to bottom.
struct Icon {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};
Icon default_window_icon();  // 32 x 32, 4,096 bytes
// The same mark at `size` x `size` pixels (the Windows icon's images).
Icon render_window_icon(std::uint32_t size);

struct AppConfig {
  Identity identity;
  BuildSection build;
  std::vector<WindowConfig> windows;  // exactly "main"
  SecuritySection security;
  BundleSection bundle;
  nlohmann::json plugins;  // {"updater": {"endpoints": [..], "pubkey": ".."}}
};

struct AppContext {
  AppConfig config;
  const AssetTable* assets = nullptr;  // the embedded table
  PackageInfo package;
  Icon default_icon;
  Authority authority;

  const WindowConfig* window(std::string_view label) const;
  std::vector<std::string> updater_endpoints() const;
  std::string updater_pubkey() const;
};

// The update endpoint's templates on the service host `host` ("updates.example" or
// "127.0.0.1:8443"): "https://", the host and the endpoint's fixed path; none without a host.
std::vector<std::string> update_endpoints_for(std::string_view host);

// Build setting QV_UPDATER_CA_FILE: a PEM file of authorities the update client trusts beside
// the system's; empty for none.
std::string_view updater_ca_file();

// Assembles the context from the constants; no file, registry or network access.
// Throws std::runtime_error when a constant text (development URL, version) does not parse.
AppContext build_app_context();

// Body of the start-up thread: calls build_app_context and nothing else.
AppContext context_thread_body();

inline constexpr std::size_t kStartupStackSize = 8u * 1024u * 1024u;

// Runs `body` (default context_thread_body) on a new thread with an 8 MiB stack and
// waits for it. The error text is "unable to create thread with 8MiB stack: <cause>"
// when the thread cannot be made, or "building the application context failed: <cause>".
std::variant<AppContext, std::string> build_context_on_startup_thread(
    const std::function<AppContext()>& body = context_thread_body);

// Start routine's form: the context, or the error on standard error and exit code 101.
AppContext build_context_or_exit(const std::function<AppContext()>& body = context_thread_body);

}  // namespace qv::config
