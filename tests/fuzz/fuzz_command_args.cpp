// Command names and JSON arguments as a page sends them over the bridge, through the shell's
// routing, argument readers and plugins. File scopes admit nothing, so no file is touched.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <atomic>
#include <memory>

#include "platform/url_opener.h"
#include "shell/app.h"
#include "shell/args.h"
#include "shell/fake_backend.h"
#include "shell/plugins/plugins.h"

namespace {

// Answers every URL with nullopt and opens nothing.
class NoOpener : public qv::platform::UrlOpener {
 public:
  std::optional<std::string> open(const std::string&) override { return std::nullopt; }
};

class ParsingShortcuts : public qv::platform::GlobalShortcuts {
 public:
  // Runs the real parse_shortcut so malformed text is rejected, but registers nothing, and
  // is_registered is always false.
  std::optional<std::string> register_shortcut(const std::string& t) override {
    if (!qv::platform::parse_shortcut(t)) return "invalid shortcut: " + t;
    return std::nullopt;
  }
  std::optional<std::string> unregister_shortcut(const std::string&) override { return std::nullopt; }
  bool is_registered(const std::string&) override { return false; }
  void set_handler(Handler) override {}
  void stop() override {}
};

// The first input byte picks one of these by modulo; the list includes an unknown plugin, a bare
// "plugin:" prefix and "open_url", which the custom handler below serves.
const std::vector<std::string> kCommands = {
    "plugin:app|version",         "plugin:app|shell_version",       "plugin:event|listen",
    "plugin:event|unlisten",      "plugin:event|emit",              "plugin:event|emit_to",
    "plugin:fs|read_dir",         "plugin:fs|remove",               "plugin:opener|open_url",
    "plugin:global-shortcut|register", "plugin:global-shortcut|unregister", "plugin:global-shortcut|is_registered",
    "plugin:os|platform",         "plugin:os|hostname",             "plugin:nope|x",
    "plugin:",                    "open_url",                       "get_minimize_to_tray",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The statics are built once and shared across all inputs; the recorded events and operations in
  // state are cleared at the end of each run.
  static qv::test::FakeState state;
  static NoOpener opener;
  static std::shared_ptr<qv::shell::AppCore> core = [] {
    qv::shell::ShellContext ctx;
    ctx.version = "1";
    // Every path check fails, so fs commands are refused before any file is reached, while every
    // URL passes.
    ctx.authorize = [](const std::string&, const std::string&, bool) {
      qv::shell::Access a;
      a.check_path = [](const std::string& p) {
        return qv::shell::PathVerdict{qv::shell::Status::fail("forbidden path: " + p), {}};
      };
      a.check_url = [](const std::string&) { return qv::shell::Status::ok(); };
      return a;
    };
    auto b = qv::test::fake_builder(state);
    b.plugin(qv::shell::plugins::make_opener_plugin(opener))
        .plugin(qv::shell::plugins::make_global_shortcut_plugin(std::make_unique<ParsingShortcuts>()))
        .plugin(qv::shell::plugins::make_fs_plugin())
        .plugin(qv::shell::plugins::make_os_plugin());
    // Claims only "open_url"; returning false for other names leaves them to the core's own
    // routing.
    b.invoke_handler([](const qv::shell::InvokeRequest& req) {
      if (req.cmd != "open_url") return false;
      std::string url;
      // A missing or non-string "url" is rejected with arg_string's error, otherwise the call
      // resolves to null, so either way it gets exactly one answer.
      if (auto st = qv::shell::arg_string(req.args, req.cmd, "url", url); !st) req.responder.reject(st.error());
      else req.responder.resolve(nullptr);
      return true;
    });
    return b.build(std::move(ctx));
  }();
  // An empty input has no selector byte.
  if (size == 0) return 0;
  // A leading 0xff takes the command name raw from the next bytes, at most 16 of them: a 6-byte
  // input gives a 5-byte name. The same bytes also form the argument text, so name and arguments
  // overlap.
  std::string cmd = data[0] == 0xff ? std::string(reinterpret_cast<const char*>(data + 1), size > 16 ? 16 : size - 1)
                                    : kCommands[data[0] % kCommands.size()];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto answers = std::make_shared<std::atomic<int>>(0);
  qv::shell::InvokeRequest req;
  req.cmd = cmd;
  // As the bridge reads a call: text nested past the limit is answered there, before the shell.
  auto args = qv::shell::call_args_from_text(cmd, text);
  // A refusal must carry a message; an empty one traps.
  if (auto* refused = std::get_if<std::string>(&args)) {
    if (refused->empty()) __builtin_trap();
    return 0;
  }
  req.args = std::move(std::get<qv::shell::Json>(args));
  req.window_label = "main";
  // Any first byte of 0x80 or above marks the call as not local, so raw-named commands always
  // arrive as non-local.
  req.local = (data[0] & 0x80) == 0;
  // Counts every answer, whether it resolves or rejects.
  req.responder = qv::shell::Responder([answers](bool, const qv::shell::Json&) { ++*answers; });
  core->invoke(std::move(req));
  // Work handed to the runtime or the loop ends within the bound; every call is answered once.
  if (!qv::test::drain_until(state, [&] { return answers->load() > 0; }, 2000)) __builtin_trap();
  if (answers->load() != 1) __builtin_trap();
  // The events and operations are cleared under the state's mutex so they do not build up across
  // inputs.
  std::lock_guard lk(state.mu);
  state.events.clear();
  state.ops.clear();
  return 0;
}
