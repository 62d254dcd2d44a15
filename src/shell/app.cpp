/*
 * Implements the shell core: each call's single answer, plugin key parsing, the Window and
 * AppHandle methods, and AppCore's routing and lifecycle. Window and AppHandle hold a shared
 * AppCore and carry work to the event loop, either waiting on it through on_loop or posting it
 * without waiting. AppCore::invoke sends "plugin:" keys through the capability check to the plugin
 * of that name, and everything else to the application's handler. The builder attaches the backend
 * before run() starts anything. run() initialises plugins, creates windows, schedules the setup
 * hook and runs the loop, then tears down windows, runtimes and plugins in that order.
 */
#include "shell/app.h"

#include <chrono>
#include <cstdio>
#include <future>

#include "platform/stdout_log.h"
#include "shell/async_runtime.h"
#include "shell/plugins/builtin.h"

namespace qv::shell {

namespace {

// A command body's exception becomes that command's error; nothing escapes into the loop.
template <class F>
void guarded(const InvokeRequest& req, F&& body) {
  // A body that answers and then throws still produces only its first answer, since a second
  // reject on the same Responder does nothing.
  try {
    body();
  } catch (const std::exception& e) {
    req.responder.reject("command " + req.cmd + " failed: " + e.what());
  } catch (...) {
    req.responder.reject("command " + req.cmd + " failed");
  }
}

}  // namespace

// All copies of a Responder share one State. Whichever reaches done.exchange first, an answer or
// the destructor of the last copy, is the only one that reaches the sink.
struct Responder::State {
  Sink sink;
  std::atomic<bool> done{false};
  ~State() {
    if (!done.exchange(true) && sink) sink(false, Json("command ended without an answer"));
  }
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

// A default-constructed Responder has no state, so it counts as answered and its resolve and
// reject do nothing.
bool Responder::answered() const { return !state_ || state_->done.load(); }

void Responder::answer(bool ok, const Json& value) const {
  if (!state_ || state_->done.exchange(true)) return;
  if (state_->sink) state_->sink(ok, value);
}

// Splits at the first bar only. "plugin:fs|read" gives {fs, read} and "plugin:a|b|c" gives {a,
// "b|c"}. "plugin:|read", "plugin:fs|" and "plugin:fs" all give nullopt.
std::optional<PluginKey> parse_plugin_key(std::string_view key) {
  constexpr std::string_view prefix = "plugin:";
  if (key.substr(0, prefix.size()) != prefix) return std::nullopt;
  auto rest = key.substr(prefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return PluginKey{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

// ---- Window -------------------------------------------------------------------------------

Status Window::op(WindowOp o) const {
  // Core and label are copied into the lambda because on_loop may stop waiting while the lambda
  // still runs on the loop later.
  auto core = core_;
  auto label = label_;
  return core->on_loop([core, label, o] {
    // The window is looked up again on the loop, since it may have closed after this Window value
    // was made.
    if (!core->backend().has_window(label)) return Status::fail("window not found: " + label);
    return core->backend().window_op(label, o);
  });
}

AppHandle Window::app() const { return AppHandle(core_); }

Status Window::eval(const std::string& script) const {
  auto core = core_;
  auto label = label_;
  return core->on_loop([core, label, script] {
    if (!core->backend().has_window(label)) return Status::fail("window not found: " + label);
    return core->backend().eval(label, script);
  });
}

// ---- AppHandle ----------------------------------------------------------------------------

std::optional<Window> AppHandle::get_window(const std::string& label) const {
  if (!core_) return std::nullopt;
  auto core = core_;
  // The answer travels in the status: the work may run after this call gave up waiting, so it
  // holds nothing of this frame.
  Status st = core->on_loop([core, label] {
    return core->backend().has_window(label) ? Status::ok() : Status::fail("window not found: " + label);
  });
  // A missing window, a loop that did not take the work in time and an ending application all come
  // back as nullopt.
  if (!st) return std::nullopt;
  return Window(core_, label);
}

Status AppHandle::create_window(const WindowSpec& spec) const {
  if (!core_) return Status::fail("no application");
  auto core = core_;
  return core->on_loop([core, spec] {
    // Labels stay unique: a second window with the same label is refused rather than replacing the
    // first. The new window gets the page scripts that run() collected.
    if (core->backend().has_window(spec.label)) return Status::fail("a window labelled " + spec.label + " already exists");
    return core->backend().create_window(spec, core->page_scripts());
  });
}

void AppHandle::emit(const std::string& event, const Json& payload) const {
  if (!core_) return;
  auto core = core_;
  // Never waits for the loop: the input hook emits from inside the system's hook call.
  if (core->backend().is_loop_thread()) {
    core->backend().emit(std::nullopt, event, payload);
    return;
  }
  // Off the loop the emit is only queued, so the caller never learns whether any page received it.
  core->backend().post([core, event, payload] { core->backend().emit(std::nullopt, event, payload); });
}

Status AppHandle::emit_to(const std::string& label, const std::string& event, const Json& payload) const {
  if (!core_) return Status::fail("no application");
  auto core = core_;
  return core->on_loop([core, label, event, payload] {
    if (!core->backend().has_window(label)) return Status::fail("window not found: " + label);
    core->backend().emit(label, event, payload);
    return Status::ok();
  });
}

void AppHandle::exit(int code) const {
  if (!core_) return;
  auto core = core_;
  // prepare_exit comes before the backend's exit in both branches, so plugins stop taking outside
  // work before the loop ends. Off the loop both steps travel in one posted task and keep that
  // order.
  if (core->backend().is_loop_thread()) {
    core->prepare_exit();
    core->backend().exit(code);
  } else {
    core->backend().post([core, code] {
      core->prepare_exit();
      core->backend().exit(code);
    });
  }
}

void AppHandle::prepare_exit() const {
  if (!core_) return;
  auto core = core_;
  if (core->backend().is_loop_thread()) core->prepare_exit();
  else core->backend().post([core] { core->prepare_exit(); });
}

void AppHandle::restart() const {
  if (!core_) return;
  // The restart flag is set before the exit is requested, so it is already in place once the loop
  // returns.
  core_->request_restart();
  exit(0);
}

void AppHandle::run_on_main(std::function<void()> fn) const {
  if (core_) core_->backend().post(std::move(fn));
}

void AppHandle::spawn(std::function<void()> task) const {
  if (core_) core_->spawn(std::move(task));
}

void AppHandle::spawn_in_order(std::function<void()> task) const {
  if (core_) core_->spawn_in_order(std::move(task));
}

// Needs a valid handle: unlike the other methods, this one does not check core_ first.
const ShellContext& AppHandle::context() const { return core_->context(); }

// ---- AppCore ------------------------------------------------------------------------------

AppCore::AppCore(ShellContext ctx, std::vector<std::unique_ptr<Plugin>> plugins, SetupHook setup,
                 WindowEventHandler on_window_event, InvokeHandler on_invoke)
    : ctx_(std::move(ctx)),
      plugins_(std::move(plugins)),
      setup_(std::move(setup)),
      on_window_event_(std::move(on_window_event)),
      on_invoke_(std::move(on_invoke)),
      async_(std::make_unique<AsyncRuntime>(2)),
      in_order_(std::make_unique<AsyncRuntime>(1)) {}

AppCore::~AppCore() {
  if (async_) async_->stop();
  if (in_order_) in_order_->stop();
}

Status AppCore::on_loop(std::function<Status()> fn) {
  // On the loop thread fn runs inline; posting it and waiting would block the very loop that has
  // to run it.
  if (backend_->is_loop_thread()) return fn();
  if (stopping_.load()) return Status::fail("the application is ending");
  // The task is shared so it outlives this frame when the wait gives up. Exceptions become a
  // failed Status, so nothing throws on the loop or out of fut.get().
  auto task = std::make_shared<std::packaged_task<Status()>>([fn = std::move(fn)] {
    try {
      return fn();
    } catch (const std::exception& e) {
      return Status::fail(e.what());
    } catch (...) {
      return Status::fail("the work on the event loop failed");
    }
  });
  auto fut = task->get_future();
  backend_->post([task] { (*task)(); });
  // In slices, so a worker waiting here lets go as soon as the loop has ended.
  const auto until = std::chrono::steady_clock::now() + loop_wait_;
  // With the default 5000 ms wait, the 20 ms slices give about 250 checks of stopping_ and of the
  // deadline before giving up.
  while (fut.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (stopping_.load()) return Status::fail("the application is ending");
    if (std::chrono::steady_clock::now() >= until) return Status::fail("the event loop did not take the work in time");
  }
  return fut.get();
}

void AppCore::ensure_setup() {
  // setup_due_ is true only after run() scheduled the hook, and calls off the loop do nothing.
  // Clearing it before the hook runs keeps the hook from running twice, even if it triggers a
  // command or window event itself.
  if (!setup_due_ || !backend_->is_loop_thread()) return;
  setup_due_ = false;
  Status st = Status::ok();
  try {
    st = setup_(handle());
  } catch (const std::exception& e) {
    st = Status::fail(e.what());
  } catch (...) {
    st = Status::fail("the hook threw");
  }
  if (!st) {
    platform::log_error_line("error while running the application: setup hook failed: " + st.error());
    // A failing setup ends the loop with 101, the same code run() returns when a plugin or a
    // window fails.
    backend_->exit(101);
  }
}

void AppCore::prepare_exit() {
  // Plugins get exiting() at most once, whether this is reached through AppHandle::exit,
  // AppHandle::prepare_exit or the end of run().
  if (exiting_) return;
  exiting_ = true;
  for (auto& p : plugins_) p->exiting();
}

void AppCore::spawn(std::function<void()> task) {
  if (!async_->spawn(std::move(task))) {
    // Stopped: the task is dropped; its captured responder answers on destruction.
  }
}

void AppCore::spawn_in_order(std::function<void()> task) {
  in_order_->spawn(std::move(task));  // dropped once stopped, as spawn's
}

bool AppCore::close_resource(long long rid) {
  // The first plugin that claims the rid ends the search; later plugins are not asked.
  for (auto& p : plugins_)
    if (p->close_resource(rid)) return true;
  return false;
}

void AppCore::invoke(InvokeRequest req) {
  ensure_setup();
  req.app = handle();
  // rfind at position 0 is a prefix test.
  if (req.cmd.rfind("plugin:", 0) == 0) {
    // Every "plugin:" key goes through the capability check, well-formed or not.
    Access access = ctx_.authorize ? ctx_.authorize(req.cmd, req.window_label, req.local)
                                   : Access{Status::fail("Command " + req.cmd + " not allowed by ACL"), {}, {}};
    // Authorisation comes before parsing. Without an authorize function even "plugin:fs" is
    // refused by the ACL; with one that grants it, the same key gets "Command plugin:fs not
    // found".
    if (!access.status) {
      req.responder.reject(access.status.error());
      return;
    }
    auto key = parse_plugin_key(req.cmd);
    if (!key) {
      req.responder.reject("Command " + req.cmd + " not found");
      return;
    }
    // Only the first plugin with that name is tried; after it the call returns even if the plugin
    // rejected the command.
    for (auto& p : plugins_) {
      if (p->name() != key->plugin) continue;
      guarded(req, [&] {
        if (!p->handle(key->command, req, access)) req.responder.reject("Command " + req.cmd + " not found");
      });
      return;
    }
    req.responder.reject("plugin " + key->plugin + " not found");
    return;
  }
  // The app's own commands read the PC's identifier and start URL handlers: only pages of the
  // application's origin may call them, whichever window shows them.
  if (!req.local) {
    req.responder.reject("Command " + req.cmd + " not allowed by ACL");
    return;
  }
  guarded(req, [&] {
    // A missing handler and a handler that returns false both reject with "not found".
    if (!on_invoke_ || !on_invoke_(req)) req.responder.reject("Command " + req.cmd + " not found");
  });
}

void AppCore::window_event(const std::string& label, WindowEvent& ev) {
  ensure_setup();
  // shared_from_this requires the core to be owned by a shared_ptr, which Builder::build ensures.
  if (on_window_event_) on_window_event_(Window(shared_from_this(), label), ev);
}

int AppCore::run() {
  AppHandle app = handle();
  std::vector<std::string> scripts;
  // initialised counts the plugins whose init succeeded. Example: of three plugins the second
  // fails, so initialised is 1 and only the first gets shutdown, then finish.
  std::size_t initialised = 0;
  auto shutdown_plugins = [&] {
    // Plugins shut down in reverse order of initialisation, and every shutdown runs before any
    // finish.
    for (std::size_t i = initialised; i-- > 0;) plugins_[i]->shutdown();
    for (std::size_t i = initialised; i-- > 0;) plugins_[i]->finish();
  };
  for (auto& p : plugins_) {
    Plugin::Init init = p->init(app);
    if (!init.status) {
      platform::log_error_line("error while running the application: plugin " + p->name() +
                               " failed to initialise: " + init.status.error());
      shutdown_plugins();
      return 101;
    }
    // A plugin asking for an exit code has initialised, so it is counted first and is shut down
    // too.
    ++initialised;
    if (init.exit_code) {
      shutdown_plugins();
      return *init.exit_code;
    }
    for (auto& s : p->page_scripts()) scripts.push_back(std::move(s));
  }

  for (const auto& spec : ctx_.windows) {
    Status st = backend_->create_window(spec, scripts);
    if (!st) {
      platform::log_error_line("error while running the application: window " + spec.label + ": " + st.error());
      // Windows already created are removed before the plugins shut down.
      backend_->shutdown();
      shutdown_plugins();
      return 101;
    }
  }
  // Windows made later in code get the same page scripts.
  page_scripts_ = scripts;

  if (setup_) {
    setup_due_ = true;
    auto run_setup = [this] { ensure_setup(); };
    // With no configured windows there is no first load to wait for, so the hook is posted to run
    // as soon as the loop starts.
    if (ctx_.windows.empty()) backend_->post(run_setup);
    else backend_->after_first_load(ctx_.windows.front().label, run_setup);
  }
  int code = backend_->run();
  // Does nothing if an exit already prepared the plugins; setting stopping_ next releases any
  // on_loop waiter within 20 ms.
  prepare_exit();
  stopping_.store(true);
  // Windows and tray go first: a task still running (a URL handler that waits) must not keep
  // them on screen, unresponsive. Work the tasks post from here on is dropped.
  backend_->shutdown();
  async_->stop();
  // Both runtimes stop before the plugins shut down, so no task is still running when a plugin's
  // resources go.
  in_order_->stop();
  shutdown_plugins();
  return code;
}

// ---- Builder ------------------------------------------------------------------------------

std::shared_ptr<AppCore> Builder::build(ShellContext ctx) {
  // The shell's own plugins come first; the registered ones follow in their order.
  plugins_.insert(plugins_.begin(), plugins::make_resources_plugin());
  // Each insert goes to the front, so the final order is app, event, resources, then the
  // registered plugins.
  plugins_.insert(plugins_.begin(), plugins::make_event_plugin());
  plugins_.insert(plugins_.begin(), plugins::make_app_plugin());
  auto core = std::make_shared<AppCore>(std::move(ctx), std::move(plugins_), std::move(setup_),
                                        std::move(on_window_event_), std::move(on_invoke_));
  // backend_ stays empty until this line, so nothing that calls backend() may run before build
  // returns.
  core->attach_backend(make_backend_(*core));
  return core;
}

}  // namespace qv::shell
