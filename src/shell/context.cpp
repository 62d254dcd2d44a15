/*
 * Turns the loaded application context into the shell's view: identity text, one WindowSpec per
 * window marked for creation, the default icon, the plugin settings and two callbacks. authorize
 * runs access_for against the authority with base directories computed once from the identifier.
 * serve_asset answers requests from the asset store. Both callbacks hold the context's shared
 * pointer, so it lives as long as they do.
 */
#include "shell/context.h"

#include "config/installer_kind.h"
#include "config/protocol.h"

namespace qv::shell {

namespace {

WindowSpec window_spec_from(const config::WindowConfig& w) {
  WindowSpec s;
  s.label = w.label;
  s.url = w.url;
  s.title = w.title;
  s.width = w.width;
  s.height = w.height;
  s.min_width = w.minWidth;
  s.min_height = w.minHeight;
  s.center = w.center;
  // Dark only when a theme is set and it is Dark; no theme gives false.
  s.dark = w.theme && *w.theme == config::Theme::Dark;
  s.visible = w.visible;
  s.focused = w.focus;
  s.resizable = w.resizable;
  s.decorations = w.decorations;
  s.transparent = w.transparent;
  s.always_on_top = w.alwaysOnTop;
  s.skip_taskbar = w.skipTaskbar;
  s.shadow = w.shadow;
  return s;
}

}  // namespace

Access access_for(const config::AppContext& ctx, const config::BaseDirs& dirs, const std::string& key,
                  const std::string& window_label, bool local) {
  config::Caller caller{window_label, local};
  config::Verdict v = ctx.authority.check_command(key, caller);
  // A refused command returns the failure with both check functions left empty.
  if (!v) return Access{Status::fail(v.error), {}, {}};
  // The checks hold a raw pointer into ctx, so ctx must outlive the returned Access.
  // shell_context_from's authorize ensures this by holding ctx through a shared pointer.
  const config::Authority* auth = &ctx.authority;
  Access a;
  // The directories, key and caller are captured by copy, so the checks stay valid after this
  // call's arguments are gone.
  a.check_path = [auth, dirs, key, caller](const std::string& path) {
    config::Verdict pv = auth->check_path(key, caller, path, dirs);
    if (!pv) return PathVerdict{Status::fail(pv.error), {}};
    // On success the path the authority resolved is returned, not the one given.
    return PathVerdict{Status::ok(), pv.resolved_path};
  };
  a.check_url = [auth, key, caller](const std::string& url) {
    config::Verdict uv = auth->check_url(key, caller, url);
    return uv ? Status::ok() : Status::fail(uv.error);
  };
  return a;
}

ShellContext shell_context_from(std::shared_ptr<const config::AppContext> ctx) {
  ShellContext s;
  s.product_name = ctx->config.identity.product_name;
  s.version = ctx->config.identity.version_text;
  s.identifier = ctx->config.identity.identifier;
  // bundle_type stays empty when no installer kind is known.
  if (auto kind = config::current_installer_kind()) s.bundle_type = std::string(config::installer_kind_name(*kind));
  for (const auto& w : ctx->config.windows)
    if (w.create) s.windows.push_back(window_spec_from(w));
  s.icon.width = int(ctx->default_icon.width);
  s.icon.height = int(ctx->default_icon.height);
  s.icon.rgba = ctx->default_icon.rgba;
  s.plugin_settings = ctx->config.plugins;
  config::BaseDirs dirs = config::default_base_dirs(s.identifier);
  s.authorize = [ctx, dirs](const std::string& key, const std::string& label, bool local) {
    return access_for(*ctx, dirs, key, label, local);
  };
  s.serve_asset = [ctx](const std::string& path, const std::string& origin) {
    AssetResponse r;
    // Without an asset store every request gets a 500 with the path in a plain-text body.
    if (!ctx->assets) {
      r.status = 500;
      r.mime = "text/plain";
      r.body = "asset not found: " + path;
      return r;
    }
    config::ProtocolResponse pr = config::answer_request(*ctx->assets, config::ProtocolRequest{path, origin});
    r.status = pr.status;
    r.mime = pr.content_type;
    r.body.assign(pr.body.begin(), pr.body.end());
    return r;
  };
  return s;
}

}  // namespace qv::shell
