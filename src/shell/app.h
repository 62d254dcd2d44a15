#pragma once

// The application shell without any toolkit: handles, windows by label, the command bridge's
// routing, plugins and the builder. The event loop, windows and tray live behind `Backend`
// (shell/qt provides the real one; tests bring their own).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/status.h"

namespace qv::shell {

using Json = nlohmann::json;

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // straight RGBA, rows top to bottom
  bool empty() const { return width <= 0 || height <= 0 || rgba.size() != std::size_t(width) * height * 4; }
};

struct WindowSpec {
  std::string label;
  std::string url;  // an application page, e.g. "index.html"
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height;
  std::optional<double> x, y;  // logical screen position; ignored when centred
  bool center = false;
  bool dark = false;
  bool visible = true;
  bool focused = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
};

struct PathVerdict {
  Status status = Status::ok();
  std::string resolved;  // the expanded, normalised path to act on
};

// A granted plugin call, with the checks of its scoped arguments.
struct Access {
  Status status = Status::ok();
  std::function<PathVerdict(const std::string& path)> check_path;  // empty: no path admitted
  std::function<Status(const std::string& url)> check_url;         // empty: no URL admitted
};

struct AssetResponse {
  int status = 200;
  std::string mime;
  std::string body;
};

// What the shell reads from the application context.
struct ShellContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> bundle_type;  // installer kind name, or unknown
  std::vector<WindowSpec> windows;         // created when the loop starts
  Icon icon;
  Json plugin_settings = Json::object();
  // Capability check for a "plugin:" key from a window; `local` = the page comes from our origin.
  std::function<Access(const std::string& key, const std::string& window_label, bool local)> authorize;
  // The custom protocol: request path (with query and fragment) and the caller's origin.
  std::function<AssetResponse(const std::string& path, const std::string& origin)> serve_asset;
};

// The shell's own version, apart from the application's.
inline constexpr std::string_view kShellVersion = "1.0.0";

inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppHost = "localhost";

class AppCore;
class AppHandle;

enum class WindowOp { Show, Hide, Unminimize, SetFocus, IgnoreCursorEvents, AcceptCursorEvents, Close, Minimize };

class Window {
 public:
  Window(std::shared_ptr<AppCore> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  AppHandle app() const;
  Status show() const { return op(WindowOp::Show); }
  Status hide() const { return op(WindowOp::Hide); }
  Status unminimize() const { return op(WindowOp::Unminimize); }
  Status minimize() const { return op(WindowOp::Minimize); }
  Status set_focus() const { return op(WindowOp::SetFocus); }
  Status set_ignore_cursor_events(bool ignore) const {
    return op(ignore ? WindowOp::IgnoreCursorEvents : WindowOp::AcceptCursorEvents);
  }
  Status close() const { return op(WindowOp::Close); }
  Status eval(const std::string& script) const;

 private:
  Status op(WindowOp o) const;
  std::shared_ptr<AppCore> core_;
  std::string label_;
};

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused, Blurred, Other };
  Kind kind = Kind::Other;
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  bool close_prevented_ = false;
};

// Answers one command call exactly once; copies share the answer. An unanswered call is
// rejected when its last copy goes, so a page never waits forever.
class Responder {
 public:
  using Sink = std::function<void(bool ok, const Json& value)>;
  Responder() = default;
  explicit Responder(Sink sink);
  void resolve(const Json& value) const { answer(true, value); }
  void reject(const std::string& text) const { answer(false, Json(text)); }
  bool answered() const;

 private:
  void answer(bool ok, const Json& value) const;
  struct State;
  std::shared_ptr<State> state_;
};

struct InvokeRequest;

// A copyable handle to the running application; any thread may use it. Work that must run on
// the event loop is carried there.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  bool valid() const { return core_ != nullptr; }

  std::optional<Window> get_window(const std::string& label) const;
  Status create_window(const WindowSpec& spec) const;
  void emit(const std::string& event, const Json& payload) const;  // to every page; posted, never waits
  Status emit_to(const std::string& label, const std::string& event, const Json& payload) const;
  void exit(int code) const;
  // The application will end soon (its main window is closing): plugins stop taking outside work.
  void prepare_exit() const;
  void restart() const;  // exit 0, then start the executable again once everything is released
  void run_on_main(std::function<void()> fn) const;
  void spawn(std::function<void()> task) const;  // a task on the asynchronous runtime
  // A task on a worker of its own that runs such tasks one at a time, in the order given, and
  // never waits behind spawn()'s: for quick work whose order is what the player sees.
  void spawn_in_order(std::function<void()> task) const;
  const ShellContext& context() const;
  std::shared_ptr<AppCore> core() const { return core_; }

 private:
  std::shared_ptr<AppCore> core_;
};

