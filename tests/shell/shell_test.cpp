/*
 * Runs the shell's command bridge, argument readers, plugins and application core against a fake
 * backend. Each test builds an AppCore with test::fake_builder over a test::FakeState, sends
 * invoke requests the way a page would, and checks two things: the answer recorded in a
 * test::Answer, and what the fake records (windows, ops, events, exits). Harness wires in the
 * capability check through access_for, with per-test base folders, plus the fs and os plugins.
 * Work handed to the loop runs only while the test drains it with test::drain_until, so threaded
 * tests drain while workers or listeners wait. The updater tests add an HTTP fake that can hold
 * answers and an installer launcher that records calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "../support/recording_url_opener.h"
#include "../support/temp_dir.h"
#include "config/app_context.h"
#include "fake_backend.h"
#include "shell/args.h"
#include "shell/async_runtime.h"
#include "shell/bridge_script.h"
#include "shell/context.h"
#include "platform/paths.h"
#include "shell/plugins/plugins.h"
#include "../updater/fake_http.h"
#include "../updater/signing.h"

namespace fs = std::filesystem;
using qv::shell::Json;
using namespace qv;

namespace {

using qv::test_support::RecordingUrlOpener;
using qv::test_support::TempDir;

// Built once on first use and shared by every authorize call of every Harness. Initialisation of a
// function-local static is thread-safe by the language rule, so concurrent first calls still build
// it only once.
const config::AppContext& app_context() {
  static const config::AppContext ctx = config::build_app_context();
  return ctx;
}

// A shell over the real capability set, with the file scopes' bases under `base`.
struct Harness {
  // The fake backend's record, shared with the core the builder makes. Tests read its windows,
  // ops, events and exits, and set its during_run hook.
  test::FakeState state;
  // Built in the constructor and held by shared pointer, because handles taken from it can keep
  // the core alive (the AsyncRuntime test drops the last one on a worker).
  std::shared_ptr<shell::AppCore> core;
  // Counts how often the app's own handler ran the get_minimize_to_tray body. The ACL test expects
  // exactly two: the refused and misspelled calls never reach it.
  std::atomic<int> app_commands{0};

  // Plugins in `extra` are added after fs and os, in the order given. `plugin_settings` becomes
  // the context's plugin configuration, which the updater rig uses for its endpoint and key.
  explicit Harness(const fs::path& base, std::vector<std::unique_ptr<shell::Plugin>> extra = {},
                   Json plugin_settings = Json::object()) {
    // $APPDATA resolves under base/appdata and $TEMP under base/temp, as the file-scope tests
    // confirm by looking at those folders on disk.
    config::BaseDirs dirs{(base / "appdata").string(), (base / "temp").string()};
    shell::ShellContext ctx;
    ctx.plugin_settings = std::move(plugin_settings);
    ctx.product_name = "Quillmora Vorn";
    // This is the string plugin:app|version answers with. The updater builds its check address and
    // installer names from it and the product name.
    ctx.version = "0.3.20-vorn";
    ctx.identifier = "com.quillmora.vorn";
    // Exactly one window, labelled "main", is configured. Any other label a test passes, such as
    // "mute-overlay", names no configured window.
    shell::WindowSpec main;
    main.label = "main";
    ctx.windows.push_back(main);
    // Called for each command with the command key, the calling window's label and whether the
    // page is one of the app's own. `dirs` is captured by value because the lambda outlives the
    // constructor's locals.
    ctx.authorize = [dirs](const std::string& key, const std::string& label, bool local) {
      return shell::access_for(app_context(), dirs, key, label, local);
    };
    // The builder records everything into `state`. The fs and os plugins are always present, so
    // their keys exist for the ACL cases.
    auto b = test::fake_builder(state);
    b.plugin(shell::plugins::make_fs_plugin()).plugin(shell::plugins::make_os_plugin());
    for (auto& p : extra) b.plugin(std::move(p));
    // Returns false for any command it does not own, so the bridge goes on and answers "not
    // found". The comparison is exact, as the "Get_minimize_to_tray" case shows.
    b.invoke_handler([this](const shell::InvokeRequest& req) {
      if (req.cmd != "get_minimize_to_tray") return false;
      ++app_commands;
      req.responder.resolve(true);
      return true;
    });
    // `ctx` is moved into the core, so the authorize lambda and window list live as long as the
    // core does.
    core = b.build(std::move(ctx));
  }

  // Forwards to test::call on this harness's core and state. The defaults make it a call from the
  // main window's own page.
  std::shared_ptr<test::Answer> call(const std::string& cmd, Json args, const std::string& label = "main",
                                     bool local = true) {
    return test::call(*core, state, cmd, std::move(args), label, local);
  }
};

}  // namespace

// Every case answers exactly once, and an ACL refusal names the full command key it was asked for.
TEST(CommandBridge, PluginKeysPassTheCapabilityCheckForTheCallingWindow) {
  TempDir tmp;
  Harness h(tmp.path);
  struct Case {
    std::string cmd, label;
    bool local;
    bool ok;
    Json value;
  };
  // Expected values are the answer bodies. The bare key `plugin:app`, which has no command part,
  // is refused like any unknown key. Changing the case of an app command makes it not found rather
  // than refused, because it fails the handler's exact match.
  const std::vector<Case> cases = {
      {"plugin:app|version", "main", true, true, "0.3.20-vorn"},
      {"plugin:app|shell_version", "main", true, true, std::string(shell::kShellVersion)},
      {"plugin:app|version", "mute-overlay", true, false, "Command plugin:app|version not allowed by ACL"},
      {"plugin:os|platform", "mute-overlay", true, false, "Command plugin:os|platform not allowed by ACL"},
      // A page of another origin in the main window is not one of ours.
      {"plugin:app|version", "main", false, false, "Command plugin:app|version not allowed by ACL"},
      {"plugin:window|set_title", "main", true, false, "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:window|destroy", "main", true, false, "Command plugin:window|destroy not allowed by ACL"},
      {"plugin:secure-store|get", "mute-overlay", true, false, "Command plugin:secure-store|get not allowed by ACL"},
      {"plugin:app", "main", true, false, "Command plugin:app not allowed by ACL"},
      {"plugin:fs|copy_file", "main", true, false, "Command plugin:fs|copy_file not allowed by ACL"},
      // The app's own commands are outside the check, from any window.
      {"get_minimize_to_tray", "mute-overlay", true, true, true},
      {"get_minimize_to_tray", "main", true, true, true},
      {"Get_minimize_to_tray", "main", true, false, "Command Get_minimize_to_tray not found"},
      // A page of another origin gets none of them, and no body runs.
      {"get_minimize_to_tray", "main", false, false, "Command get_minimize_to_tray not allowed by ACL"},
      {"get_minimize_to_tray", "mute-overlay", false, false, "Command get_minimize_to_tray not allowed by ACL"},
  };
  // Each call is made with empty arguments, so a refusal can only come from the check, never from
  // argument reading.
  for (const auto& c : cases) {
    auto a = h.call(c.cmd, Json::object(), c.label, c.local);
    SCOPED_TRACE(c.cmd + " from " + c.label);
    ASSERT_TRUE(a->got);
    EXPECT_EQ(a->ok, c.ok);
    EXPECT_EQ(a->value, c.value);
    // A count of 1 shows the responder fired once: the refusal path does not also let a body
    // answer.
    EXPECT_EQ(a->count, 1);
  }
  // Only the two local get_minimize_to_tray calls reach the body. Non-local pages are refused
  // before it, whatever their window.
  EXPECT_EQ(h.app_commands.load(), 2);
}

// Paths are normalised before the scope check: a ".." that leaves a scope is refused, and one that
// stays inside is accepted.
TEST(CommandBridge, FileScopesAdmitOnlyNormalisedPathsInsideThem) {
  TempDir tmp;
  // Layout: temp holds one folder with a file inside. appdata holds a Quillmora folder with a
  // file, and a sibling Other that no granted path covers.
  fs::create_directories(tmp.path / "temp" / "app-updater-1" / "inner");
  std::ofstream(tmp.path / "temp" / "app-updater-1" / "inner" / "f.txt") << "x";
  fs::create_directories(tmp.path / "appdata" / "Quillmora");
  fs::create_directories(tmp.path / "appdata" / "Other");
  std::ofstream(tmp.path / "appdata" / "Quillmora" / "c.json") << "{}";
  Harness h(tmp.path);

  // Listing $TEMP shows just that one entry. Each entry carries its name and three kind flags.
  auto list = h.call("plugin:fs|read_dir", {{"path", "$TEMP"}});
  ASSERT_TRUE(list->ok) << list->value;
  ASSERT_EQ(list->value.size(), 1u);
  EXPECT_EQ(list->value[0], (Json{{"name", "app-updater-1"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", false}}));

  struct Refused {
    std::string cmd, path;
  };
  // The refused paths climb out with "..", list a base that grants no listing, or are absolute
  // paths outside every scope. Each refusal echoes the path exactly as the page sent it.
  const std::vector<Refused> refused = {
      {"plugin:fs|read_dir", "$TEMP/../appdata/Quillmora"},
      {"plugin:fs|read_dir", "$APPDATA/Quillmora"},  // listing is granted for $TEMP only
      {"plugin:fs|read_dir", "/etc"},
      {"plugin:fs|remove", "$APPDATA/Quillmora/../Other"},
      {"plugin:fs|remove", "$TEMP/../appdata/Other"},
      {"plugin:fs|remove", "/tmp/../etc/passwd"},
  };
  for (const auto& r : refused) {
    // Recursive is set on every refused call, so a refusal cannot come from the folder being
    // non-empty.
    auto a = h.call(r.cmd, {{"path", r.path}, {"options", {{"recursive", true}}}});
    SCOPED_TRACE(r.cmd + " " + r.path);
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(a->value, "forbidden path: " + r.path);
  }
  // Other still exists, which proves the refused recursive removals touched nothing on disk.
  EXPECT_TRUE(fs::exists(tmp.path / "appdata" / "Other"));

  // A non-recursive removal of a full folder fails and leaves it; the recursive one removes it.
  auto flat = h.call("plugin:fs|remove", {{"path", "$TEMP/app-updater-1"}});
  EXPECT_FALSE(flat->ok);
  EXPECT_TRUE(fs::exists(tmp.path / "temp" / "app-updater-1"));
  // Accepted even though "x" does not exist: after normalisation the path names app-updater-1
  // inside $TEMP.
  auto deep = h.call("plugin:fs|remove", {{"path", "$TEMP/x/../app-updater-1"}, {"options", {{"recursive", true}}}});
  EXPECT_TRUE(deep->ok) << deep->value;
  EXPECT_FALSE(fs::exists(tmp.path / "temp" / "app-updater-1"));

  // A file inside the app's own data folder may be removed without options.
  auto own = h.call("plugin:fs|remove", {{"path", "$APPDATA/Quillmora/c.json"}});
  EXPECT_TRUE(own->ok) << own->value;
  EXPECT_FALSE(fs::exists(tmp.path / "appdata" / "Quillmora" / "c.json"));

  // The option's type is checked like any argument, and the error names both the key and the
  // command.
  auto bad = h.call("plugin:fs|remove", {{"path", "$TEMP/a"}, {"options", {{"recursive", "yes"}}}});
  EXPECT_FALSE(bad->ok);
  EXPECT_EQ(bad->value, "invalid args `recursive` for command `plugin:fs|remove`: expected a boolean, found a string");
}

// A path is judged by what it really names: links inside the scopes that lead out of them, and
// texts the system call would read differently (a NUL), are refused and touch nothing.
TEST(CommandBridge, FileScopesJudgeWhatThePathReallyNames) {
  // A link inside the scope that points outside it is judged by its target. Removing the link
  // itself removes only the link.
  TempDir tmp;
  const fs::path outside = tmp.path / "outside";
  fs::create_directories(outside / "deep");
  std::ofstream(outside / "keep.txt") << "x";
  std::ofstream(outside / "deep" / "keep.txt") << "x";
  fs::create_directories(tmp.path / "temp");
  fs::create_directories(tmp.path / "appdata" / "Quillmora" / "sub");
  std::ofstream(tmp.path / "appdata" / "Quillmora" / "c.json") << "{}";
  // A folder link and a file link in $TEMP that both lead to the outside folder.
  fs::create_directory_symlink(outside, tmp.path / "temp" / "link_out");
  fs::create_symlink(outside / "keep.txt", tmp.path / "temp" / "file_link");
  // A folder to remove recursively that holds a link out: the link goes, never what it names.
  fs::create_directories(tmp.path / "temp" / "app-updater-2");
  // Recursive removal of app-updater-2 meets this link; the outside folder it names must survive.
  fs::create_directory_symlink(outside, tmp.path / "temp" / "app-updater-2" / "inner_link");
  Harness h(tmp.path);

  struct Refused {
    std::string cmd, path;
  };
  // Going through a link that leads out is refused for reading and for removing, at any depth. A
  // path whose parent does not exist cannot be resolved and is refused too.
  const std::vector<Refused> refused = {
      {"plugin:fs|read_dir", "$TEMP/link_out"},
      {"plugin:fs|read_dir", "$TEMP/link_out/deep"},
      {"plugin:fs|remove", "$TEMP/link_out/keep.txt"},
      {"plugin:fs|remove", "$TEMP/link_out/deep"},
      {"plugin:fs|read_dir", "$TEMP/missing/x"},  // cannot be resolved
      {"plugin:fs|remove", std::string("$APPDATA/Quillmora/\0x", 21)},
      {"plugin:fs|remove", std::string("$TEMP/\0", 7)},
  };
  for (const auto& r : refused) {
    auto a = h.call(r.cmd, {{"path", r.path}, {"options", {{"recursive", true}}}});
    SCOPED_TRACE(r.cmd + " " + r.path);
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(a->value, "forbidden path: " + r.path);
  }
  // Both appdata entries remain, so neither NUL path removed anything, even with recursive set.
  EXPECT_TRUE(fs::exists(tmp.path / "appdata" / "Quillmora" / "c.json"));
  EXPECT_TRUE(fs::exists(tmp.path / "appdata" / "Quillmora" / "sub"));

  // Links in the scope are removed as links.
  EXPECT_TRUE(h.call("plugin:fs|remove", {{"path", "$TEMP/app-updater-2"}, {"options", {{"recursive", true}}}})->ok);
  EXPECT_FALSE(fs::exists(tmp.path / "temp" / "app-updater-2"));
  auto link = h.call("plugin:fs|remove", {{"path", "$TEMP/link_out"}, {"options", {{"recursive", true}}}});
  EXPECT_TRUE(link->ok) << link->value;
  EXPECT_TRUE(h.call("plugin:fs|remove", {{"path", "$TEMP/file_link"}})->ok);
  // symlink_status checks the link itself rather than its target, so this shows the link is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path / "temp" / "link_out")));
  // Both outside files are still there after the link, the file link and the folder holding a link
  // were removed.
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::exists(outside / "deep" / "keep.txt"));
}

// arg_bool reads one key and reports each failure with the key, the command and the kind of value
// it found.
TEST(Args, TypeRulesNameTheKeyAndTheCommand) {
  struct Case {
    Json args;
    std::string error;  // empty: accepted
  };
  // An empty error means accepted, and members other than `enabled` are ignored. Missing keys,
  // wrong types, null, and arguments that are not an object each get their own message.
  const std::vector<Case> cases = {
      {{{"enabled", true}}, ""},
      {{{"enabled", false}, {"extra", 1}}, ""},
      {{{"enabled", "true"}}, "invalid args `enabled` for command `set_minimize_to_tray`: expected a boolean, found a string"},
      {{{"enabled", 1}}, "invalid args `enabled` for command `set_minimize_to_tray`: expected a boolean, found an integer"},
      {{{"enabled", nullptr}}, "invalid args `enabled` for command `set_minimize_to_tray`: expected a boolean, found null"},
      {Json::object(), "invalid args `enabled` for command `set_minimize_to_tray`: missing required key"},
      {Json::array({true}), "invalid args `enabled` for command `set_minimize_to_tray`: arguments must be a JSON object, found an array"},
      {Json(), "invalid args `enabled` for command `set_minimize_to_tray`: arguments must be a JSON object, found null"},
  };
  for (const auto& c : cases) {
    bool out = false;
    shell::Status st = shell::arg_bool(c.args, "set_minimize_to_tray", "enabled", out);
    SCOPED_TRACE(c.args.dump());
    if (c.error.empty()) {
      EXPECT_TRUE(st.is_ok());
      // On success, the value read is exactly the boolean the arguments held.
      EXPECT_EQ(out, c.args["enabled"].get<bool>());
    } else {
      ASSERT_FALSE(st.is_ok());
      EXPECT_EQ(st.error(), c.error);
    }
  }
  // arg_string reports a type mismatch in the same format as arg_bool.
  std::string s;
  EXPECT_EQ(shell::arg_string({{"url", false}}, "open_url", "url", s).error(),
            "invalid args `url` for command `open_url`: expected a string, found a boolean");
}

// Anything that does not fit a signed 64-bit integer is refused as out of range instead of being
// narrowed.
TEST(Args, IntegersOutsideTheSignedRangeAreRefusedNotWrapped) {
  struct Case {
    const char* text;  // as a page's call carries it
    std::optional<long long> read;
    const char* reason;  // when refused
  };
  // The cases are: the two signed bounds (accepted), one past each bound, a large value near the
  // upper bound, the unsigned maximum and one past it, and an exponent number. A fraction or a
  // string gets a type message instead.
  const std::vector<Case> cases = {
      {R"({"id":9223372036854775807})", 9223372036854775807LL, ""},
      {R"({"id":-9223372036854775808})", (-9223372036854775807LL - 1), ""},
      {R"({"id":9223372036854775808})", std::nullopt, "out of range"},
      {R"({"id":9223372036854776000})", std::nullopt, "out of range"},
      {R"({"id":18446744073709551615})", std::nullopt, "out of range"},
      {R"({"id":18446744073709551616})", std::nullopt, "out of range"},
      {R"({"id":-9223372036854775809})", std::nullopt, "out of range"},
      {R"({"id":1e300})", std::nullopt, "out of range"},
      {R"({"id":2.5})", std::nullopt, "expected an integer, found a floating-point number"},
      {R"({"id":"7"})", std::nullopt, "expected an integer, found a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    long long out = 0;
    // The command name only feeds the error text; the reading is the same whatever the command.
    shell::Status st = shell::arg_int(Json::parse(c.text), "plugin:event|unlisten", "id", out);
    if (c.read) {
      ASSERT_TRUE(st.is_ok()) << st.error();
      EXPECT_EQ(out, *c.read);
    } else {
      ASSERT_FALSE(st.is_ok());
      EXPECT_EQ(st.error(), std::string("invalid args `id` for command `plugin:event|unlisten`: ") + c.reason);
    }
  }
}

// Out-of-range integers are refused at every command that reads one, before the command's body
// runs.
TEST(CommandBridge, CommandsRefuseIntegersThatWouldWrap) {
  TempDir tmp;
  std::vector<std::unique_ptr<shell::Plugin>> extra;
  // The process and updater plugins are added so their commands exist to be called.
  extra.push_back(shell::plugins::make_process_plugin());
  extra.push_back(shell::plugins::make_updater_plugin());
  Harness h(tmp.path, std::move(extra));
  struct Case {
    const char* cmd;
    const char* args;
    const char* key;
  };
  // Each case puts a value above the signed range into the one integer key its command reads.
  for (const Case& c : std::vector<Case>{
           {"plugin:process|exit", R"({"code":18446744073709551615})", "code"},
           {"plugin:process|exit", R"({"code":9223372036854775808})", "code"},
           {"plugin:updater|download", R"({"rid":9223372036854776000})", "rid"},
           {"plugin:updater|install", R"({"rid":18446744073709551615})", "rid"},
           {"plugin:event|unlisten", R"({"event":"e","eventId":9223372036854776000})", "eventId"},
       }) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args);
    auto a = h.call(c.cmd, Json::parse(c.args));
    ASSERT_TRUE(a->got);
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(a->value, "invalid args `" + std::string(c.key) + "` for command `" + c.cmd + "`: out of range");
  }
  // No exit was recorded, so plugin:process|exit never ran with a converted code.
  EXPECT_TRUE(h.state.exits.empty());
}

// call_args_from_text reads a call's argument text and refuses nesting deeper than 64 levels,
// whether it is at the top or inside a member.
TEST(CommandBridge, ArgumentTextNestedPastTheLimitRefusesTheCall) {
  // 100,000 opening brackets, then as many closing ones: 200,000 characters, far past the limit.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string refused = "invalid args for command `plugin:event|emit`: nested deeper than 64 levels";
  struct Case {
    std::string text;
    Json args;          // read, when no error
    std::string error;  // the call's answer
  };
  // A two-level payload is read in full. Empty text and a lone "{" give a null value rather than
  // an error, so a call with unreadable arguments goes on with none.
  const std::vector<Case> cases = {
      {R"({"event":"e","payload":[[1]]})", Json{{"event", "e"}, {"payload", Json::array({Json::array({1})})}}, ""},
      {"", Json(), ""},
      {"{", Json(), ""},
      {deep, Json(), refused},
      {R"({"event":"e","payload":)" + deep + "}", Json(), refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    // The result is a variant: Json when read, or the error text the call is answered with.
    auto got = shell::call_args_from_text("plugin:event|emit", c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<Json>(got)) << std::get<std::string>(got);
      EXPECT_EQ(std::get<Json>(got), c.args);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(got));
      EXPECT_EQ(std::get<std::string>(got), c.error);
    }
  }
}

// The first answer from any copy of a responder is the one recorded. Dropping every copy
// unanswered rejects the call.
TEST(Responder, AnswersOnceAndRejectsWhenDroppedUnanswered) {
  auto a = std::make_shared<test::Answer>();
  {
    shell::Responder r = test::responder_into(a);
    // The copy shares the same answer. `copy` resolves first, so r's later reject is ignored and
    // the count stays 1.
    shell::Responder copy = r;
    copy.resolve("first");
    r.reject("second");
  }
  EXPECT_EQ(a->count, 1);
  EXPECT_TRUE(a->ok);
  EXPECT_EQ(a->value, "first");

  auto b = std::make_shared<test::Answer>();
  { shell::Responder r = test::responder_into(b); }
  EXPECT_EQ(b->count, 1);
  EXPECT_FALSE(b->ok);
}

// Handle calls made on a worker thread run on the loop. Calls that return a result wait for it;
// emit does not.
TEST(AppHandle, WorkFromAnotherThreadRunsOnTheLoop) {
  TempDir tmp;
  Harness h(tmp.path);
  // Only "main" is a live window, so looking up "mute-overlay" finds nothing.
  h.state.windows.insert("main");
  shell::AppHandle app = h.core->handle();
  std::atomic<bool> done{false};
  shell::Status shown = shell::Status::fail("not run");
  bool overlay_found = true;
  // get_window and show wait for the loop, so the test thread must drain while the worker runs, or
  // these calls would time out.
  std::thread worker([&] {
    shown = app.get_window("main")->show();
    overlay_found = app.get_window("mute-overlay").has_value();
    app.emit("ptt-press", nullptr);
    done = true;
  });
  // The emit is posted without waiting, so it may run after the worker is done.
  ASSERT_TRUE(test::drain_until(h.state, [&] { return done.load() && !h.state.events.empty(); }));
  worker.join();
  EXPECT_TRUE(shown.is_ok());
  EXPECT_FALSE(overlay_found);
  ASSERT_EQ(h.state.ops, std::vector<std::string>{"main:show"});
  // The show ran on the thread that drained the loop, which is this test thread, not the worker.
  EXPECT_EQ(h.state.op_threads[0], std::this_thread::get_id());
  ASSERT_EQ(h.state.events.size(), 1u);
  EXPECT_EQ(h.state.events[0].first, "ptt-press");
}

namespace {
// Fills this frame's stack with a pattern and reports whether anything overwrote it while `during` ran.
__attribute__((noinline)) bool stack_survives(const std::function<void()>& during) {
  // volatile stops the compiler from dropping the pattern writes and later reads. The 16 KiB
  // covers the stack region the worker's timed-out call had just used.
  volatile unsigned char pad[16384];
  for (auto& b : pad) b = 0x5a;
  during();
  for (auto& b : pad)
    if (b != 0x5a) return false;
  return true;
}
}  // namespace

// The loop takes the work only after the caller has given up waiting: the late work must not
// write into the caller's (by then reused) stack frame.
TEST(AppHandle, WorkTakenAfterTheWaitGaveUpTouchesNothingOfTheCaller) {
  TempDir tmp;
  Harness h(tmp.path);
  h.state.windows.insert("main");
  // A handle call now gives up after 20 ms if the loop has not taken its work.
  h.core->set_loop_wait(std::chrono::milliseconds(20));
  shell::AppHandle app = h.core->handle();
  std::promise<void> gave_up, drained;
  bool intact = false;
  std::thread worker([&] {
    // The test thread is not draining yet, so this lookup times out and leaves its work queued on
    // the loop.
    EXPECT_FALSE(app.get_window("main").has_value());  // timed out
    gave_up.set_value();
    intact = stack_survives([&] { drained.get_future().wait(); });
  });
  gave_up.get_future().wait();
  // Gives the worker time to enter stack_survives and lay its pattern over the old frame.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the worker fill its stack
  // This drain is what lets the loop take the work the timed-out call left, while the pattern is
  // in place.
  test::drain_until(h.state, [] { return true; });
  // Only now does the worker stop waiting and check whether its pattern was overwritten.
  drained.set_value();
  worker.join();
  EXPECT_TRUE(intact);
}

namespace {
// A plugin whose handle throws on every call, because it reads a member that no call supplies.
class ThrowingPlugin : public shell::Plugin {
 public:
  std::string name() const override { return "throws"; }
  bool handle(const std::string&, const shell::InvokeRequest& req, const shell::Access&) override {
    (void)req.args.at("missing").get<int>();  // throws out_of_range
    return true;
  }
};
}  // namespace

TEST(CommandBridge, ACommandBodyThatThrowsAnswersWithAnErrorAndTheHostGoesOn) {
  test::FakeState state;
  shell::ShellContext ctx;
  // Grants a default Access for every key and window, so the throwing plugin's body is reached.
  ctx.authorize = [](const std::string&, const std::string&, bool) { return shell::Access{}; };
  auto b = test::fake_builder(state);
  b.plugin(std::make_unique<ThrowingPlugin>());
  // Throws for "explode" and declines any other command.
  b.invoke_handler([](const shell::InvokeRequest& req) -> bool {
    if (req.cmd == "explode") throw std::runtime_error("boom");
    return false;
  });
  auto core = b.build(std::move(ctx));
  struct Case {
    std::string cmd, error;
  } cases[] = {
      {"plugin:throws|x", "command plugin:throws|x failed: "},
      {"explode", "command explode failed: boom"},
  };
  for (const auto& c : cases) {
    auto a = std::make_shared<test::Answer>();
    shell::InvokeRequest req;
    req.cmd = c.cmd;
    req.local = true;
    req.window_label = "main";
    req.responder = test::responder_into(a);
    // The exception does not leave invoke; it becomes the call's error answer.
    EXPECT_NO_THROW(core->invoke(std::move(req))) << c.cmd;
    ASSERT_TRUE(a->got) << c.cmd;
    EXPECT_FALSE(a->ok);
    // rfind with position 0 succeeds only at the start, so this is a starts-with test.
    EXPECT_EQ(a->value.get<std::string>().rfind(c.error, 0), 0u) << a->value;
  }
}

// Each listen gets its own id. Emit records one event with its payload, and an eventId sent as a
// string is refused.
TEST(EventPlugin, EmitReachesEveryPageAndListenGivesFreshIds) {
  TempDir tmp;
  Harness h(tmp.path);
  auto first = h.call("plugin:event|listen", {{"event", "ptt-press"}});
  auto second = h.call("plugin:event|listen", {{"event", "ptt-press"}});
  ASSERT_TRUE(first->ok && second->ok);
  // Two listens for the same event still get different ids.
  EXPECT_NE(first->value, second->value);
  auto emitted = h.call("plugin:event|emit", {{"event", "probe"}, {"payload", {{"n", 1}}}});
  EXPECT_TRUE(emitted->ok);
  ASSERT_EQ(h.state.events.size(), 1u);
  EXPECT_EQ(h.state.events[0].first, "probe");
  EXPECT_EQ(h.state.events[0].second, (Json{{"n", 1}}));
  auto bad = h.call("plugin:event|unlisten", {{"event", "probe"}, {"eventId", "1"}});
  EXPECT_FALSE(bad->ok);
}

TEST(BridgeScript, CarriesTheHostsLabelAsALiteral) {
  // The label holds a quote and a closing script tag, to see how it is embedded.
  std::string s = shell::bridge_bootstrap_script("var QWebChannel = function(){};", "main\"</script>");
  // The quote is escaped with a backslash, so the whole label stays inside one string literal.
  EXPECT_NE(s.find(R"(var LABEL = "main\"</script>";)"), std::string::npos);
  // The bootstrap reaches the bridge object through the channel's objects.
  EXPECT_NE(s.find("channel.objects.vornBridge"), std::string::npos);
  // The QWebChannel source passed in appears in the script unchanged.
  EXPECT_NE(s.find("var QWebChannel = function(){};"), std::string::npos);
}

namespace {
// An endpoint with a fixed outcome. It records the message it was given and keeps the callback, so
// the test can act as the listener.
class ScriptedInstance : public platform::SingleInstance {
 public:
  explicit ScriptedInstance(Outcome o, std::string* sent) : outcome_(o), sent_(sent) {}
  // Stores the callback for the test to call later from its own threads, then returns the scripted
  // outcome.
  Outcome acquire(const std::string& message, Callback cb) override {
    *sent_ = message;
    callback = std::move(cb);
    return outcome_;
  }
  // Calls the hook, if set, so tests can see when the lock is released relative to other
  // shutdowns.
  void release() override {
    if (on_release) on_release();
  }
  Callback callback;
  std::function<void()> on_release;

 private:
  Outcome outcome_;
  std::string* sent_;
};

// The plugin over an endpoint that finds no other instance, launched as "exe"; `endpoint` is the
// endpoint once the plugin has made it.
std::unique_ptr<shell::Plugin> first_instance_plugin(shell::plugins::SecondInstanceCallback on_launch,
                                                     std::string& sent, ScriptedInstance*& endpoint) {
  // The factory captures `sent` and `endpoint` by reference, so both must outlive the plugin.
  // `endpoint` is set only when the plugin makes its endpoint, which happens after the core is
  // built.
  return shell::plugins::make_single_instance_plugin(
      std::move(on_launch),
      [&](const std::string&) {
        auto e = std::make_unique<ScriptedInstance>(platform::SingleInstance::Outcome::First, &sent);
        endpoint = e.get();
        return e;
      },
      [] { return std::vector<std::string>{"exe"}; });
}
}  // namespace

// When another instance takes the launch, the run ends with 0 before any window or tray is made.
TEST(SingleInstancePlugin, AHandOverEndsTheLaunchWithZeroBeforeAnyWindow) {
  TempDir tmp;
  std::string sent;
  std::vector<std::unique_ptr<shell::Plugin>> extra;
  extra.push_back(shell::plugins::make_single_instance_plugin(
      [](const shell::AppHandle&, const std::vector<std::string>&, const std::string&) {},
      [&](const std::string&) {
        return std::make_unique<ScriptedInstance>(platform::SingleInstance::Outcome::HandedOver, &sent);
      },
      [] { return std::vector<std::string>{"/opt/qv/quillmora-vorn", "--x|y"}; }));
  Harness h(tmp.path, std::move(extra));
  // No window or tray is created.
  EXPECT_EQ(h.core->run(), 0);
  EXPECT_TRUE(h.state.created.empty());
  EXPECT_TRUE(h.state.trays.empty());
  // The message is the current directory followed by each launch argument, joined by '|' and ended
  // by one NUL. Worked: <cwd>|/opt/qv/quillmora-vorn|--x|y followed by NUL.
  EXPECT_EQ(sent, platform::current_dir() + "|/opt/qv/quillmora-vorn|--x|y" + std::string(1, '\0'));
}

// Once the instance is ending (its main window is going), a launch is not taken: the endpoint
// leaves it unanswered, so it waits for this instance to be gone instead of being swallowed.
TEST(SingleInstancePlugin, AnEndingInstanceDoesNotTakeALaunch) {
  TempDir tmp;
  std::string sent;
  ScriptedInstance* endpoint = nullptr;
  int handled = 0;
  std::vector<std::unique_ptr<shell::Plugin>> extra;
  extra.push_back(first_instance_plugin(
      [&](const shell::AppHandle&, const std::vector<std::string>&, const std::string&) { ++handled; }, sent,
      endpoint));
  Harness h(tmp.path, std::move(extra));
  std::vector<int> taken;
  // during_run runs on the loop thread while the core runs, after the plugin has made its
  // endpoint.
  h.state.during_run = [&] {
    ASSERT_NE(endpoint, nullptr);
    const auto hand_over = [&] {
      std::atomic<int> result{-1};
      // The listener thread answers as the endpoint would. parse_handover turns "/u|exe" plus a
      // NUL into a working directory of "/u" and arguments {"exe"}.
      std::thread listener([&] { result = endpoint->callback(platform::parse_handover(std::string("/u|exe") + '\0')).kind; });
      // The callback waits for the loop, so this thread drains until the listener has its answer.
      test::drain_until(h.state, [&] { return result.load() >= 0; });
      listener.join();
      taken.push_back(result.load());
    };
    hand_over();
    // Marks the instance as ending. The next hand-over is not taken.
    h.core->prepare_exit();
    hand_over();
  };
  EXPECT_EQ(h.core->run(), 0);
  // The first hand-over is taken (1); the one after prepare_exit is not (0), and only the first
  // reaches the handler.
  EXPECT_EQ(taken, (std::vector<int>{1, 0}));
  EXPECT_EQ(handled, 1);
}

// A launch the busy event loop does not take in time is not refused as if the instance were ending:
// it is told to ask again, and the work it left on the loop shows nothing when the loop gets to it,
// so the launch asked again is the one shown, once.
TEST(SingleInstancePlugin, ALaunchTheBusyLoopDidNotTakeIsAskedAgainAndShownOnce) {
  // A hand-over whose loop wait runs out is answered Busy. The work it left behind runs later but
  // does nothing, so only the retried launch is shown.
  TempDir tmp;
  std::string sent;
  ScriptedInstance* endpoint = nullptr;
  int handled = 0;
  std::vector<std::unique_ptr<shell::Plugin>> extra;
  extra.push_back(first_instance_plugin(
      [&](const shell::AppHandle&, const std::vector<std::string>&, const std::string&) { ++handled; }, sent,
      endpoint));
  Harness h(tmp.path, std::move(extra));
  // The listener gives up on the loop after 50 ms.
  h.core->set_loop_wait(std::chrono::milliseconds(50));
  std::vector<int> answers;
  int handled_by_the_late_work = -1;
  h.state.during_run = [&] {
    ASSERT_NE(endpoint, nullptr);
    const auto hand_over = [&] { return endpoint->callback(platform::parse_handover(std::string("/u|exe") + '\0')).kind; };
    // The loop (this thread) is busy until the listener's wait has given up.
    std::thread([&] { answers.push_back(hand_over()); }).join();
    bool reached = false;
    // A marker posted behind the work the busy call left. Draining until the marker runs gives
    // that work its turn first.
    h.core->backend().post([&] { reached = true; });
    test::drain_until(h.state, [&] { return reached; });
    // Counts handled after that work has run. The expected 0 shows the late work showed no launch.
    handled_by_the_late_work = handled;
    std::atomic<int> again{-1};
    std::thread listener([&] { again = hand_over(); });
    test::drain_until(h.state, [&] { return again.load() >= 0; });
    listener.join();
    answers.push_back(again.load());
  };
  EXPECT_EQ(h.core->run(), 0);
  // Busy for the launch the loop did not take in time, then Taken for the same launch asked again.
  EXPECT_EQ(answers, (std::vector<int>{platform::Answer::Busy, platform::Answer::Taken}));
  EXPECT_EQ(handled_by_the_late_work, 0);
  EXPECT_EQ(handled, 1);
}

// The first instance runs normally, and a later launch's directory and arguments reach the
// callback on the loop.
TEST(SingleInstancePlugin, TheFirstInstanceGoesOnAndHandlesHandOversOnTheLoop) {
  TempDir tmp;
  std::string sent;
  ScriptedInstance* endpoint = nullptr;
  std::vector<std::string> got_args;
  std::string got_cwd;
  std::vector<std::unique_ptr<shell::Plugin>> extra;
  extra.push_back(first_instance_plugin(
      [&](const shell::AppHandle&, const std::vector<std::string>& args, const std::string& cwd) {
        got_args = args;
        got_cwd = cwd;
      },
      sent, endpoint));
  Harness h(tmp.path, std::move(extra));
  h.state.during_run = [&] {
    // The main window already exists when during_run starts, so the first instance went on to
    // create it.
    ASSERT_EQ(h.state.created.size(), 1u);
    EXPECT_EQ(h.state.created[0].label, "main");
    ASSERT_NE(endpoint, nullptr);
    // The endpoint calls back from its own thread; the callback runs on the loop.
    std::atomic<bool> done{false};
    std::thread listener([&] {
      // "/home/u|exe|a|b" plus a NUL yields a working directory of "/home/u" and arguments exe, a,
      // b.
      endpoint->callback(platform::parse_handover(std::string("/home/u|exe|a|b") + '\0'));
      done = true;
    });
    test::drain_until(h.state, [&] { return done.load(); });
    listener.join();
  };
  EXPECT_EQ(h.core->run(), 0);
  EXPECT_EQ(got_cwd, "/home/u");
  EXPECT_EQ(got_args, (std::vector<std::string>{"exe", "a", "b"}));
}

namespace {
// A plugin whose work ends at its shutdown; it notes that in `log`.
class WorkPlugin : public shell::Plugin {
 public:
  // Keeps a reference to `log`, which must outlive the plugin.
  WorkPlugin(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  std::string name() const override { return name_; }
  bool handle(const std::string&, const shell::InvokeRequest&, const shell::Access&) override { return false; }
  // Stands in for joining a plugin's workers, and notes that in the log.
  void shutdown() override { log_.push_back(name_ + " work joined"); }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};
}  // namespace

// Plugins shut down in reverse order, but the single-instance lock goes after all of them: a
// launch while the updater's workers are joined must wait for this instance, not start beside it.
TEST(SingleInstancePlugin, TheLockIsReleasedAfterEveryPluginsWorkHasEnded) {
  // Plugins shut down in reverse order: secure-store, then updater. The lock is released last of
  // all.
  TempDir tmp;
  std::string sent;
  ScriptedInstance* endpoint = nullptr;
  std::vector<std::string> log;
  std::vector<std::unique_ptr<shell::Plugin>> extra;
  // Order of registration: updater, single-instance, secure-store. So the single-instance plugin
  // sits between the two workers in shutdown order.
  extra.push_back(std::make_unique<WorkPlugin>("updater", log));
  extra.push_back(first_instance_plugin(
      [](const shell::AppHandle&, const std::vector<std::string>&, const std::string&) {}, sent, endpoint));
  extra.push_back(std::make_unique<WorkPlugin>("secure-store", log));
  Harness h(tmp.path, std::move(extra));
  h.state.during_run = [&] {
    ASSERT_NE(endpoint, nullptr);
    // Set during the run because the endpoint exists only once the plugin has made it.
    endpoint->on_release = [&] { log.push_back("lock released"); };
  };
  EXPECT_EQ(h.core->run(), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"secure-store work joined", "updater work joined", "lock released"}));
}

namespace {
// A secret store held in memory. `broken` makes get and set fail with a fixed message; remove
// always succeeds.
class MemoryStore : public platform::SecretStore {
 public:
  void get(const std::string& key, Done done) override {
    // The error goes back as the result's first member, with no value.
    if (broken) return done({"secure store unavailable: locked", std::nullopt});
    auto it = values.find(key);
    // A missing key is no error, only no value, and the plugin answers it with null.
    done({std::nullopt, it == values.end() ? std::nullopt : std::optional<std::string>(it->second)});
  }
  void set(const std::string& key, const std::string& value, Done done) override {
    if (broken) return done({"secure store unavailable: locked", std::nullopt});
    values[key] = value;
    done({});
  }
  void remove(const std::string& key, Done done) override {
    values.erase(key);
    done({});
  }
  std::map<std::string, std::string> values;
  bool broken = false;
};

// Arguments 100,000 levels deep, built level by level (the library frees them without recursion).
Json deep_junk(int depth = 100000) {
  // Built one level at a time, so that constructing it needs no recursion. Each pass wraps the
  // value in a new array: depth 3 gives [[[]]], so depth d yields d arrays.
  Json j = Json::array();
  for (int i = 1; i < depth; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(j));
    j = std::move(outer);
  }
  return j;
}

}  // namespace

// Commands read only the members they need, so a deep member that no command reads does not make
// the call fail.
TEST(CommandBridge, ACommandTakesOnlyTheMembersItReads) {
  TempDir tmp;
  RecordingUrlOpener opener;
  std::vector<std::unique_ptr<shell::Plugin>> extra;
  // The opener plugin records URLs instead of opening them.
  extra.push_back(shell::plugins::make_opener_plugin(opener));
  Harness h(tmp.path, std::move(extra));
  h.state.windows = {"main"};
  struct Case {
    const char* cmd;
    Json args;  // each gets a member "junk" that no command reads
  };
  std::vector<Case> cases;
  cases.push_back({"plugin:opener|open_url", {{"url", "https://x/"}}});
  cases.push_back({"plugin:event|emit", {{"event", "probe"}, {"payload", 1}}});
  cases.push_back({"plugin:event|emit_to", {{"event", "probe"}, {"target", "main"}, {"payload", 2}}});
  for (auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    // About 100,000 levels, far past the 64-level argument limit. The calls still succeed.
    c.args["junk"] = deep_junk();
    auto a = h.call(c.cmd, std::move(c.args));
    ASSERT_TRUE(a->got);
    EXPECT_TRUE(a->ok) << a->value;
  }
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://x/"});
  // events is read under the state's mutex.
  std::lock_guard lk(h.state.mu);
  // emit_to is recorded with its target before the event name, as "main>probe".
  EXPECT_EQ(h.state.events, (std::vector<std::pair<std::string, Json>>{{"probe", 1}, {"main>probe", 2}}));
}

// open_url passes the URL through unchanged, refuses file URLs, works only from main, and reports
// the opener's own failure text.
TEST(OpenerPlugin, OpensOnlyUrlsOfItsScopeAndOnlyForMain) {
  TempDir tmp;
  RecordingUrlOpener opener;
  std::vector<std::unique_ptr<shell::Plugin>> extra;
  extra.push_back(shell::plugins::make_opener_plugin(opener));
  Harness h(tmp.path, std::move(extra));
  // A space, quotes, a percent escape and a $ sequence. The opener must receive the text exactly
  // as given.
  const std::string odd = "https://example.com/a b?x=\"1\"&y=%20$HOME";
  EXPECT_TRUE(h.call("plugin:opener|open_url", {{"url", odd}})->ok);
  EXPECT_TRUE(h.call("plugin:opener|open_url", {{"url", "mailto:a@b.c"}})->ok);
  // A file: URL is outside the opener's scope and refused with the URL named.
  auto file = h.call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
  EXPECT_FALSE(file->ok);
  EXPECT_EQ(file->value, "forbidden url: file:///etc/passwd");
  auto overlay = h.call("plugin:opener|open_url", {{"url", "https://x"}}, "mute-overlay");
  EXPECT_EQ(overlay->value, "Command plugin:opener|open_url not allowed by ACL");
  // The refused calls opened nothing.
  EXPECT_EQ(opener.opened, (std::vector<std::string>{odd, "mailto:a@b.c"}));
  // Setting the recorder's failure text makes it fail, and that text becomes the call's error
  // unchanged.
  opener.fail = "xdg-open: not found";
  auto failed = h.call("plugin:opener|open_url", {{"url", "https://x"}});
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(failed->value, "xdg-open: not found");
}

// Get, set and delete go to the store from main only. A missing argument or a store failure comes
// back as the call's error.
TEST(SecureStorePlugin, KeepsTheTokenForMainAndPassesFailuresOn) {
  TempDir tmp;
  auto store = std::make_shared<MemoryStore>();
  std::vector<std::unique_ptr<shell::Plugin>> extra;
  extra.push_back(shell::plugins::make_secure_store_plugin(store));
  Harness h(tmp.path, std::move(extra));
  // An unknown key answers null, not an error.
  EXPECT_EQ(h.call("plugin:secure-store|get", {{"key", "t"}})->value, nullptr);
  EXPECT_TRUE(h.call("plugin:secure-store|set", {{"key", "t"}, {"value", "v1"}})->ok);
  EXPECT_EQ(h.call("plugin:secure-store|get", {{"key", "t"}})->value, "v1");
  // The overlay window is refused before the arguments are read, so the missing value does not
  // matter there.
  EXPECT_EQ(h.call("plugin:secure-store|set", {{"key", "t"}}, "mute-overlay")->value,
            "Command plugin:secure-store|set not allowed by ACL");
  auto missing = h.call("plugin:secure-store|set", {{"key", "t"}});
  // Without the value, set fails and the stored "v1" stays, as the next line confirms.
  EXPECT_EQ(missing->value, "invalid args `value` for command `plugin:secure-store|set`: missing required key");
  EXPECT_EQ(store->values["t"], "v1");
  EXPECT_TRUE(h.call("plugin:secure-store|delete", {{"key", "t"}})->ok);
  EXPECT_TRUE(store->values.empty());
  store->broken = true;
  auto locked = h.call("plugin:secure-store|get", {{"key", "t"}});
  EXPECT_FALSE(locked->ok);
  EXPECT_EQ(locked->value, "secure store unavailable: locked");
}

// Records each launch under its mutex and returns `refusal`. An empty result means the installer
// started.
struct RecordingInstallerStart : platform::InstallerStart {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> opened;
  std::optional<std::string> refusal;  // set: the system's handler refuses the file
  std::optional<std::string> open(const std::string& program, const std::string& parameters) override {
    std::lock_guard lk(mu);
    opened.emplace_back(program, parameters);
    return refusal;
  }
};

// Builds a Harness with the updater plugin over fakes: HTTP answers are scripted per URL, the
// installer launcher records its calls, and the package is signed with `key`.
struct UpdaterRig {
  TempDir tmp;
  test_support::SigningKey key;
  std::shared_ptr<test_support::FakeHttp> http = std::make_shared<test_support::FakeHttp>();
  std::shared_ptr<RecordingInstallerStart> installer = std::make_shared<RecordingInstallerStart>();
  std::unique_ptr<Harness> h;
  // The endpoint template with target "windows", arch "x86_64" and the current version filled in,
  // as in the settings below.
  const std::string check_url = "https://svc/api-vorn/update/windows/x86_64/0.3.20-vorn";

  // check_limit bounds one update check; the timeout test passes 150 ms.
  explicit UpdaterRig(std::chrono::milliseconds check_limit = std::chrono::seconds(30)) {
    fs::create_directories(tmp.path / "temp");
    shell::plugins::UpdaterDeps deps;
    deps.check_limit = check_limit;
    auto http_ptr = http;
    // The fake outlives every request; each request gets a thin view of it.
    struct View : updater::HttpClient {
      std::shared_ptr<test_support::FakeHttp> f;
      std::optional<std::string> get(const std::string& u, const std::string& a, const updater::HttpReceiver& r) override {
        return f->get(u, a, r);
      }
    };
    // The factory makes a new client for every request; each shares ownership of the fake through
    // http_ptr.
    deps.http = [http_ptr] {
      auto v = std::make_unique<View>();
      v->f = http_ptr;
      return v;
    };
    deps.installer = installer;
    // Downloaded packages go under base/temp, which a failed download must leave empty.
    deps.temp_dir = [p = (tmp.path / "temp").string()] { return p; };
    // These arguments appear at the end of the installer's parameters.
    deps.launch_args = [] { return std::vector<std::string>{"--minimized"}; };
    // Reports every environment variable as unset.
    deps.env = [](const char*) { return std::optional<std::string>(); };
    deps.platform = updater::Platform{"windows", "x86_64"};
    std::vector<std::unique_ptr<shell::Plugin>> extra;
    extra.push_back(shell::plugins::make_updater_plugin(std::move(deps)));
    Json settings = {{"updater",
                      {{"endpoints", {"https://svc/api-vorn/update/{{target}}/{{arch}}/{{current_version}}"}},
                       {"pubkey", key.pubkey_b64()}}}};
    h = std::make_unique<Harness>(tmp.path, std::move(extra), settings);
  }

  void offer(const std::string& package, const std::string& signature) {
    http->answers[check_url] = {200, R"({"version":"v0.4.0","notes":"new","pub_date":"2026-02-12T10:00:00Z","platforms":{"windows-x86_64":{"url":"https://svc/pkg","signature":")" +
                                             signature + R"("}}})"};
    http->answers["https://svc/pkg"] = {200, package, std::nullopt, 4};
  }
  // Sends a call without waiting for its answer.
  std::shared_ptr<test::Answer> send(const std::string& cmd, Json args = Json::object()) {
    auto a = std::make_shared<test::Answer>();
    shell::InvokeRequest req;
    req.cmd = cmd;
    req.args = std::move(args);
    req.window_label = "main";
    req.local = true;
    req.responder = test::responder_into(a);
    h->core->invoke(std::move(req));
    return a;
  }
  // Reads `got` under the answer's mutex because the answer may be set from a worker thread.
  bool answered(const std::shared_ptr<test::Answer>& a, int max_ms = 3000) {
    return test::drain_until(h->state, [a] {
      std::lock_guard lk(a->mu);
      return a->got;
    }, max_ms);
  }
  // Drains until the fake holds exactly n requests open.
  bool holding(int n) {
    return test::drain_until(h->state, [&] { return http->holding.load() == n; });
  }
  // Collects only the updater-progress payloads, in the order they were emitted.
  std::vector<Json> progress() {
    std::vector<Json> out;
    std::lock_guard lk(h->state.mu);
    for (auto& [name, payload] : h->state.events)
      if (name == "updater-progress") out.push_back(payload);
    return out;
  }
};

// A full round trip: check, download with progress, then install, which starts the verified
// installer and ends the host with 0.
TEST(UpdaterPlugin, ChecksDownloadsWithProgressAndStartsTheVerifiedInstaller) {
  UpdaterRig rig;
  const std::string package = "MZ installer";
  rig.offer(package, rig.key.signature_b64(package));
  auto checked = rig.h->call("plugin:updater|check", Json::object());
  ASSERT_TRUE(checked->ok) << checked->value;
  const Json& u = checked->value;
  // The version is given without the record's leading "v", while rawJson keeps the record as it
  // came.
  EXPECT_EQ(u.at("version"), "0.4.0");
  EXPECT_EQ(u.at("currentVersion"), "0.3.20-vorn");
  EXPECT_EQ(u.at("date"), "2026-02-12T10:00:00Z");
  EXPECT_EQ(u.at("body"), "new");
  EXPECT_EQ(u.at("rawJson").at("version"), "v0.4.0");
  const Json rid = u.at("rid");

  // Install before download is refused, and the handle stays usable for the download after it.
  auto early = rig.h->call("plugin:updater|install", {{"rid", rid}});
  EXPECT_EQ(early->value, "the update has not been downloaded");
  auto downloaded = rig.h->call("plugin:updater|download", {{"rid", rid}});
  ASSERT_TRUE(downloaded->ok) << downloaded->value;
  // The package "MZ installer" is 12 bytes. With 4-byte chunks that is Started with 12, three
  // Progress events of 4, then Finished.
  std::vector<Json> want = {{{"rid", rid}, {"event", "Started"}, {"contentLength", 12}},
                            {{"rid", rid}, {"event", "Progress"}, {"chunkLength", 4}},
                            {{"rid", rid}, {"event", "Progress"}, {"chunkLength", 4}},
                            {{"rid", rid}, {"event", "Progress"}, {"chunkLength", 4}},
                            {{"rid", rid}, {"event", "Finished"}}};
  EXPECT_EQ(rig.progress(), want);

  auto installed = rig.h->call("plugin:updater|install", {{"rid", rid}});
  ASSERT_TRUE(installed->ok) << installed->value;
  // The exit is recorded after install answers, so the test drains until it appears.
  test::drain_until(rig.h->state, [&] { std::lock_guard lk(rig.h->state.mu); return !rig.h->state.exits.empty(); });
  EXPECT_EQ(rig.h->state.exits, std::vector<int>{0});
  ASSERT_EQ(rig.installer->opened.size(), 1u);
  fs::path program = rig.installer->opened[0].first;
  // Fixed installer flags followed by the launch arguments.
  EXPECT_EQ(rig.installer->opened[0].second, "/P /R /UPDATE /ARGS --minimized");
  // The installer sits in a fresh folder under temp whose name starts with the product, the new
  // version and "updater-". The file name carries the same product and version.
  EXPECT_EQ(program.filename(), "Quillmora Vorn-0.4.0-installer.exe");
  EXPECT_EQ(program.parent_path().parent_path(), rig.tmp.path / "temp");
  EXPECT_TRUE(program.parent_path().filename().string().starts_with("Quillmora Vorn-0.4.0-updater-"));
  std::ifstream in(program, std::ios::binary);
  // The file on disk is the package byte for byte.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), package);
}

// A release record nested past 64 levels fails the check with a message, makes no handle, and does
// not stop the host.
TEST(UpdaterPlugin, ADeepRecordFailsTheCheckAndTheHostGoesOn) {
  UpdaterRig rig;
  // About 200 KB, within the record's size bound, and nested far past what a copy can recurse.
  rig.http->answers[rig.check_url] = {
      200, R"({"version":"v0.4.0","platforms":{"windows-x86_64":{"url":"https://svc/pkg","signature":"s"}},"extra":)" +
               std::string(100000, '[') + std::string(100000, ']') + "}"};
  auto checked = rig.h->call("plugin:updater|check", Json::object());
  ASSERT_TRUE(checked->got);
  EXPECT_FALSE(checked->ok);
  EXPECT_EQ(checked->value, "the release JSON is nested deeper than 64 levels");
  auto unknown = rig.h->call("plugin:updater|download", {{"rid", 1}});
  // The failed check created no handle, so id 1 is unknown.
  EXPECT_EQ(unknown->value, "no update with the id 1");
}

// A package signed with another key fails verification. Nothing is installed and the downloaded
// file is gone.
TEST(UpdaterPlugin, ABadSignatureFailsTheDownloadAndNothingIsInstalled) {
  UpdaterRig rig;
  test_support::SigningKey stranger;
  rig.offer("MZ installer", stranger.signature_b64("MZ installer"));
  auto checked = rig.h->call("plugin:updater|check", Json::object());
  ASSERT_TRUE(checked->ok) << checked->value;
  const Json rid = checked->value.at("rid");
  auto both = rig.h->call("plugin:updater|download_and_install", {{"rid", rid}});
  EXPECT_FALSE(both->ok);
  EXPECT_EQ(both->value, "the update signature was made with another key");
  // The download itself ran to its end before verification refused the package.
  EXPECT_EQ(rig.progress().back().at("event"), "Finished");
  EXPECT_EQ(rig.h->call("plugin:updater|install", {{"rid", rid}})->value, "the update has not been downloaded");
  EXPECT_EQ(rig.h->call("plugin:updater|download", {{"rid", 99}})->value, "no update with the id 99");
  EXPECT_EQ(rig.h->call("plugin:updater|download", Json::object())->value,
            "invalid args `rid` for command `plugin:updater|download`: missing required key");
  EXPECT_TRUE(rig.installer->opened.empty());
  EXPECT_TRUE(rig.h->state.exits.empty());
  // The temp folder is empty again, so the rejected package was removed.
  EXPECT_TRUE(fs::is_empty(rig.tmp.path / "temp"));
}

// A 204 answer means no newer version, answered as null.
TEST(UpdaterPlugin, NoNewerVersionAnswersNullAndAnUnsignedPackageKindIsRefused) {
  UpdaterRig rig;
  rig.http->answers[rig.check_url] = {204, ""};
  EXPECT_EQ(rig.h->call("plugin:updater|check", Json::object())->value, nullptr);
  // A package correctly signed with the rig's key, but not of a kind the plugin accepts as an
  // installer.
  rig.offer("#!/bin/sh\nrm -rf /", rig.key.signature_b64("#!/bin/sh\nrm -rf /"));
  const Json rid = rig.h->call("plugin:updater|check", Json::object())->value.at("rid");
  auto both = rig.h->call("plugin:updater|download_and_install", {{"rid", rid}});
  EXPECT_EQ(both->value, "invalid updater binary format");
  EXPECT_TRUE(rig.installer->opened.empty());
  EXPECT_TRUE(rig.h->state.exits.empty());
}

// When the installer does not start, install fails with the launcher's text, the host keeps
// running, and the handle is used up.
TEST(UpdaterPlugin, AnInstallerThatDoesNotStartFailsTheInstallAndTheHostKeepsRunning) {
  UpdaterRig rig;
  const std::string package = "MZ installer";
  rig.offer(package, rig.key.signature_b64(package));
  const Json rid = rig.h->call("plugin:updater|check", Json::object())->value.at("rid");
  ASSERT_TRUE(rig.h->call("plugin:updater|download", {{"rid", rid}})->ok);
  rig.installer->refusal = "xdg-open could not open the installer";
  auto installed = rig.h->call("plugin:updater|install", {{"rid", rid}});
  EXPECT_FALSE(installed->ok);
  EXPECT_EQ(installed->value, "the installer did not start: xdg-open could not open the installer");
  // The start was attempted exactly once.
  EXPECT_EQ(rig.installer->opened.size(), 1u);
  // Nothing ends the host later either.
  test::drain_until(rig.h->state, [] { return false; }, 200);
  EXPECT_TRUE(rig.h->state.exits.empty());
  // Install consumed the handle: a retry checks afresh.
  EXPECT_EQ(rig.h->call("plugin:updater|install", {{"rid", rid}})->value,
            "no update with the id " + rid.dump());
}

// A new check replaces the previous handle, and closing a handle releases it. At most one package
// is held at a time.
TEST(UpdaterPlugin, AHandleIsReleasedWhenClosedOrReplacedSoAtMostOnePackageIsHeld) {
  UpdaterRig rig;
  const std::string package = "MZ installer";
  rig.offer(package, rig.key.signature_b64(package));
  // Each check against the same offer yields a new handle id.
  auto check = [&] { return rig.h->call("plugin:updater|check", Json::object())->value.at("rid"); };
  const Json first = check();
  ASSERT_TRUE(rig.h->call("plugin:updater|download", {{"rid", first}})->ok);
  // "Попробовать снова" checks again: the new handle replaces the old one and its package.
  const Json second = check();
  // The first handle went when the second check replaced it, downloaded package included.
  EXPECT_EQ(rig.h->call("plugin:updater|install", {{"rid", first}})->value, "no update with the id " + first.dump());
  ASSERT_TRUE(rig.h->call("plugin:updater|download", {{"rid", second}})->ok);
  // "Позже": the page closes the handle.
  auto closed = rig.h->call("plugin:resources|close", {{"rid", second}});
  EXPECT_TRUE(closed->ok) << closed->value;
  EXPECT_EQ(rig.h->call("plugin:updater|install", {{"rid", second}})->value, "no update with the id " + second.dump());
  // Closing an id that is already gone still answers ok.
  EXPECT_TRUE(rig.h->call("plugin:resources|close", {{"rid", second}})->ok) << "closing twice is no fault";
  EXPECT_TRUE(rig.installer->opened.empty());
}

// A held download: the runtime's workers stay free for the commands, closing the handle or
// quitting ends the transfer, and no installer starts after the player quit.
TEST(UpdaterPlugin, AHeldDownloadHoldsNoWorkerAndEndsWhenClosedOrWhenTheProgramQuits) {
  // A download whose package answer is held never completes on its own, so closing the handle or
  // preparing to exit must end it.
  UpdaterRig rig;
  // 64 bytes, signed like any package, but never delivered while held.
  const std::string package(64, 'M');
  rig.offer(package, rig.key.signature_b64(package));
  rig.http->answers["https://svc/pkg"].hold = true;
  // Checks afresh, sends the command without waiting, and drains until the fake holds the package
  // request.
  auto start = [&](const std::string& cmd) {
    const Json rid = rig.h->call("plugin:updater|check", Json::object())->value.at("rid");
    auto a = std::make_shared<test::Answer>();
    shell::InvokeRequest req;
    req.cmd = cmd;
    req.args = {{"rid", rid}};
    req.window_label = "main";
    req.local = true;
    req.responder = test::responder_into(a);
    rig.h->core->invoke(std::move(req));
    EXPECT_TRUE(test::drain_until(rig.h->state, [&] { return rig.http->holding.load() == 1; }));
    return std::pair{rid, a};
  };
  auto answered = [](const std::shared_ptr<test::Answer>& a) {
    return [a] {
      std::lock_guard lk(a->mu);
      return a->got;
    };
  };

  auto [rid, closing] = start("plugin:updater|download");
  // One slow task (a URL handler that waits) beside the download: a command's task still runs.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // One task blocks a worker for up to 10 s. The next task must still run, which shows the held
  // download occupies no worker.
  rig.h->core->spawn([gate] { gate.wait_for(std::chrono::seconds(10)); });
  std::atomic<bool> ran{false};
  rig.h->core->spawn([&ran] { ran = true; });
  // Three seconds for the second task to run despite the blocked one.
  const bool free_worker = test::drain_until(rig.h->state, [&] { return ran.load(); }, 3000);
  // Released before the expectation, so the blocked task ends whatever the result.
  release.set_value();
  EXPECT_TRUE(free_worker) << "a command's task waited behind the download";
  // Closing the handle ends the held transfer, and the download answers that the update was
  // released.
  ASSERT_TRUE(rig.h->call("plugin:resources|close", {{"rid", rid}})->ok);
  ASSERT_TRUE(test::drain_until(rig.h->state, answered(closing)));
  EXPECT_FALSE(closing->ok);
  EXPECT_EQ(closing->value, "the update was released");

  auto [rid2, quitting] = start("plugin:updater|download_and_install");
  // Preparing to exit ends the held download. No installer starts and no exit is recorded.
  rig.h->core->prepare_exit();
  ASSERT_TRUE(test::drain_until(rig.h->state, answered(quitting)));
  EXPECT_FALSE(quitting->ok);
  EXPECT_EQ(quitting->value, "the program is ending");
  EXPECT_TRUE(rig.installer->opened.empty());
  EXPECT_TRUE(rig.h->state.exits.empty());
}

// The splash gives up on a slow check, the dialog checks and downloads, and then the splash's
// check answers: its handle comes back closed and the dialog's download goes on.
TEST(UpdaterPlugin, ALateCheckComesBackClosedAndNeverEndsANewerChecksDownload) {
  // A check that answers late comes back with a handle that is already closed. The newer check's
  // download is untouched.
  UpdaterRig rig;
  const std::string package = "MZ installer";
  rig.offer(package, rig.key.signature_b64(package));
  // Only the first request to the check address is held; later checks answer at once.
  rig.http->answers[rig.check_url].hold_first = 1;
  rig.http->answers["https://svc/pkg"].hold = true;
  auto late = rig.send("plugin:updater|check");
  // The late check is now in flight and held.
  ASSERT_TRUE(rig.holding(1));
  auto newer = rig.h->call("plugin:updater|check", Json::object());
  ASSERT_TRUE(newer->ok) << newer->value;
  const Json rid = newer->value.at("rid");
  auto download = rig.send("plugin:updater|download", {{"rid", rid}});
  // Two requests held: the late check and the package download.
  ASSERT_TRUE(rig.holding(2));

  // Releases the held check, so the late answer arrives after the newer check.
  rig.http->let_go(rig.check_url);
  ASSERT_TRUE(rig.answered(late));
  ASSERT_TRUE(late->ok) << late->value;
  const Json stale = late->value.at("rid");
  // The late check got its own id, which is already closed when it arrives.
  EXPECT_NE(stale, rid);
  EXPECT_EQ(rig.h->call("plugin:updater|download", {{"rid", stale}})->value, "no update with the id " + stale.dump());

  // Letting the package through finishes the newer download, and its install starts the installer
  // once.
  rig.http->let_go("https://svc/pkg");
  ASSERT_TRUE(rig.answered(download));
  EXPECT_TRUE(download->ok) << download->value;
  auto installed = rig.h->call("plugin:updater|install", {{"rid", rid}});
  EXPECT_TRUE(installed->ok) << installed->value;
  EXPECT_EQ(rig.installer->opened.size(), 1u);
}

// What the page gives up on it tells the host: a running check ends, a handle it made goes (not
// one being downloaded), and the page's names for its checks stay apart.
TEST(UpdaterPlugin, APageStopsTheChecksItGivesUpOn) {
  // Checks are named by the page through checkId. Stopping a name ends its running check or drops
  // its handle, but not a handle whose download is running.
  UpdaterRig rig;
  const std::string package = "MZ installer";
  rig.offer(package, rig.key.signature_b64(package));
  rig.http->answers[rig.check_url].hold_first = 1;

  // The first request to the check address is held, so this check stays running.
  auto running = rig.send("plugin:updater|check", {{"checkId", "splash-1"}});
  ASSERT_TRUE(rig.holding(1));
  // A second check under a name that is still running is refused.
  auto twin = rig.h->call("plugin:updater|check", {{"checkId", "splash-1"}});
  EXPECT_EQ(twin->value, "an update check with the id `splash-1` is already running");
  auto stopped = rig.h->call("plugin:updater|stop_check", {{"checkId", "splash-1"}});
  EXPECT_TRUE(stopped->ok) << stopped->value;
  // The stopped check answers with an error rather than a handle.
  ASSERT_TRUE(rig.answered(running));
  EXPECT_FALSE(running->ok);
  EXPECT_EQ(running->value, "the update check was stopped");

  // Its answer was already on the way: the handle it made is dropped.
  auto answered = rig.h->call("plugin:updater|check", {{"checkId", "dialog-1"}});
  ASSERT_TRUE(answered->ok) << answered->value;
  const Json rid = answered->value.at("rid");
  EXPECT_TRUE(rig.h->call("plugin:updater|stop_check", {{"checkId", "dialog-1"}})->ok);
  EXPECT_EQ(rig.h->call("plugin:updater|download", {{"rid", rid}})->value, "no update with the id " + rid.dump());

  // Not once its download runs.
  rig.http->answers["https://svc/pkg"].hold = true;
  // This time the download is running, held, before the stop.
  const Json kept = rig.h->call("plugin:updater|check", {{"checkId", "dialog-2"}})->value.at("rid");
  auto download = rig.send("plugin:updater|download", {{"rid", kept}});
  ASSERT_TRUE(rig.holding(1));
  // Stopping dialog-2 leaves the running download alone, and it completes once released.
  EXPECT_TRUE(rig.h->call("plugin:updater|stop_check", {{"checkId", "dialog-2"}})->ok);
  // Stopping a name that never ran still answers ok.
  EXPECT_TRUE(rig.h->call("plugin:updater|stop_check", {{"checkId", "never-started"}})->ok);
  rig.http->let_go("https://svc/pkg");
  ASSERT_TRUE(rig.answered(download));
  EXPECT_TRUE(download->ok) << download->value;

  struct Bad {
    const char* cmd;
    Json args;
    const char* error;
  } bad[] = {
      {"plugin:updater|stop_check", Json::object(),
       "invalid args `checkId` for command `plugin:updater|stop_check`: missing required key"},
      {"plugin:updater|stop_check", {{"checkId", 7}},
       "invalid args `checkId` for command `plugin:updater|stop_check`: expected a string, found an integer"},
      {"plugin:updater|check", {{"checkId", true}},
       "invalid args `checkId` for command `plugin:updater|check`: expected a string, found a boolean"},
  };
  // Each bad checkId is refused with the usual argument message.
  for (const auto& b : bad) EXPECT_EQ(rig.h->call(b.cmd, b.args)->value, b.error) << b.cmd << " " << b.args.dump();
}

// A check held past check_limit fails with the limit named in milliseconds.
TEST(UpdaterPlugin, ACheckThatTakesTooLongFails) {
  UpdaterRig rig(std::chrono::milliseconds(150));
  rig.offer("MZ", rig.key.signature_b64("MZ"));
  rig.http->answers[rig.check_url].hold = true;
  auto slow = rig.send("plugin:updater|check");
  ASSERT_TRUE(rig.answered(slow));
  EXPECT_FALSE(slow->ok);
  EXPECT_EQ(slow->value, "the update check timed out after 150 ms");
}

// Checks that drip, and that the page never stops, hold no worker that a new check or a download
// needs; past four at once the oldest gives way.
TEST(UpdaterPlugin, SlowChecksHoldNoWorkerANewCheckOrADownloadNeeds) {
  // Two checks that never finish leave room for a third check and a download. A fifth concurrent
  // check makes the oldest give way.
  UpdaterRig rig;
  const std::string package = "MZ installer";
  rig.offer(package, rig.key.signature_b64(package));
  // The first two check requests are held; the third answers at once.
  rig.http->answers[rig.check_url].hold_first = 2;
  auto first = rig.send("plugin:updater|check");
  auto second = rig.send("plugin:updater|check");
  ASSERT_TRUE(rig.holding(2));
  // A blocking call, so it returns only if workers are free despite the two held checks.
  auto third = rig.h->call("plugin:updater|check", Json::object());
  ASSERT_TRUE(third->got) << "a third check waited behind two slow ones";
  ASSERT_TRUE(third->ok) << third->value;
  auto downloaded = rig.h->call("plugin:updater|download", {{"rid", third->value.at("rid")}});
  ASSERT_TRUE(downloaded->got) << "a download waited behind two slow checks";
  EXPECT_TRUE(downloaded->ok) << downloaded->value;

  // Raising the count leaves room for the further checks in this test to be held too.
  rig.http->answers[rig.check_url].hold_first = 7;
  std::vector<std::shared_ptr<test::Answer>> more;
  for (int i = 0; i < 2; ++i) more.push_back(rig.send("plugin:updater|check"));
  // Four checks are held now: first, second and the two just sent.
  ASSERT_TRUE(rig.holding(4));
  EXPECT_FALSE(first->got);
  // A fifth concurrent check stops the oldest, `first`, and the held count stays at four.
  more.push_back(rig.send("plugin:updater|check"));
  ASSERT_TRUE(rig.answered(first));
  EXPECT_EQ(first->value, "the update check was stopped");
  ASSERT_TRUE(rig.holding(4));
  // `second` is now the oldest, and it is still waiting.
  EXPECT_FALSE(second->got);
  // Releasing the check address lets every remaining check answer.
  rig.http->let_go(rig.check_url);
  for (const auto& a : more) ASSERT_TRUE(rig.answered(a));
  ASSERT_TRUE(rig.answered(second));
}

// A task that drops the last handle to the application ends the application (and its runtime)
// on a worker thread; the worker must not join itself or touch the freed runtime.
TEST(AsyncRuntime, ATaskMayDropTheLastHandleToTheApplication) {
  // A task that holds the last handle to the core ends the core when the task finishes on a worker
  // thread.
  test::FakeState state;
  std::weak_ptr<shell::AppCore> weak;
  auto released = std::make_shared<std::promise<void>>();
  auto released_future = released->get_future();
  {
    std::shared_ptr<shell::AppCore> core = test::fake_builder(state).build(shell::ShellContext{});
    weak = core;
    // Members go in reverse order: the handle first, then the signal.
    struct Hold {
      std::shared_ptr<std::promise<void>> signal;
      shell::AppHandle app;
      ~Hold() {
        app = shell::AppHandle();
        signal->set_value();
      }
    };
    auto go = std::make_shared<std::promise<void>>();
    std::shared_future<void> started = go->get_future().share();
    auto hold = std::make_shared<Hold>();
    hold->signal = released;
    hold->app = core->handle();
    // From here the promise is owned only through Hold.
    released.reset();
    // The task's copy of `hold` is what keeps the handle alive. It waits for `started`, up to 5 s.
    core->spawn([hold, started] { started.wait_for(std::chrono::seconds(5)); });
    hold.reset();
    // After this reset the test holds nothing of the core; only the task's capture does.
    core.reset();  // the task now holds the only handle
    // Lets the task finish. Destroying its lambda destroys Hold, and with it the last handle, on
    // the worker.
    go->set_value();
  }
  // The signal shows Hold was destroyed within 5 s.
  ASSERT_EQ(released_future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Polls up to 100 × 5 ms = 500 ms for the core to be freed.
  for (int i = 0; i < 100 && !weak.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(weak.expired());
  // The detached worker has left; a fresh runtime still works.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A runtime with one worker thread. Spawn succeeds while the runtime runs and returns false once
  // it has stopped.
  shell::AsyncRuntime rt(1);
  std::promise<int> ran;
  ASSERT_TRUE(rt.spawn([&] { ran.set_value(7); }));
  auto f = ran.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), 7);
  rt.stop();
  EXPECT_FALSE(rt.spawn([] {}));
}


// The setup hook waits for the main page's first load, so its windows and tray stay off the path
// to that page's first frame; a command or window event that comes sooner finds it already run.
TEST(AppCore, SetupRunsOnceAfterTheFirstLoadOrBeforeWhatReachesTheShellFirst) {
  // Setup runs after the main page's first load, or earlier if a command or window event arrives
  // first. Either way it runs exactly once, before that event's body.
  enum class First { Load, Command, WindowEvent };
  // Each pass changes what reaches the shell first: the load, a command, or a close request.
  for (First first : {First::Load, First::Command, First::WindowEvent}) {
    SCOPED_TRACE(int(first));
    test::FakeState state;
    std::vector<std::string> seen;
    shell::ShellContext ctx;
    ctx.identifier = "com.quillmora.vorn";
    shell::WindowSpec main;
    main.label = "main";
    ctx.windows.push_back(main);
    auto b = test::fake_builder(state);
    b.setup([&](const shell::AppHandle&) {
       seen.push_back("setup");
       return shell::Status::ok();
     })
        .invoke_handler([&](const shell::InvokeRequest& req) {
          seen.push_back("command");
          req.responder.resolve(nullptr);
          return true;
        })
        .on_window_event([&](const shell::Window&, shell::WindowEvent&) { seen.push_back("window-event"); });
    auto core = b.build(std::move(ctx));
    state.during_run = [&] {
      // 30 ms of draining with no load finished; the hook must not have run yet.
      test::drain_until(state, [] { return false; }, 30);
      EXPECT_TRUE(seen.empty()) << "the hook ran before the page had loaded";
      // A command before the load runs setup first, then the command body.
      if (first == First::Command) test::call(*core, state, "ping", Json::object());
      if (first == First::WindowEvent) {
        shell::WindowEvent ev;
        ev.kind = shell::WindowEvent::Kind::CloseRequested;
        // A close request before the load likewise runs setup before the window-event handler.
        core->window_event("main", ev);
      }
      // The first load of main; setup runs here unless an earlier event already ran it.
      test::load_finished(state, "main");
      test::drain_until(state, [] { return false; }, 30);
      // A later command or load finds the hook done.
      test::call(*core, state, "ping", Json::object());
    };
    EXPECT_EQ(core->run(), 0);
    // setup always comes first, then whatever came early, then the later command. No second setup
    // appears.
    std::vector<std::string> want = {"setup"};
    if (first == First::Command) want.push_back("command");
    if (first == First::WindowEvent) want.push_back("window-event");
    want.push_back("command");
    EXPECT_EQ(seen, want);
    // A setup that succeeds records no exit.
    EXPECT_TRUE(state.exits.empty());
  }
}

// With no windows configured there is no first load to wait for, so setup runs once the loop
// starts. A failing setup records exit 101.
TEST(AppCore, WithoutAConfiguredWindowSetupRunsWhenTheLoopStartsAndAFailureEndsWith101) {
  test::FakeState state;
  int runs = 0;
  auto b = test::fake_builder(state);
  b.setup([&](const shell::AppHandle&) {
    ++runs;
    return shell::Status::fail("no tray");
  });
  auto core = b.build(shell::ShellContext{});
  // Drains for up to 1 s until setup has run.
  state.during_run = [&] { test::drain_until(state, [&] { return runs > 0; }, 1000); };
  // run itself returns 0; the 101 shows up only in the exits the fake recorded.
  EXPECT_EQ(core->run(), 0);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(state.exits, std::vector<int>{101});
}
