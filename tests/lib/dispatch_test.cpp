/*
 * Drives the host's command dispatcher and its window, tray, second-instance and setup handlers
 * over a fake shell backend, then checks the answers commands give and what the fake records:
 * window ops, exits, created windows and trays. Each Host test builds a fresh core in SetUp with
 * lib::dispatch_command and lib::on_window_event wired in. LOCALAPPDATA points at a temp folder so
 * the settings file lands there. The process-wide MINIMIZE_TO_TRAY flag outlives any core, so
 * SetUp and TearDown put it back to true. A few tests build their own core without the fixture, to
 * wire other handlers or leave out the icon.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "../support/stdout_capture.h"
#include "../support/temp_dir.h"
#include "../shell/fake_backend.h"
#include "lib/lib.h"
#include "ptt/ptt.h"
#include "settings/settings.h"

namespace fs = std::filesystem;
using qv::shell::Json;
using namespace qv;

namespace {

using qv::test_support::TempDir;

// Every byte is 0x80, giving 32 * 32 * 4 = 4096 bytes; the setup test compares the tray icon's
// bytes against this.
shell::Icon test_icon() {
  shell::Icon i;
  i.width = i.height = 32;
  i.rgba.assign(32 * 32 * 4, 0x80);
  return i;
}

// The dispatcher and handlers over a fake shell; the settings file lives in a temp folder.
class Host : public ::testing::Test {
 protected:
  // LOCALAPPDATA is set before the core is built, so any path derived from it points into the temp
  // folder.
  void SetUp() override {
    ::setenv("LOCALAPPDATA", tmp.path.c_str(), 1);
    shell::ShellContext ctx;
    // Must match the folder name settings_file() puts between the temp path and settings.conf.
    ctx.identifier = "com.quillmora.vorn";
    ctx.icon = test_icon();
    auto b = test::fake_builder(state);
    b.invoke_handler(lib::dispatch_command);
    b.on_window_event(lib::on_window_event);
    core = b.build(std::move(ctx));
    // An earlier test may have left the flag false; every Host test starts from true.
    settings::MINIMIZE_TO_TRAY.store(true);
  }
  void TearDown() override {
    ::unsetenv("LOCALAPPDATA");
    settings::MINIMIZE_TO_TRAY.store(true);
  }

  // Answers as if the command came from the window `label`, "main" unless given.
  std::shared_ptr<test::Answer> call(const std::string& cmd, Json args, const std::string& label = "main") {
    return test::call(*core, state, cmd, std::move(args), label);
  }

  std::string settings_file() const { return (tmp.path / "com.quillmora.vorn" / "settings.conf").string(); }

  TempDir tmp;
  test::FakeState state;
  std::shared_ptr<shell::AppCore> core;
};

}  // namespace

// Args carry every key the real commands read, so a failure can only come from the name: case, a
// trailing space or newline, a prefix and the empty name must all be refused.
TEST_F(Host, NamesMatchWholeAndByteForByte) {
  for (std::string name : {"Open_url", "open_url ", "open_ur", "OPEN_URL", "get_hardware_ids", "show_mute_overla",
                           "set_minimize_to_tray\n", "get_Minimize_to_tray", ""}) {
    auto a = call(name, {{"url", "x"}, {"enabled", true}, {"key", "F5"}, {"muted", true}});
    SCOPED_TRACE(name);
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(a->value, "Command " + name + " not found");
  }
}

// Each case gets exactly one argument wrong: missing, of the wrong type, or args that are an array
// rather than an object.
TEST_F(Host, BadArgumentsAreRejectedBeforeAnythingChanges) {
  struct Case {
    std::string cmd;
    Json args;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"set_minimize_to_tray", {{"enabled", "false"}}, "enabled"},
      {"set_minimize_to_tray", {{"enabled", 0}}, "enabled"},
      {"set_minimize_to_tray", {{"enabled", nullptr}}, "enabled"},
      {"set_minimize_to_tray", Json::object(), "enabled"},
      {"set_minimize_to_tray", Json::array({false}), "enabled"},
      {"start_ptt_listener", {{"key", 5}}, "key"},
      {"start_ptt_listener", Json::object(), "key"},
      {"open_url", {{"url", true}}, "url"},
      {"show_mute_overlay", {{"muted", "true"}}, "muted"},
      {"show_mute_overlay", Json::object(), "muted"},
  };
  for (const auto& c : cases) {
    auto a = call(c.cmd, c.args);
    SCOPED_TRACE(c.cmd + " " + c.args.dump());
    ASSERT_TRUE(a->got);
    EXPECT_FALSE(a->ok);
    // rfind(prefix, 0) == 0 holds only when the message starts with the prefix; the text after it
    // is left free.
    EXPECT_EQ(a->value.get<std::string>().rfind("invalid args `" + c.key + "` for command `" + c.cmd + "`: ", 0), 0u)
        << a->value;
  }
  // After all ten refusals the flag is still true and no settings file exists, so no handler ran
  // before its arguments were checked.
  EXPECT_TRUE(settings::MINIMIZE_TO_TRAY.load());
  EXPECT_FALSE(fs::exists(settings_file()));
}

// Keys a command does not read are ignored, and get reads the flag set just before.
TEST_F(Host, MinimizeToTrayCommandsAgreeAndIgnoreExtraKeys) {
  auto set = call("set_minimize_to_tray", {{"enabled", false}, {"extra", "ignored"}});
  EXPECT_TRUE(set->ok);
  EXPECT_EQ(set->value, "OK: saved to " + settings_file());
  auto get = call("get_minimize_to_tray", {{"x", 1}});
  EXPECT_EQ(get->value, false);
  std::ifstream in(settings_file());
  std::stringstream text;
  text << in.rdbuf();
  // The file holds exactly "false", with no newline after it.
  EXPECT_EQ(text.str(), "false");
  EXPECT_EQ(call("set_minimize_to_tray", {{"enabled", true}})->value, "OK: saved to " + settings_file());
  EXPECT_EQ(call("get_minimize_to_tray", Json::object())->value, true);
}

// Stopping a listener that never started still succeeds; "Ctrl+" has a modifier but no key, so it
// is refused and PTT_ENABLED stays false.
TEST_F(Host, PushToTalkCommandsReachTheListener) {
  // The listener thread of this test installs no system hook.
  ptt::set_hook_runner([](platform::HookCallback) { return platform::HookExit{true, "keyboard", 0}; });
  auto stop = call("stop_ptt_listener", {{"x", 1}});
  EXPECT_TRUE(stop->ok);
  EXPECT_EQ(stop->value, "PTT listener stopped");
  auto refused = call("start_ptt_listener", {{"key", "Ctrl+"}});
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->value, "Failed to parse key combo: Ctrl+");
  EXPECT_FALSE(ptt::PTT_ENABLED.load());
  auto start = call("start_ptt_listener", {{"key", "Ctrl+F5"}});
  EXPECT_TRUE(start->ok);
  EXPECT_EQ(start->value, "PTT listener started");
  EXPECT_TRUE(ptt::PTT_ENABLED.load());
  EXPECT_EQ(call("stop_ptt_listener", Json::object())->value, "PTT listener stopped");
  EXPECT_FALSE(ptt::PTT_ENABLED.load());
}

TEST_F(Host, ShowMuteOverlayRunsAsATaskAnswersAtOnceAndHidesLater) {
  // The caller's label does not matter here: with state.windows empty the overlay window is not
  // found.
  auto a = call("show_mute_overlay", {{"muted", true}}, "mute-overlay");
  ASSERT_TRUE(a->got);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->value, "Overlay window not found");

  // With the window: answered once shown, before the delayed hide takes it down again.
  state.windows = {"main", "mute-overlay"};
  // The hide is timed from before the call, so the 1620 ms bound covers the show and the delay
  // after it.
  const auto start = std::chrono::steady_clock::now();
  auto b = call("show_mute_overlay", {{"muted", false}});
  ASSERT_TRUE(b->got);
  EXPECT_TRUE(b->ok);
  // The answer is already in, with a null value, when only show and showOverlay have run; the hide
  // comes later as separate work.
  EXPECT_EQ(b->value, nullptr);
  EXPECT_EQ(state.ops, (std::vector<std::string>{"mute-overlay:show", "mute-overlay:eval:window.showOverlay(false)"}));
  auto hidden = [&] { return !state.ops.empty() && state.ops.back() == "mute-overlay:hide"; };
  ASSERT_TRUE(test::drain_until(state, hidden, 5000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1620));
  EXPECT_EQ(state.ops, (std::vector<std::string>{"mute-overlay:show", "mute-overlay:eval:window.showOverlay(false)",
                                                 "mute-overlay:eval:window.hideOverlay()", "mute-overlay:hide"}));
}

// with_junk wraps an empty array 999,999 times, moving each level into the next, so nothing is
// copied while it is built.
TEST_F(Host, CommandsRunAsTasksTakeOnlyWhatTheyRead) {
  // A member no command reads, a million levels deep (built level by level; freed without
  // recursion), far past what a copy can recurse on any thread.
  auto with_junk = [](Json args) {
    Json junk = Json::array();
    for (int i = 1; i < 1000000; ++i) {
      Json outer = Json::array();
      outer.push_back(std::move(junk));
      junk = std::move(outer);
    }
    args["junk"] = std::move(junk);
    return args;
  };
  // The leading "-" is refused before any handler starts.
  auto opened = call("open_url", with_junk({{"url", "-x"}}));
  ASSERT_TRUE(opened->got);
  // The junk key sits beside the url; the refusal text shows only the url was looked at.
  EXPECT_EQ(opened->value, "cannot open -x: an address cannot start with \"-\"");
  auto overlay = call("show_mute_overlay", with_junk({{"muted", true}}));
  ASSERT_TRUE(overlay->got);
  EXPECT_EQ(overlay->value, "Overlay window not found");
}

// A download and a slow URL handler hold both of the runtime's workers; toggles made meanwhile
// still reach the badge, at once and in the order they were made.
TEST_F(Host, TheBadgeNeverWaitsBehindSlowTasksAndShowsTheLatestState) {
  // Both overlay commands below need the window, or they would answer "Overlay window not found".
  state.windows = {"main", "mute-overlay"};
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // Each task blocks on the gate for up to 10 s, keeping one worker busy until release.
  for (int i = 0; i < 2; ++i) core->spawn([gate] { gate.wait_for(std::chrono::seconds(10)); });
  std::vector<std::shared_ptr<test::Answer>> answers;
  // Sent with core->invoke and a responder, so all three are in flight at once instead of one at a
  // time.
  for (bool muted : {true, false, true}) {
    auto a = std::make_shared<test::Answer>();
    answers.push_back(a);
    shell::InvokeRequest req;
    req.cmd = "show_mute_overlay";
    req.args = {{"muted", muted}};
    req.window_label = "main";
    req.local = true;
    req.responder = test::responder_into(a);
    core->invoke(std::move(req));
  }
  auto all_answered = [&] {
    for (auto& a : answers) {
      std::lock_guard lk(a->mu);
      if (!a->got) return false;
    }
    return true;
  };
  // The badge has 3000 ms to answer, well short of the workers' 10 s wait.
  const bool answered = test::drain_until(state, all_answered, 3000);
  // Released before the assertion, so the blocked workers are freed even when the test fails and
  // returns early.
  release.set_value();
  ASSERT_TRUE(answered) << "the badge waited behind the busy workers";
  for (auto& a : answers) EXPECT_TRUE(a->ok) << a->value;
  std::vector<std::string> shown;
  // Only the showOverlay evals are kept, since hides from the delayed task may be interleaved.
  for (const auto& op : state.ops)
    if (op.find("showOverlay") != std::string::npos) shown.push_back(op);
  EXPECT_EQ(shown, (std::vector<std::string>{"mute-overlay:eval:window.showOverlay(true)",
                                             "mute-overlay:eval:window.showOverlay(false)",
                                             "mute-overlay:eval:window.showOverlay(true)"}));
}

// With the flag true, closing main is prevented and the window is hidden, not ended.
TEST_F(Host, CloseHidesToTrayOrLetsMainEndTheApplication) {
  state.windows = {"main", "mute-overlay"};
  auto close = [&](const std::string& label) {
    shell::WindowEvent ev;
    ev.kind = shell::WindowEvent::Kind::CloseRequested;
    core->window_event(label, ev);
    return ev.close_prevented();
  };
  auto destroyed = [&](const std::string& label) {
    shell::WindowEvent ev;
    ev.kind = shell::WindowEvent::Kind::Destroyed;
    core->window_event(label, ev);
  };
  EXPECT_TRUE(close("main"));
  EXPECT_EQ(state.ops, std::vector<std::string>{"main:hide"});
  EXPECT_TRUE(state.exits.empty());

  settings::MINIMIZE_TO_TRAY.store(false);
  // With the flag false neither close is prevented, and ops stays at the single earlier hide.
  EXPECT_FALSE(close("main"));
  EXPECT_FALSE(close("mute-overlay"));
  EXPECT_EQ(state.ops.size(), 1u);
  // Only main's destruction ends the application, with code 0; the overlay's does not.
  destroyed("mute-overlay");
  EXPECT_TRUE(state.exits.empty());
  destroyed("main");
  EXPECT_EQ(state.exits, std::vector<int>{0});
}

TEST_F(Host, TrayAndSecondLaunchBringMainBack) {
  state.windows = {"main"};
  shell::AppHandle app = core->handle();
  using E = shell::TrayIconEvent;
  // Any tray event except a left-click release must leave the windows alone.
  const std::vector<E> ignored = {
      {E::Kind::Click, E::Button::Left, E::State::Down},   {E::Kind::Click, E::Button::Right, E::State::Up},
      {E::Kind::Click, E::Button::Right, E::State::Down},  {E::Kind::Click, E::Button::Middle, E::State::Up},
      {E::Kind::DoubleClick, E::Button::Left, E::State::Up}, {E::Kind::Enter, E::Button::Left, E::State::Up},
      {E::Kind::Move, E::Button::Left, E::State::Up},      {E::Kind::Leave, E::Button::Left, E::State::Up},
  };
  for (const auto& e : ignored) lib::on_tray_icon_event(app, e);
  EXPECT_TRUE(state.ops.empty());
  lib::on_tray_icon_event(app, {E::Kind::Click, E::Button::Left, E::State::Up});
  EXPECT_EQ(state.ops, (std::vector<std::string>{"main:show", "main:focus"}));

  state.ops.clear();
  // The second launch's arguments and working folder play no part in what happens: main is shown,
  // unminimized and focused.
  lib::on_second_instance(app, {"exe", "a|b"}, "/w");
  EXPECT_EQ(state.ops, (std::vector<std::string>{"main:show", "main:unminimize", "main:focus"}));

  // With no main window the second launch and the left click do nothing.
  state.windows.clear();
  state.ops.clear();
  lib::on_second_instance(app, {}, "");
  lib::on_tray_icon_event(app, {E::Kind::Click, E::Button::Left, E::State::Up});
  EXPECT_TRUE(state.ops.empty());

  // The menu id must equal "quit" exactly; case or a trailing space does not end the app.
  lib::on_tray_menu_event(app, {"Quit"});
  lib::on_tray_menu_event(app, {"quit "});
  EXPECT_TRUE(state.exits.empty());
  lib::on_tray_menu_event(app, {"quit"});
  EXPECT_EQ(state.exits, std::vector<int>{0});
}

// Hidden with no tray icon on screen, the window could never come back: it is minimized.
TEST_F(Host, CloseToTrayWithoutATrayIconMinimizes) {
  state.windows = {"main"};
  // With the tray hidden, a hide would leave no way back, so main is minimized instead.
  state.tray_shown = false;
  shell::WindowEvent ev;
  ev.kind = shell::WindowEvent::Kind::CloseRequested;
  core->window_event("main", ev);
  EXPECT_TRUE(ev.close_prevented());
  EXPECT_EQ(state.ops, std::vector<std::string>{"main:minimize"});
}

namespace {
// Counts exiting() calls into the test's atomic, which must outlive the plugin; handle() returns
// false, so it takes no command.
struct ExitRecorder : shell::Plugin {
  explicit ExitRecorder(std::atomic<int>& n) : calls(n) {}
  std::string name() const override { return "recorder"; }
  bool handle(const std::string&, const shell::InvokeRequest&, const shell::Access&) override { return false; }
  void exiting() override { ++calls; }
  std::atomic<int>& calls;
};
}  // namespace

// Once the main window's close goes ahead the application is ending: plugins stop taking
// outside work (hand-overs) at once, not only when the loop ends after the page unloaded.
TEST(HostClose, ClosingMainTellsThePluginsThatTheApplicationEnds) {
  test::FakeState state;
  std::atomic<int> exiting{0};
  auto b = test::fake_builder(state);
  b.plugin(std::make_unique<ExitRecorder>(exiting));
  b.on_window_event(lib::on_window_event);
  auto core = b.build(shell::ShellContext{});
  state.windows = {"main", "mute-overlay"};
  settings::MINIMIZE_TO_TRAY.store(false);
  auto close = [&](const std::string& label) {
    shell::WindowEvent ev;
    ev.kind = shell::WindowEvent::Kind::CloseRequested;
    core->window_event(label, ev);
  };
  // Closing the overlay does not end the application, so plugins are not told.
  close("mute-overlay");
  EXPECT_EQ(exiting.load(), 0);
  close("main");
  EXPECT_EQ(exiting.load(), 1);
  // A later explicit exit does not call exiting() a second time.
  core->handle().exit(0);  // once only
  EXPECT_EQ(exiting.load(), 1);
  // Put back for the tests that follow, since this test bypasses the fixture's TearDown.
  settings::MINIMIZE_TO_TRAY.store(true);
}

TEST_F(Host, SetupStoresTheHandleLoadsTheFlagAndBuildsTheTray) {
  fs::create_directories(fs::path(settings_file()).parent_path());
  // The trailing CR LF must not stop the stored false from being read.
  std::ofstream(settings_file()) << "false\r\n";
  ASSERT_TRUE(lib::on_setup(core->handle()).is_ok());
  // The overlay window comes first, hidden and click-through.
  ASSERT_EQ(state.created.size(), 1u);
  EXPECT_EQ(state.created[0].label, "mute-overlay");
  EXPECT_FALSE(state.created[0].visible);
  EXPECT_EQ(state.ops, std::vector<std::string>{"mute-overlay:ignore-cursor"});
  EXPECT_FALSE(settings::MINIMIZE_TO_TRAY.load());
  auto stored = lib::load_app_handle();
  ASSERT_TRUE(stored.has_value());
  // The stored handle belongs to this test's core.
  EXPECT_EQ(stored->core(), core);
  ASSERT_EQ(state.trays.size(), 1u);
  const auto& tray = state.trays[0];
  EXPECT_EQ(tray.tooltip, "Quillmora Vorn");
  ASSERT_EQ(tray.menu.size(), 1u);
  EXPECT_EQ(tray.menu[0].id, "quit");
  EXPECT_EQ(tray.menu[0].text, "Выход");
  EXPECT_TRUE(tray.menu[0].enabled);
  EXPECT_EQ(tray.icon.rgba, test_icon().rgba);
  // A single enabled "quit" item, the test icon's bytes and the menu opening on a left click.
  EXPECT_TRUE(tray.menu_on_left_click);
}

TEST_F(Host, OverlayFailureIsPrintedAndSetupGoesOn) {
  // The fake's create of the overlay window fails with this text.
  state.failures["create:mute-overlay"] = "no compositor";
  shell::Status st = shell::Status::ok();
  std::string out;
  {
    // Scoped so stdout is captured only around on_setup; text() returns once the logged line has
    // come through.
    test::StdoutFile stdout_file;  // the line goes through the log queue: text() waits for it
    st = lib::on_setup(core->handle());
    out = stdout_file.text();
  }
  // A failed overlay is only logged: setup still succeeds and the tray is still built.
  EXPECT_TRUE(st.is_ok());
  EXPECT_EQ(out, "[Overlay] Failed to create overlay window: no compositor\n");
  EXPECT_EQ(state.trays.size(), 1u);
}

// The context has no icon, so on_setup fails before any tray is made.
TEST(HostSetup, AMissingIconStopsStartUp) {
  test::FakeState state;
  shell::ShellContext ctx;
  auto core = test::fake_builder(state).build(std::move(ctx));
  EXPECT_FALSE(lib::on_setup(core->handle()).is_ok());
  EXPECT_TRUE(state.trays.empty());
}
