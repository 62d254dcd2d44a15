/*
 * Test helper that undoes environment changes: each set first records the variable's current value
 * or its absence, and the destructor restores the records newest first, so a name set twice ends
 * with its value from before the first set.
 */
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace qv::test_support {

// Sets or clears environment variables for one test and puts the old values back after it.
class EnvGuard {
 public:
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
    }
  }
  void set(const std::wstring& name, std::optional<std::wstring> value) {
    saved_.emplace_back(name, get(name));
    SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }
  static std::optional<std::wstring> get(const std::wstring& name) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    // A zero length means either absent or set but empty; the last error, cleared beforehand,
    // tells the two apart.
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    std::wstring v(n, L'\0');
    v.resize(GetEnvironmentVariableW(name.c_str(), v.data(), n));
    return v;
  }

 private:
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

}  // namespace qv::test_support
