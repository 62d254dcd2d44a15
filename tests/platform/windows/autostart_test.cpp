/*
 * Checks the Windows autostart entry by reading the current user's Run key directly. Enabling
 * writes the quoted executable and its arguments under the given name, disabling removes that
 * value, and is_enabled also heeds the entry's value under StartupApproved. Each test adds a
 * random number to the name so runs do not meet each other's entries, and ends by disabling to
 * leave the key as it was.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <random>

#include "platform/autostart.h"
#include "platform/windows/text.h"

using namespace qv::platform;

namespace {

constexpr const wchar_t* kRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kApproved = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// Any failure, a missing value included, gives nullopt; size is the buffer's length in bytes, as
// RegGetValueW counts it, not in characters.
std::optional<std::wstring> run_value(const std::wstring& name) {
  wchar_t buf[1024];
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, kRun, name.c_str(), RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buf);
}

}  // namespace

TEST(WindowsAutostart, RunKeyEntryStartsTheExecutableMinimized) {
  const std::string name = "Quillmora Vorn Test " + std::to_string(std::random_device{}());
  const std::wstring wname = win::widen(name);
  auto a = make_autostart(name, "com.quillmora.vorn", "C:\\Program Files\\Quillmora Vorn\\quillmora-vorn.exe",
                          {"--minimized"});
  EXPECT_FALSE(a->is_enabled());
  EXPECT_EQ(a->disable(), std::nullopt);  // nothing to remove is no failure

  EXPECT_EQ(a->enable(), std::nullopt);
  EXPECT_TRUE(a->is_enabled());
  EXPECT_EQ(run_value(wname), L"\"C:\\Program Files\\Quillmora Vorn\\quillmora-vorn.exe\" --minimized");

  // Switched off in the start-up list by the user: registered but not allowed to run.
  const BYTE off[12] = {3};
  // The Run value stays in place; only the start-up list entry of the same name changes, and
  // is_enabled must now answer false.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kApproved, wname.c_str(), REG_BINARY, off, sizeof off), ERROR_SUCCESS);
  EXPECT_FALSE(a->is_enabled());
  EXPECT_EQ(a->enable(), std::nullopt);  // enabling again allows it again
  EXPECT_TRUE(a->is_enabled());

  EXPECT_EQ(a->disable(), std::nullopt);
  EXPECT_FALSE(a->is_enabled());
  EXPECT_EQ(run_value(wname), std::nullopt);
}

TEST(WindowsAutostart, ArgumentsWithSpacesAreQuoted) {
  const std::string name = "Quillmora Vorn Args " + std::to_string(std::random_device{}());
  auto a = make_autostart(name, "id", "C:\\Q\\q.exe", {"--minimized", "two words", "say \"x\""});
  ASSERT_EQ(a->enable(), std::nullopt);
  // Arguments with a space or a quote are wrapped in quotes with inner quotes backslash-escaped,
  // while --minimized stays bare.
  EXPECT_EQ(run_value(win::widen(name)), L"\"C:\\Q\\q.exe\" --minimized \"two words\" \"say \\\"x\\\"\"");
  EXPECT_EQ(a->disable(), std::nullopt);
}
