#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace qv::test_support {

// Starts a command line (UTF-16, the program first) in `cwd` and waits for its exit code,
// bounded; nullopt when it cannot be started or does not end in time (it is then ended).
inline std::optional<DWORD> run_and_wait(std::wstring command_line, const std::wstring& cwd = L"",
                                         DWORD timeout_ms = 30000) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      cwd.empty() ? nullptr : cwd.c_str(), &si, &pi)) {
    return std::nullopt;
  }
  CloseHandle(pi.hThread);
  std::optional<DWORD> code;
  if (WaitForSingleObject(pi.hProcess, timeout_ms) == WAIT_OBJECT_0) {
    DWORD c = 0;
    if (GetExitCodeProcess(pi.hProcess, &c)) code = c;
  } else {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 5000);
  }
  CloseHandle(pi.hProcess);
  return code;
}


}  // namespace qv::test_support
