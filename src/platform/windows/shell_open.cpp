#include "platform/shell_open.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/windows/text.h"

namespace qv::platform {

std::optional<std::string> shell_open(const std::string& target, const std::string& parameters) {
  // The shell may hand the work to COM objects; it wants an apartment on the calling thread.
  HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::wstring file = win::widen(target), params = win::widen(parameters);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = params.empty() ? nullptr : params.c_str();
  info.nShow = SW_SHOWNORMAL;
  BOOL ok = ShellExecuteExW(&info);
  DWORD err = ok ? 0 : GetLastError();
  if (SUCCEEDED(co)) CoUninitialize();
  if (ok) return std::nullopt;
  return win::error_text(err);
}

}  // namespace qv::platform
