// Global shortcuts on X11 without taking the keys: XInput2 raw key events on the root window tell
// every press and release while the focused window still receives the key. Keys are matched by
// their virtual-key codes (xkb_keys.h), modifiers by the modifier keys seen held.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <bitset>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/global_shortcuts.h"
#include "platform/thread_jobs.h"
#include "platform/linux/x_error_trap.h"
#include "platform/linux/xkb_keys.h"

namespace qv::platform {

namespace {

// Virtual-key codes of the modifier keys, left and right.
constexpr std::uint32_t kShift[] = {160, 161}, kCtrl[] = {162, 163}, kAlt[] = {164, 165}, kSuper[] = {91, 92};
// Caps Lock and Num Lock do not change a shortcut; the probe grabs every combination of them.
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
    if (stopped_.load()) return "global shortcuts are not available: the application is ending";
    std::lock_guard lk(mu_);
    shortcuts_.erase(text);
    return std::nullopt;
  }
  bool is_registered(const std::string& text) override {
    std::lock_guard lk(mu_);
    return shortcuts_.count(text) != 0;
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
  struct Shortcut {
    std::uint32_t vk = 0;
    bool ctrl = false, shift = false, alt = false, super = false;
    bool down = false;
  };
  using Job = std::function<std::optional<std::string>()>;

  std::optional<std::string> call(Job job) {
    if (stopped_.load()) return "global shortcuts are not available: the application is ending";
    return jobs_.call(std::move(job), [this] { if (wake_[1] >= 0) (void)!::write(wake_[1], "j", 1); },
                      "global shortcuts are not available: the X11 thread did not answer");
  }

  // Another program's passive grab of the combination would take the key before anyone sees it as
  // a shortcut, so a momentary grab of our own tells whether one is there (BadAccess), and is
  // released at once.
  bool taken_by_another_program(const std::vector<KeyCode>& codes, unsigned mods) {
    Window root = DefaultRootWindow(dpy_);
    XErrorTrap trap(dpy_);
    for (KeyCode code : codes)
      for (unsigned extra : kIgnored) XGrabKey(dpy_, code, mods | extra, root, False, GrabModeAsync, GrabModeAsync);
    const bool taken = trap.saw(BadAccess);
    for (KeyCode code : codes)
      for (unsigned extra : kIgnored) XUngrabKey(dpy_, code, mods | extra, root);  // ours only
    return taken;
  }

  std::optional<std::string> do_register(const std::string& text) {
    if (!dpy_) return "global shortcuts are not available: no X11 display";
    if (!listening_) return "global shortcuts are not available: the X server has no XInput2";
    auto parsed = parse_shortcut(text);
    if (!parsed) return "invalid shortcut: " + text;
    {
      std::lock_guard lk(mu_);
      if (shortcuts_.count(text)) return "shortcut " + text + " is already registered";
    }
    Shortcut s{shortcut_virtual_key(parsed->key), parsed->ctrl, parsed->shift, parsed->alt, parsed->super};
    std::vector<KeyCode> codes;
    for (std::size_t code = 0; code < keys_.size(); ++code)
      if (s.vk != 0 && keys_[code] == s.vk) codes.push_back(KeyCode(code));
    if (codes.empty()) return "invalid shortcut: " + text + " (no such key on this keyboard)";
    unsigned mods = (s.ctrl ? ControlMask : 0) | (s.shift ? ShiftMask : 0) | (s.alt ? Mod1Mask : 0) |
                    (s.super ? Mod4Mask : 0);
    if (taken_by_another_program(codes, mods))
      return "failed to register shortcut " + text + ": it is taken by another program";
    std::lock_guard lk(mu_);
    shortcuts_[text] = s;
    return std::nullopt;
  }

  void key_event(int keycode, bool pressed) {
    std::uint32_t vk = keycode >= 0 && keycode < int(keys_.size()) ? keys_[std::size_t(keycode)] : 0;
    if (vk == 0) return;
    held_[vk] = pressed;
    auto any = [&](const std::uint32_t (&pair)[2]) { return held_[pair[0]] || held_[pair[1]]; };
    const bool ctrl = any(kCtrl), shift = any(kShift), alt = any(kAlt), super = any(kSuper);
    std::vector<std::string> hits;
    Handler h;
    {
      std::lock_guard lk(mu_);
      for (auto& [text, s] : shortcuts_) {
        if (s.vk != vk) continue;
        // A press needs the exact modifiers (a repeat is no new press); the release ends a held
        // shortcut whatever was let go first.
        if (pressed ? s.down || s.ctrl != ctrl || s.shift != shift || s.alt != alt || s.super != super : !s.down)
          continue;
        s.down = pressed;
        hits.push_back(text);
      }
      if (!hits.empty()) h = handler_;
    }
    if (h)
      for (const auto& text : hits) h(text, pressed);
  }

  // Raw key events of the master keyboards (a slave would report each key a second time), and a
  // new key table when the keyboard or its mapping changes. Keys already held at the start count as held.
  bool start_listening() {
    int major = 2, minor = 2, event = 0, error = 0;
    if (!XQueryExtension(dpy_, "XInputExtension", &xi_opcode_, &event, &error) ||
        XIQueryVersion(dpy_, &major, &minor) != Success)
      return false;
    int xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
    if (!XkbQueryExtension(dpy_, nullptr, &xkb_event_, &error, &xkb_major, &xkb_minor) ||
        !build_xkb_key_table(dpy_, keys_))
      return false;
    select_keymap_changes(dpy_);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    {
      XErrorTrap trap(dpy_);
      XISelectEvents(dpy_, DefaultRootWindow(dpy_), &mask, 1);
      if (trap.first_error() != 0) return false;
    }
    char down[32] = {};
    XQueryKeymap(dpy_, down);
    for (std::size_t code = 0; code < keys_.size(); ++code)
      if (keys_[code] && (down[code / 8] >> (code % 8) & 1)) held_[keys_[code]] = true;
    return true;
  }

  void read_events() {
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == xkb_event_) {
        if (keymap_changed(ev, xkb_event_)) build_xkb_key_table(dpy_, keys_);  // failed: the last table stays
        continue;
      }
      XGenericEventCookie* cookie = &ev.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != xi_opcode_ || !XGetEventData(dpy_, cookie)) continue;
      if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease)
        key_event(static_cast<const XIRawEvent*>(cookie->data)->detail, cookie->evtype == XI_RawKeyPress);
      XFreeEventData(dpy_, cookie);
    }
  }

  void loop() {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) dpy_ = XOpenDisplay(display);
    if (dpy_) listening_ = start_listening();
    while (!stopped_.load()) {
      pollfd p[2] = {{wake_[0], POLLIN, 0}, {dpy_ ? ConnectionNumber(dpy_) : -1, POLLIN, 0}};
      int r = ::poll(p, dpy_ ? 2 : 1, 1000);
      if (stopped_.load()) break;
      if (r > 0 && (p[0].revents & POLLIN)) {
        char buf[64];
        (void)!::read(wake_[0], buf, sizeof buf);
      }
      jobs_.run();
      if (dpy_) read_events();
    }
    jobs_.run();
    if (dpy_) XCloseDisplay(dpy_);
    dpy_ = nullptr;
  }

  // The X thread's own: the connection, the key table and the keys held.
  Display* dpy_ = nullptr;
  bool listening_ = false;
  int xi_opcode_ = 0, xkb_event_ = -1;
  XkbKeyTable keys_{};
  std::bitset<256> held_;

  int wake_[2] = {-1, -1};
  std::mutex mu_;
  ThreadJobs jobs_;
  std::map<std::string, Shortcut> shortcuts_;
  Handler handler_;
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_global_shortcuts() { return std::make_unique<X11Shortcuts>(); }

}  // namespace qv::platform
