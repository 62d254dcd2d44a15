#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/global_shortcuts.h"

namespace qv::platform {

namespace {

KeySym keysym_for(const std::string& key) {
  if (key.size() == 1) {
    char c = key[0];
    if (c >= 'A' && c <= 'Z') return XK_a + (c - 'A');
    if (c >= '0' && c <= '9') return XK_0 + (c - '0');
  }
  if (key[0] == 'F' && key.size() > 1 && key != "F") {
    int n = std::atoi(key.c_str() + 1);
    if (n >= 1 && n <= 24) return XK_F1 + (n - 1);
  }
  if (key.rfind("Numpad", 0) == 0) return XK_KP_0 + (key[6] - '0');
  static const std::map<std::string, KeySym> m = {
      {"Space", XK_space},       {"Enter", XK_Return},        {"Tab", XK_Tab},
      {"Escape", XK_Escape},     {"Backspace", XK_BackSpace}, {"Delete", XK_Delete},
      {"Insert", XK_Insert},     {"Home", XK_Home},           {"End", XK_End},
      {"PageUp", XK_Prior},      {"PageDown", XK_Next},       {"Up", XK_Up},
      {"Down", XK_Down},         {"Left", XK_Left},           {"Right", XK_Right},
      {"Minus", XK_minus},       {"Equal", XK_equal},         {"Comma", XK_comma},
      {"Period", XK_period},     {"Slash", XK_slash},         {"Backslash", XK_backslash},
      {"Semicolon", XK_semicolon}, {"Quote", XK_apostrophe},  {"Backquote", XK_grave},
      {"BracketLeft", XK_bracketleft}, {"BracketRight", XK_bracketright},
      {"PrintScreen", XK_Print}, {"Pause", XK_Pause},         {"CapsLock", XK_Caps_Lock},
      {"NumLock", XK_Num_Lock},  {"ScrollLock", XK_Scroll_Lock},
  };
  auto it = m.find(key);
  return it == m.end() ? NoSymbol : it->second;
}

std::atomic<bool> g_grab_refused{false};
int record_error(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) g_grab_refused.store(true);
  return 0;
}

constexpr unsigned kModMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
constexpr unsigned kIgnored[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// One thread owns the display connection; register/unregister are carried to it.
class X11Shortcuts : public GlobalShortcuts {
 public:
  X11Shortcuts() {
    if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { loop(); });
  }
  ~X11Shortcuts() override { stop(); }

  std::optional<std::string> register_shortcut(const std::string& text) override {
    return call([this, text] { return do_register(text); });
  }
  std::optional<std::string> unregister_shortcut(const std::string& text) override {
    return call([this, text] { return do_unregister(text); });
  }
  bool is_registered(const std::string& text) override {
    std::lock_guard lk(mu_);
    return grabs_.count(text) != 0;
  }
  void set_handler(Handler h) override {
    std::lock_guard lk(mu_);
    handler_ = std::move(h);
  }
  void stop() override {
    if (stopped_.exchange(true)) return;
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }

 private:
  struct Grab {
    KeyCode code;
    unsigned mods;
    bool down = false;
  };
  using Job = std::function<std::optional<std::string>()>;

  std::optional<std::string> call(Job job) {
    if (stopped_.load()) return "global shortcuts are not available: the application is ending";
    auto task = std::make_shared<std::packaged_task<std::optional<std::string>()>>(std::move(job));
    auto fut = task->get_future();
    {
      std::lock_guard lk(mu_);
      jobs_.push_back([task] { (*task)(); });
    }
    if (wake_[1] >= 0) (void)!::write(wake_[1], "j", 1);
    if (fut.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
      return "global shortcuts are not available: the X11 thread did not answer";
    return fut.get();
  }

  std::optional<std::string> do_register(const std::string& text) {
    if (!dpy_) return "global shortcuts are not available: no X11 display";
    auto parsed = parse_shortcut(text);
    if (!parsed) return "invalid shortcut: " + text;
    {
      std::lock_guard lk(mu_);
      if (grabs_.count(text)) return "shortcut " + text + " is already registered";
    }
    KeySym sym = keysym_for(parsed->key);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy_, sym);
    if (code == 0) return "invalid shortcut: " + text + " (no such key on this keyboard)";
    unsigned mods = (parsed->ctrl ? ControlMask : 0) | (parsed->shift ? ShiftMask : 0) |
                    (parsed->alt ? Mod1Mask : 0) | (parsed->super ? Mod4Mask : 0);
    Window root = DefaultRootWindow(dpy_);
    XSync(dpy_, False);
    g_grab_refused.store(false);
    auto old = XSetErrorHandler(record_error);
    for (unsigned extra : kIgnored) XGrabKey(dpy_, code, mods | extra, root, False, GrabModeAsync, GrabModeAsync);
    XSync(dpy_, False);
    XSetErrorHandler(old);
    if (g_grab_refused.load()) {
      for (unsigned extra : kIgnored) XUngrabKey(dpy_, code, mods | extra, root);
      XSync(dpy_, False);
      return "failed to register shortcut " + text + ": it is taken by another program";
    }
    std::lock_guard lk(mu_);
    grabs_[text] = Grab{code, mods};
    return std::nullopt;
  }

  std::optional<std::string> do_unregister(const std::string& text) {
    Grab g;
    {
      std::lock_guard lk(mu_);
      auto it = grabs_.find(text);
      if (it == grabs_.end()) return std::nullopt;
      g = it->second;
      grabs_.erase(it);
    }
    if (dpy_) {
      for (unsigned extra : kIgnored) XUngrabKey(dpy_, g.code, g.mods | extra, DefaultRootWindow(dpy_));
      XSync(dpy_, False);
    }
    return std::nullopt;
  }

  void dispatch(const XKeyEvent& ev, bool pressed) {
    std::string hit;
    Handler h;
    {
      std::lock_guard lk(mu_);
      for (auto& [text, g] : grabs_) {
        if (g.code != ev.keycode) continue;
        // A press needs the exact modifiers; the release ends a held shortcut whatever was let go first.
        if (pressed ? (ev.state & kModMask) != g.mods || g.down : !g.down) continue;
        g.down = pressed;
        hit = text;
        h = handler_;
        break;
      }
    }
    if (!hit.empty() && h) h(hit, pressed);
  }

  void run_jobs() {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lk(mu_);
      jobs.swap(jobs_);
    }
    for (auto& j : jobs) j();
  }

