#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/global_shortcuts.h"
#include "platform/thread_jobs.h"
#include "platform/windows/text.h"

namespace qv::platform {

namespace {

constexpr UINT kWake = WM_APP + 1;
constexpr UINT kReleasePollMs = 15;

// System-wide hotkeys (RegisterHotKey) owned by one thread of ours, which also receives them.
// Windows reports only the press; the release is seen by watching the key until it is up.
class HotkeyShortcuts : public GlobalShortcuts {
 public:
  HotkeyShortcuts() {
    std::promise<DWORD> ready;
    auto id = ready.get_future();
    thread_ = std::thread([this, &ready] { loop(ready); });
    thread_id_ = id.get();
  }
  ~HotkeyShortcuts() override { stop(); }

  std::optional<std::string> register_shortcut(const std::string& text) override {
    return call([this, text] { return do_register(text); });
  }
  std::optional<std::string> unregister_shortcut(const std::string& text) override {
    return call([this, text] { return do_unregister(text); });
  }
  bool is_registered(const std::string& text) override {
    std::lock_guard lk(mu_);
    for (const auto& [id, hk] : hotkeys_) {
      if (hk.text == text) return true;
    }
    return false;
  }
  void set_handler(Handler h) override {
    std::lock_guard lk(mu_);
    handler_ = std::move(h);
  }
  void stop() override {
    if (stopped_.exchange(true)) return;
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Hotkey {
    std::string text;
    UINT vk = 0;
    bool down = false;
  };
  using Job = std::function<std::optional<std::string>()>;

  std::optional<std::string> call(Job job) {
    if (stopped_.load()) return "global shortcuts are not available: the application is ending";
    return jobs_.call(std::move(job), [this] { PostThreadMessageW(thread_id_, kWake, 0, 0); },
                      "global shortcuts are not available: the hotkey thread did not answer");
  }

  std::optional<std::string> do_register(const std::string& text) {
    auto parsed = parse_shortcut(text);
    UINT vk = parsed ? UINT(shortcut_virtual_key(parsed->key)) : 0;
    if (!vk) return "invalid shortcut: " + text;
    if (is_registered(text)) return "shortcut " + text + " is already registered";
    UINT mods = MOD_NOREPEAT | (parsed->ctrl ? MOD_CONTROL : 0) | (parsed->shift ? MOD_SHIFT : 0) |
                (parsed->alt ? MOD_ALT : 0) | (parsed->super ? MOD_WIN : 0);
    int id = next_id_;
    if (!RegisterHotKey(nullptr, id, mods, vk)) {
      DWORD err = GetLastError();
      if (err == ERROR_HOTKEY_ALREADY_REGISTERED) {
        return "failed to register shortcut " + text + ": it is taken by another program";
      }
      return "failed to register shortcut " + text + ": " + win::error_text(err);
    }
    ++next_id_;
    std::lock_guard lk(mu_);
    hotkeys_[id] = Hotkey{text, vk};
    return std::nullopt;
  }

  std::optional<std::string> do_unregister(const std::string& text) {
    std::lock_guard lk(mu_);
    for (auto it = hotkeys_.begin(); it != hotkeys_.end(); ++it) {
      if (it->second.text != text) continue;
      UnregisterHotKey(nullptr, it->first);
      hotkeys_.erase(it);
      return std::nullopt;
    }
    return "shortcut " + text + " is not registered";
  }

  void emit(const std::string& text, bool pressed) {
    Handler h;
    {
      std::lock_guard lk(mu_);
      h = handler_;
    }
    if (h) h(text, pressed);
  }

  void on_hotkey(int id) {
    std::string text;
    {
      std::lock_guard lk(mu_);
      auto it = hotkeys_.find(id);
      if (it == hotkeys_.end() || it->second.down) return;
      it->second.down = true;
      text = it->second.text;
    }
    emit(text, true);
    if (!timer_) timer_ = SetTimer(nullptr, 0, kReleasePollMs, nullptr);
  }

  void on_release_timer() {
    std::vector<std::string> released;
    bool any_down = false;
    {
      std::lock_guard lk(mu_);
      for (auto& [id, hk] : hotkeys_) {
        if (!hk.down) continue;
        if (GetAsyncKeyState(int(hk.vk)) & 0x8000) {
          any_down = true;
        } else {
          hk.down = false;
          released.push_back(hk.text);
        }
      }
    }
    for (const auto& t : released) emit(t, false);
    if (!any_down && timer_) {
      KillTimer(nullptr, timer_);
      timer_ = 0;
    }
  }

  void loop(std::promise<DWORD>& ready) {
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // gives this thread its queue
    ready.set_value(GetCurrentThreadId());
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == kWake) jobs_.run();
      else if (msg.message == WM_HOTKEY) on_hotkey(int(msg.wParam));
      else if (msg.message == WM_TIMER) on_release_timer();
    }
    jobs_.run();  // answer whoever still waits
    std::lock_guard lk(mu_);
    for (const auto& [id, hk] : hotkeys_) UnregisterHotKey(nullptr, id);
    hotkeys_.clear();
  }

  std::mutex mu_;
  std::map<int, Hotkey> hotkeys_;
  ThreadJobs jobs_;
  Handler handler_;
  int next_id_ = 1;
  UINT_PTR timer_ = 0;
  std::atomic<bool> stopped_{false};
  std::thread thread_;
  DWORD thread_id_ = 0;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_global_shortcuts() { return std::make_unique<HotkeyShortcuts>(); }

}  // namespace qv::platform
