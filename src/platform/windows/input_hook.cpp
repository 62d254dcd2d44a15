// The input hook on Windows: low-level keyboard and mouse hooks on the calling thread, which waits
// in its own message loop (the system calls low-level hooks through the installing thread's
// messages). The hooks only watch: every event is passed on with CallNextHookEx.

#include <windows.h>

#include <atomic>

#include "platform/input_hook.h"

namespace qv::platform {

namespace {

// The hook procedures get no user data; they run on the thread that installed them.
thread_local HookCallback t_callback = nullptr;

LRESULT CALLBACK keyboard_proc(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION && t_callback) {
    const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
    HookEvent ev;
    switch (wparam) {
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN: ev.kind = HookEvent::Kind::KeyDown; break;
      case WM_KEYUP:
      case WM_SYSKEYUP: ev.kind = HookEvent::Kind::KeyUp; break;
      default: return CallNextHookEx(nullptr, code, wparam, lparam);
    }
    ev.key.code = k->vkCode;
    t_callback(ev);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

LRESULT CALLBACK mouse_proc(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION && t_callback) {
    const auto* m = reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
    HookEvent ev;
    bool deliver = true;
    auto button = [&](HookEvent::Kind kind, HookButton::Kind which, std::uint8_t code_other = 0) {
      ev.kind = kind;
      ev.button = {which, code_other};
    };
    using K = HookEvent::Kind;
    using B = HookButton::Kind;
    switch (wparam) {
      case WM_LBUTTONDOWN: button(K::ButtonDown, B::Left); break;
      case WM_LBUTTONUP: button(K::ButtonUp, B::Left); break;
      case WM_RBUTTONDOWN: button(K::ButtonDown, B::Right); break;
      case WM_RBUTTONUP: button(K::ButtonUp, B::Right); break;
      case WM_MBUTTONDOWN: button(K::ButtonDown, B::Middle); break;
      case WM_MBUTTONUP: button(K::ButtonUp, B::Middle); break;
      case WM_XBUTTONDOWN:
      case WM_XBUTTONUP: {
        // The high word names the extended button: 1 (back) or 2 (forward).
        const WORD which = HIWORD(m->mouseData);
        if (which != XBUTTON1 && which != XBUTTON2) {
          deliver = false;
          break;
        }
        button(wparam == WM_XBUTTONDOWN ? K::ButtonDown : K::ButtonUp, B::Other, std::uint8_t(which));
        break;
      }
      case WM_MOUSEMOVE: ev.kind = K::Move; break;
      case WM_MOUSEWHEEL:
      case WM_MOUSEHWHEEL: ev.kind = K::Wheel; break;
      default: deliver = false; break;
    }
    if (deliver) t_callback(ev);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// stop_input_hook's flag and the thread whose message wait it ends.
std::atomic<bool> g_stopped{false};
std::atomic<DWORD> g_hook_thread{0};

}  // namespace

void stop_input_hook() {
  g_stopped.store(true);
  if (DWORD t = g_hook_thread.load()) PostThreadMessageW(t, WM_QUIT, 0, 0);
}

HookExit run_input_hook(HookCallback callback) {
  // The queue exists before the thread is named, so a stop that finds the thread can post to it;
  // a stop before that is seen in the flag.
  MSG peek;
  PeekMessageW(&peek, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  g_hook_thread.store(GetCurrentThreadId());
  if (g_stopped.load()) return {};
  t_callback = callback;
  HINSTANCE self = GetModuleHandleW(nullptr);
  HHOOK keyboard = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_proc, self, 0);
  if (!keyboard) {
    t_callback = nullptr;
    return {true, "keyboard", long(GetLastError())};
  }
  HHOOK mouse = SetWindowsHookExW(WH_MOUSE_LL, mouse_proc, self, 0);
  if (!mouse) {
    const long error = long(GetLastError());
    UnhookWindowsHookEx(keyboard);
    t_callback = nullptr;
    return {true, "mouse", error};
  }
  // The wait: the hooks are called from inside GetMessageW. It ends on the WM_QUIT of
  // stop_input_hook or a broken message queue.
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  UnhookWindowsHookEx(mouse);
  UnhookWindowsHookEx(keyboard);
  t_callback = nullptr;
  return {};
}

}  // namespace qv::platform