  void loop() {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) dpy_ = XOpenDisplay(display);
    if (dpy_) {
      Bool supported = False;
      XkbSetDetectableAutoRepeat(dpy_, True, &supported);
    }
    while (!stopped_.load()) {
      pollfd p[2] = {{wake_[0], POLLIN, 0}, {dpy_ ? ConnectionNumber(dpy_) : -1, POLLIN, 0}};
      int r = ::poll(p, dpy_ ? 2 : 1, 1000);
      if (stopped_.load()) break;
      if (r > 0 && (p[0].revents & POLLIN)) {
        char buf[64];
        (void)!::read(wake_[0], buf, sizeof buf);
      }
      run_jobs();
      while (dpy_ && XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == KeyPress) dispatch(ev.xkey, true);
        else if (ev.type == KeyRelease) dispatch(ev.xkey, false);
      }
    }
    run_jobs();
    if (dpy_) XCloseDisplay(dpy_);
    dpy_ = nullptr;
  }

  Display* dpy_ = nullptr;
  int wake_[2] = {-1, -1};
  std::mutex mu_;
  std::deque<std::function<void()>> jobs_;
  std::map<std::string, Grab> grabs_;
  Handler handler_;
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_global_shortcuts() { return std::make_unique<X11Shortcuts>(); }

}  // namespace qv::platform
