#include <windows.h>

#include "platform/autostart.h"
#include "platform/process.h"
#include "platform/windows/text.h"

namespace qv::platform {

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Where Windows keeps whether the user allows an entry of the Run key to start (Task Manager's
// start-up tab); the first byte of the value is even while allowed.
constexpr const wchar_t* kApprovedKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The current user's start-up list: one value of the Run key, named after the application.
class RunKeyAutostart : public Autostart {
 public:
  RunKeyAutostart(const std::string& name, std::string command) : name_(win::widen(name)), command_(std::move(command)) {}

  bool is_enabled() override {
    DWORD type = 0, size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str(), RRF_RT_REG_SZ, &type, nullptr, &size) != ERROR_SUCCESS) {
      return false;
    }
    BYTE approval[12] = {};
    DWORD asize = sizeof approval;
    LSTATUS st = RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, name_.c_str(), RRF_RT_REG_BINARY, nullptr, approval, &asize);
    if (st != ERROR_SUCCESS || asize == 0) return true;  // never switched off by the user
    return (approval[0] & 1) == 0;
  }

  std::optional<std::string> enable() override {
    std::wstring data = win::widen(command_);
    LSTATUS st = RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str(), REG_SZ, data.c_str(),
                                 DWORD((data.size() + 1) * sizeof(wchar_t)));
    if (st != ERROR_SUCCESS) return "cannot write the Run key: " + win::error_text(DWORD(st));
    // Enabling from the program also lifts an earlier "disabled" of the start-up tab.
    const BYTE allowed[12] = {2};
    RegSetKeyValueW(HKEY_CURRENT_USER, kApprovedKey, name_.c_str(), REG_BINARY, allowed, sizeof allowed);
    return std::nullopt;
  }

  std::optional<std::string> disable() override {
    LSTATUS st = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str());
    if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND) {
      return "cannot remove the Run key entry: " + win::error_text(DWORD(st));
    }
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedKey, name_.c_str());
    return std::nullopt;
  }

 private:
  std::wstring name_;
  std::string command_;
};

}  // namespace

std::unique_ptr<Autostart> make_autostart(const std::string& app_name, const std::string&, const std::string& exe,
                                          std::vector<std::string> args, std::optional<std::string>) {
  // The executable always in quotes, so a folder with spaces cannot be read as another program.
  std::string command = "\"" + exe + "\"";
  for (const auto& a : args) command += " " + quote_windows_arg(a);
  return std::make_unique<RunKeyAutostart>(app_name, std::move(command));
}

}  // namespace qv::platform
