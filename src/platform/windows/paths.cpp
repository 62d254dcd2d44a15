#include "platform/paths.h"

#include <windows.h>

#include <vector>

#include "platform/windows/text.h"

namespace qv::platform {

namespace {

// Calls `get(buffer, size)` with a growing buffer until the answer fits.
template <typename Get>
std::optional<std::wstring> wide_answer(Get get) {
  std::vector<wchar_t> buf(MAX_PATH);
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD n = get(buf.data(), DWORD(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) return std::wstring(buf.data(), n);
    buf.resize(std::max<std::size_t>(n + 1, buf.size() * 2));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> env_var(const char* name) {
  std::wstring wname = win::widen(name);
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();  // set and empty
  }
  std::wstring value(n, L'\0');
  DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  if (got >= n) return std::nullopt;  // changed under us; treat as unset
  value.resize(got);
  return win::narrow_keeping_surrogates(value);
}

std::optional<std::string> config_home() {
  auto v = env_var("APPDATA");
  if (v && !v->empty()) return v;
  return std::nullopt;
}

std::optional<std::string> runtime_dir() { return std::nullopt; }

std::string temp_dir() {
  auto w = wide_answer([](wchar_t* b, DWORD n) { return GetTempPathW(n, b); });
  if (!w) return ".";
  while (w->size() > 3 && (w->back() == L'\\' || w->back() == L'/')) w->pop_back();
  return win::narrow_lossy(*w);
}

std::optional<std::string> executable_path() {
  auto w = wide_answer([](wchar_t* b, DWORD n) { return GetModuleFileNameW(nullptr, b, n); });
  if (!w) return std::nullopt;
  return win::narrow(*w);
}

// Windows' folders come from the system, never from a relative variable of the user's.
void settle_home_folders() {}

std::string current_dir() {
  auto w = wide_answer([](wchar_t* b, DWORD n) { return GetCurrentDirectoryW(n, b); });
  if (!w) return {};
  // A folder name that is not valid text is handed over as no folder at all.
  return win::narrow(*w).value_or(std::string());
}

std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(win::widen(utf8)); }

std::string path_display(const std::filesystem::path& path) { return win::narrow_lossy(path.native()); }

}  // namespace qv::platform
