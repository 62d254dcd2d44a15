/*
 * Tests build_app_context and the helpers that run it at startup. The context bundles the parsed
 * configuration (identity, build URLs, one window, security, bundle and plugin settings), the
 * package metadata and an Authority built from both grant lists. It also carries a pointer to the
 * embedded asset table and a default icon, and these tests pin the values of each. The
 * startup-thread tests run a builder on a separate thread with a large stack. They check that a
 * thrown error returns as a prefixed message, or, through build_context_or_exit, ends the process
 * with code 101.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>

#include "config/app_context.h"
#include "config/capabilities.h"
#include "config/identity.h"

using namespace qv::config;

TEST(AppContext, IdentityWindowAndPackage) {
  AppContext ctx = build_app_context();
  const Identity& id = ctx.config.identity;
  EXPECT_EQ(id.product_name, "Quillmora Vorn");
  EXPECT_EQ(id.version_text, "0.3.20-vorn");
  // The version text is parsed into numeric parts plus the suffix after "-", with the remaining
  // text field left empty.
  EXPECT_EQ(id.version, (SemVer{0, 3, 20, "vorn", ""}));
  EXPECT_EQ(id.identifier, app_identifier());
  EXPECT_FALSE(id.identifier.empty());

  EXPECT_EQ(ctx.config.build.dev_url.scheme, "http");
  EXPECT_EQ(ctx.config.build.dev_url.port, 1420);
  EXPECT_EQ(ctx.config.build.frontend_dist, "../dist");

  ASSERT_EQ(ctx.config.windows.size(), 1u);
  // Windows are looked up by label; the overlay label used as a caller elsewhere has no window
  // configuration, so the lookup returns null.
  const WindowConfig* w = ctx.window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(ctx.window("mute-overlay"), nullptr);
  EXPECT_EQ(w->url, "index.html");
  EXPECT_EQ(w->title, "Quillmora Vorn");
  EXPECT_EQ(w->width, 900);
  EXPECT_EQ(w->height, 650);
  EXPECT_EQ(w->minWidth, 800);
  EXPECT_EQ(w->minHeight, 600);
  // Neither upper size limit is set, so the window can grow without bound.
  EXPECT_FALSE(w->maxWidth || w->maxHeight);
  EXPECT_TRUE(w->center);
  EXPECT_EQ(w->theme, Theme::Dark);
  EXPECT_TRUE(w->visible && w->resizable && w->decorations && w->closable && w->focus);
  EXPECT_FALSE(w->fullscreen || w->maximized || w->transparent || w->alwaysOnTop || w->skipTaskbar ||
               w->zoomHotkeysEnabled || w->useHttpsScheme);

  EXPECT_FALSE(ctx.config.security.csp);
  EXPECT_FALSE(ctx.config.security.with_global_api);
  EXPECT_TRUE(ctx.config.security.capabilities.empty());
  EXPECT_EQ(ctx.config.bundle.icons.size(), 5u);

  EXPECT_EQ(ctx.package.name, "Quillmora Vorn");
  EXPECT_EQ(ctx.package.version.to_string(), "0.3.20-vorn");
  EXPECT_EQ(ctx.package.authors, "you");
  EXPECT_EQ(ctx.package.description, "Quillmora Vorn - Voice chat for gaming vorns");
  EXPECT_NE(ctx.package.crate_name.find('-'), std::string::npos);

  // The context points at the one embedded table rather than holding a copy.
  EXPECT_EQ(ctx.assets, &embedded_assets());
}

TEST(AppContext, CarriesTheProgramsGrant) {
  AppContext ctx = build_app_context();
  const auto& allowed = ctx.authority.allowed();
  std::size_t granted = 0;
  // Walks both grant lists and requires each row's key in the Authority, with the same entries in
  // the same order.
  for (const auto* rows : {&shell_plugin_grants(), &host_plugin_grants()}) {
    for (const auto& row : *rows) {
      ++granted;
      SCOPED_TRACE(row.key);
      auto it = allowed.find(row.key);
      if (it == allowed.end()) {
        ADD_FAILURE() << "not granted";
        continue;
      }
      // A count mismatch ends the test here, before the per-entry loop could index past the
      // shorter list.
      ASSERT_EQ(it->second.size(), row.entries.size());
      for (std::size_t i = 0; i < row.entries.size(); ++i) {
        const GrantEntry &got = it->second[i], &want = row.entries[i];
        EXPECT_EQ(got.local_only, want.local_only) << i;
        EXPECT_EQ(got.windows, want.windows) << i;
        EXPECT_EQ(got.webviews, want.webviews) << i;
        EXPECT_EQ(got.scope, want.scope) << i;
      }
    }
  }
  // The shell plugins' keys, the login-token store's three and the stop of an update check,
  // nothing more and nothing denied.
  EXPECT_EQ(granted, 125u);
  // Because every row was found, an equal size means the Authority holds no key beyond the two
  // lists.
  EXPECT_EQ(allowed.size(), granted);
  EXPECT_TRUE(ctx.authority.denied().empty());
  EXPECT_EQ(ctx.authority.command_scopes().size(), 6u);
  const Caller main_page{"main", true};
  // A Verdict converts to its ok flag, so these checks read it directly.
  EXPECT_TRUE(ctx.authority.check_command("plugin:secure-store|get", main_page));
  EXPECT_TRUE(ctx.authority.check_command("plugin:updater|check", main_page));
  EXPECT_TRUE(ctx.authority.check_command("plugin:updater|stop_check", main_page));
  EXPECT_FALSE(ctx.authority.check_command("plugin:shell|execute", main_page));
}

TEST(AppContext, UpdaterIsTheOnlyPluginWithSettings) {
  AppContext ctx = build_app_context();
  ASSERT_TRUE(ctx.config.plugins.is_object());
  EXPECT_EQ(ctx.config.plugins.size(), 1u);
  const auto& updater = ctx.config.plugins.at("updater");
  EXPECT_EQ(updater.size(), 2u);
  ASSERT_TRUE(updater.at("endpoints").is_array());
  ASSERT_TRUE(updater.at("pubkey").is_string());
  // The accessors must report the same endpoint count and key as the raw plugin JSON.
  EXPECT_EQ(ctx.updater_endpoints().size(), updater.at("endpoints").size());
  EXPECT_EQ(ctx.updater_pubkey(), updater.at("pubkey").get<std::string>());
}

TEST(AppContext, TheUpdateEndpointIsTheServiceHostWithTheProgramsPath) {
  const std::string path = "/api-vorn/update/{{target}}/{{arch}}/{{current_version}}";
  struct Row {
    std::string host;
    std::vector<std::string> want;
  } rows[] = {
      {"updates.quillmora.example", {"https://updates.quillmora.example" + path}},
      {"127.0.0.1:8443", {"https://127.0.0.1:8443" + path}},
      {"", {}},  // a build without a host has no endpoint (and its configure step said so)
  };
  for (const auto& r : rows) EXPECT_EQ(update_endpoints_for(r.host), r.want) << r.host;
  // The build's own configuration holds what its host setting gives.
  AppContext ctx = build_app_context();
  // When the build has no host configured this list is empty and the loop checks nothing.
  for (const auto& e : ctx.updater_endpoints()) {
    EXPECT_TRUE(e.starts_with("https://")) << e;
    EXPECT_TRUE(e.ends_with(path)) << e;
  }
}

TEST(AppContext, DefaultIconIs32By32StraightRgba) {
  Icon icon = default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 by 32 pixels at 4 bytes each is 4096 bytes, i.e. 1024 pixels.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  std::size_t opaque = 0, clear = 0;
  for (std::size_t i = 0; i < 1024; ++i) {
    std::uint8_t a = icon.rgba[i * 4 + 3];
    if (a == 255) ++opaque;
    if (a == 0) {
      ++clear;
      // A fully transparent pixel must carry zero colour, so no stray colour shows where alpha is
      // ignored.
      EXPECT_EQ(icon.rgba[i * 4] | icon.rgba[i * 4 + 1] | icon.rgba[i * 4 + 2], 0) << i;
    }
  }
  EXPECT_GT(opaque, 600u);            // a drawn mark, not an empty image
  EXPECT_GT(clear, 4u);               // with transparent corners
  // Index 3 is the alpha byte of pixel 0, the top-left corner.
  EXPECT_EQ(icon.rgba[3], 0);         // top-left corner
  EXPECT_EQ(icon.rgba, build_app_context().default_icon.rgba);
}

TEST(AppContext, UrlParsing) {
  auto u = parse_url("http://localhost:1420");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host, "localhost");
  EXPECT_EQ(u->path, "/");
  // Refused in turn: no scheme, empty host, a port above 65535, an empty port, a space in the
  // scheme and an empty scheme.
  for (const char* bad : {"localhost:1420", "http://", "http://h:99999", "http://h:", "ht tp://h", "://h"}) {
    EXPECT_FALSE(parse_url(bad)) << bad;
  }
}

TEST(StartupThread, RunsTheBodyOnAnEightMebibyteStack) {
  std::size_t stack = 0;
  // The stack size is read from inside the body, so it measures the thread the builder actually
  // runs on.
  auto r = build_context_on_startup_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return context_thread_body();
  });
  ASSERT_TRUE(std::holds_alternative<AppContext>(r));
  // pthread_getattr_np may report more than was asked for, hence at least rather than equal.
  EXPECT_GE(stack, kStartupStackSize);
  EXPECT_EQ(std::get<AppContext>(r).config.identity.product_name, "Quillmora Vorn");
}

TEST(StartupThread, BuilderFailureIsReported) {
  auto r = build_context_on_startup_thread([]() -> AppContext { throw std::runtime_error("invalid version: x"); });
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  // The thrown message is kept after a fixed prefix, so the cause reaches the caller as text.
  EXPECT_EQ(std::get<std::string>(r), "building the application context failed: invalid version: x");
}

TEST(StartupThread, FailureExitsWith101) {
  // EXPECT_EXIT runs the call in a child process; it must exit with code 101 and print the message
  // the pattern matches.
  EXPECT_EXIT(build_context_or_exit([]() -> AppContext { throw std::runtime_error("boom"); }),
              testing::ExitedWithCode(101), "building the application context failed: boom");
  // Without a failing builder the default build returns a context normally.
  AppContext ok = build_context_or_exit();
  EXPECT_EQ(ok.config.windows.size(), 1u);
}
