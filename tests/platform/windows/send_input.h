#pragma once

#include <windows.h>

namespace qv::test_support {

// Injects input as a real keyboard or mouse would deliver it (the hooks and hotkeys see it).
inline bool send_key(WORD vk, bool down) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  return SendInput(1, &in, sizeof in) == 1;
}

inline bool send_mouse(DWORD flags, DWORD data = 0) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  in.mi.mouseData = data;
  return SendInput(1, &in, sizeof in) == 1;
}

}  // namespace qv::test_support
