#include "platform/single_instance.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/windows/text.h"

namespace qv::platform {

namespace {

constexpr ULONG_PTR kHandoverTag = 1542;
constexpr std::size_t kMaxMessage = 1 << 20;  // a command line is far smaller
// The running instance answers once its event loop has handled the text; a busy loop may take a
// while, a hung one must not hold the new launch for ever.
constexpr std::chrono::milliseconds kAckWait{30000};
constexpr UINT kQuit = WM_APP + 1;
// The running instance's answers to a hand-over. Busy: its event loop did not take the launch in
// time; the launch asks again instead of waiting for the instance to end.
constexpr LRESULT kEnding = FALSE, kTaken = TRUE, kBusy = 2;
// Pause between two tries while the running instance is busy or ending.
constexpr DWORD kRetryPause = 50;

using Clock = std::chrono::steady_clock;

DWORD ms_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? DWORD(left) : 0;
}

// The named mutex, and the hidden window that receives the hand-over text from later launches.
class WindowInstance : public SingleInstance {
 public:
  WindowInstance(const std::string& identifier, std::chrono::milliseconds ack_wait)
      : mutex_name_(win::widen(identifier + "-sim")),
        class_name_(win::widen(identifier + "-sic")),
        title_(win::widen(identifier + "-siw")),
        ack_wait_(ack_wait) {}
  ~WindowInstance() override { release(); }

  // A launch that finds the name taken hands over, and keeps trying while the holder is busy or
  // ending: busy (it says so, or it does not answer) means asking it again; a refusal (or a window
  // gone) means it is ending, so the launch waits for the name, or for a hand-over window of
  // whoever takes the name next, and sends again.
  Outcome acquire(const std::string& message, Callback on_handover) override {
    const auto deadline = Clock::now() + ack_wait_;
    HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name_.c_str());
    DWORD err = GetLastError();
    if (!mutex) return Outcome::Alone;
    if (err != ERROR_ALREADY_EXISTS) return become_first(mutex, std::move(on_handover));
    HWND refused = nullptr;  // the window of an ending instance: it takes no more launches
    for (bool first_look = true;; first_look = false) {
      HWND target = FindWindowW(class_name_.c_str(), title_.c_str());
      if (!target && first_look) {
        // Nobody holds the name any more (its last holder has just let go): this one is the first.
        if (owns(WaitForSingleObject(mutex, 0))) return become_first(mutex, std::move(on_handover));
        // Between the other instance's mutex and its window: run as a second one.
        CloseHandle(mutex);
        return Outcome::Alone;
      }
      if (target && target != refused) {
        switch (send(target, message, deadline)) {
          case Sent::Taken: CloseHandle(mutex); return Outcome::HandedOver;
          case Sent::Refused: refused = target; break;
          case Sent::Busy: break;
        }
      }
      if (Clock::now() >= deadline) {
        // Still running but silent, or still ending: this launch does not start.
        CloseHandle(mutex);
        return Outcome::Unanswered;
      }
      if (owns(WaitForSingleObject(mutex, std::min<DWORD>(kRetryPause, ms_until(deadline)))))
        return become_first(mutex, std::move(on_handover));
    }
  }

  // From now on a launch is refused, so it waits for this instance to be gone.
  void stop_accepting() override { accepting_ = false; }

  void release() override {
    if (thread_.joinable()) {
      if (window_) PostMessageW(window_, kQuit, 0, 0);
      thread_.join();
    }
    window_ = nullptr;
    if (mutex_) {
      // Refused unless on the thread that owns it; the name is free at the latest when that thread ends.
      ReleaseMutex(mutex_);
      CloseHandle(mutex_);
      mutex_ = nullptr;
    }
  }

 private:
  enum class Sent { Taken, Refused, Busy };

  static bool owns(DWORD wait) { return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED; }

  // Refused: the instance is ending (it said so, or its window is gone). Busy: it said so, or no
  // answer yet; a window whose thread has not read its messages for a while passes for hung and
  // fails at once.
  Sent send(HWND target, const std::string& message, Clock::time_point deadline) {
    COPYDATASTRUCT data{kHandoverTag, DWORD(message.size()), const_cast<char*>(message.data())};
    DWORD_PTR answer = 0;
    LRESULT sent = SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                       SMTO_BLOCK | SMTO_ABORTIFHUNG, std::max<DWORD>(ms_until(deadline), 1), &answer);
    if (sent) return answer == kBusy ? Sent::Busy : answer == kEnding ? Sent::Refused : Sent::Taken;
    return IsWindow(target) ? Sent::Busy : Sent::Refused;
  }

  // Holds the mutex: makes the hidden window later launches hand over to.
  Outcome become_first(HANDLE mutex, Callback on_handover) {
    mutex_ = mutex;
    callback_ = std::move(on_handover);
    std::promise<HWND> ready;
    auto made = ready.get_future();
    thread_ = std::thread([this, &ready] { serve(ready); });
    window_ = made.get();
    if (!window_) {
      thread_.join();
      // Without a window no later launch can reach us; we still hold the name.
    }
    return Outcome::First;
  }

  static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<WindowInstance*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_COPYDATA && self) {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
      if (!data || data->dwData != kHandoverTag || !data->lpData || data->cbData > kMaxMessage) return FALSE;
      // Only a launch this instance took is answered; an ending one has no window to show.
      if (!self->accepting_ || !self->callback_) return kEnding;
      Handover h = parse_handover(std::string_view(static_cast<const char*>(data->lpData), data->cbData));
      const Answer answer = self->callback_(std::move(h));
      if (!self->accepting_ || answer.kind == Answer::Ending) return kEnding;
      return answer.kind == Answer::Busy ? kBusy : kTaken;
    }
    if (msg == kQuit) {
      DestroyWindow(hwnd);
      return 0;
    }
    if (msg == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  void serve(std::promise<HWND>& ready) {
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &procedure;
    wc.hInstance = module;
    wc.lpszClassName = class_name_.c_str();
    bool registered = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    HWND hwnd = registered ? CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT,
                                             class_name_.c_str(), title_.c_str(), WS_POPUP | WS_VISIBLE, 0, 0, 0, 0,
                                             nullptr, nullptr, module, nullptr)
                           : nullptr;
    if (hwnd) SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ready.set_value(hwnd);
    if (!hwnd) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    UnregisterClassW(class_name_.c_str(), module);
  }

  std::wstring mutex_name_, class_name_, title_;
  HANDLE mutex_ = nullptr;
  HWND window_ = nullptr;
  std::thread thread_;
  Callback callback_;
  std::chrono::milliseconds ack_wait_;
  std::atomic<bool> accepting_{true};
};

}  // namespace

std::unique_ptr<SingleInstance> make_single_instance(const std::string& identifier,
                                                     std::chrono::milliseconds ack_wait) {
  return std::make_unique<WindowInstance>(identifier, ack_wait);
}

std::unique_ptr<SingleInstance> make_single_instance(const std::string& identifier) {
  return make_single_instance(identifier, kAckWait);
}

}  // namespace qv::platform