struct InvokeRequest {
  std::string cmd;
  Json args = Json::object();
  std::string window_label;
  bool local = false;  // the calling page comes from the application origin
  Responder responder;
  AppHandle app;
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class State { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  State state = State::Up;
};

struct MenuEvent {
  std::string id;
};

struct MenuItemSpec {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TraySpec {
  Icon icon;
  std::string tooltip;
  std::vector<MenuItemSpec> menu;
  std::function<void(const AppHandle&, const TrayIconEvent&)> on_icon_event;
  std::function<void(const AppHandle&, const MenuEvent&)> on_menu_event;
  bool menu_on_left_click = true;  // the menu opens on a left press too, not only a right one
};

class Plugin {
 public:
  struct Init {
    Status status = Status::ok();
    std::optional<int> exit_code;  // end the process now with this code (a hand-over)
  };
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  virtual Init init(const AppHandle&) { return {}; }
  // Scripts every page runs at document creation.
  virtual std::vector<std::string> page_scripts() const { return {}; }
  // Runs a granted command; false when the plugin has no such command.
  virtual bool handle(const std::string& command, const InvokeRequest& req, const Access& access) = 0;
  // The application is about to end (on the loop, at most once): take no more outside work.
  virtual void exiting() {}
  // After the loop, in reverse order: stop the work and join what runs it.
  virtual void shutdown() {}
  // Once every plugin has shut down: what must outlast all the work goes (the single-instance
  // lock, so that no launch becomes the first instance while this one is still ending).
  virtual void finish() {}
  // A handle this plugin gave a page ("rid") is closed; false when it holds no such handle.
  virtual bool close_resource(long long) { return false; }
};

// Event loop, windows and tray. Everything except post() and is_loop_thread() runs on the loop.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual bool is_loop_thread() const = 0;
  virtual void post(std::function<void()> fn) = 0;
  virtual Status create_window(const WindowSpec& spec, const std::vector<std::string>& page_scripts) = 0;
  // Posts fn to the loop once the window's first page load has ended, well or not; at once when
  // there is no such window.
  virtual void after_first_load(const std::string& label, std::function<void()> fn) = 0;
  virtual bool has_window(const std::string& label) = 0;
  virtual Status window_op(const std::string& label, WindowOp op) = 0;
  virtual Status eval(const std::string& label, const std::string& script) = 0;
  virtual void emit(const std::optional<std::string>& label, const std::string& event, const Json& payload) = 0;
  virtual Status create_tray(const TraySpec& spec) = 0;
  // A tray icon is on screen (a tray host shows it), so a hidden window can be brought back.
  virtual bool tray_shown() = 0;
  virtual void exit(int code) = 0;
  virtual int run() = 0;  // runs the event loop; returns the exit code
  virtual void shutdown() {}  // after the loop: windows and tray go
};

using SetupHook = std::function<Status(const AppHandle&)>;
using WindowEventHandler = std::function<void(const Window&, WindowEvent&)>;
using InvokeHandler = std::function<bool(const InvokeRequest&)>;

class AsyncRuntime;

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(ShellContext ctx, std::vector<std::unique_ptr<Plugin>> plugins, SetupHook setup,
          WindowEventHandler on_window_event, InvokeHandler on_invoke);
  void attach_backend(std::unique_ptr<Backend> backend) { backend_ = std::move(backend); }
  ~AppCore();

  const ShellContext& context() const { return ctx_; }
  Backend& backend() { return *backend_; }
  AppHandle handle() { return AppHandle(shared_from_this()); }

  // Called by the backend on the loop thread.
  void invoke(InvokeRequest req);
  void window_event(const std::string& label, WindowEvent& ev);

  // Runs fn on the loop thread and waits (bounded) for its status. fn may still run after the
  // wait has given up, so it must own everything it touches.
  Status on_loop(std::function<Status()> fn);
  void set_loop_wait(std::chrono::milliseconds wait) { loop_wait_ = wait; }
  void spawn(std::function<void()> task);
  void spawn_in_order(std::function<void()> task);
  bool close_resource(long long rid);  // asks each plugin in turn
  void request_restart() { restart_.store(true); }
  void prepare_exit();  // on the loop
  bool restart_requested() const { return restart_.load(); }
  bool stopping() const { return stopping_.load(); }
  bool exiting() const { return exiting_; }  // loop thread only: prepare_exit has run
  const std::vector<std::string>& page_scripts() const { return page_scripts_; }

  // Initialises plugins in order, creates the configured windows, runs setup and the loop.
  int run();
  // The setup hook runs once the first configured window's page has loaded (off the path to its
  // first frame), or earlier, before the first command or window event that reaches the shell.
  void ensure_setup();  // on the loop

 private:
  ShellContext ctx_;
  std::unique_ptr<Backend> backend_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  WindowEventHandler on_window_event_;
  InvokeHandler on_invoke_;
  std::unique_ptr<AsyncRuntime> async_;
  std::unique_ptr<AsyncRuntime> in_order_;  // one worker: its tasks run one after another, in order
  std::atomic<bool> restart_{false};
  std::atomic<bool> stopping_{false};
  bool exiting_ = false;  // loop thread only
  bool setup_due_ = false;  // loop thread only: the loop runs and the hook has not yet run
  // Past this wait the loop is taken as gone or stuck.
  std::chrono::milliseconds loop_wait_{5000};
  std::vector<std::string> page_scripts_;
};

// Splits "plugin:NAME|COMMAND"; nullopt for keys of another form.
struct PluginKey {
  std::string plugin;
  std::string command;
};
std::optional<PluginKey> parse_plugin_key(std::string_view key);

class Builder {
 public:
  explicit Builder(std::function<std::unique_ptr<Backend>(AppCore&)> make_backend)
      : make_backend_(std::move(make_backend)) {}
  Builder& plugin(std::unique_ptr<Plugin> p) {
    plugins_.push_back(std::move(p));
    return *this;
  }
  Builder& setup(SetupHook h) {
    setup_ = std::move(h);
    return *this;
  }
  Builder& on_window_event(WindowEventHandler h) {
    on_window_event_ = std::move(h);
    return *this;
  }
  Builder& invoke_handler(InvokeHandler h) {
    on_invoke_ = std::move(h);
    return *this;
  }
  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }
  std::shared_ptr<AppCore> build(ShellContext ctx);

 private:
  std::function<std::unique_ptr<Backend>(AppCore&)> make_backend_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  WindowEventHandler on_window_event_;
  InvokeHandler on_invoke_;
};

}  // namespace qv::shell
