/*
 * Tests where settings_path puts settings.conf by setting LOCALAPPDATA and USERPROFILE for each
 * case. A LOCALAPPDATA that is set is used even when empty. Otherwise USERPROFILE\AppData\Local is
 * used, and otherwise the executable's folder. A value that is not valid UTF-16 counts as unset.
 * The second test saves through set_minimize_to_tray into a non-ASCII folder, checks the file and
 * its reported name, and loads the value back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/identity.h"
#include "platform/paths.h"
#include "src/settings/settings.h"
#include "tests/platform/windows/env_guard.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using qv::test_support::EnvGuard;
using qv::test_support::TempDir;

// The settings file's folder from the real process environment, as the program resolves it.
TEST(WindowsSettingsPath, LocalAppDataThenUserProfileThenBesideTheExecutable) {
  const fs::path exe_dir = qv::platform::path_from_utf8(*qv::platform::executable_path()).parent_path();
  const fs::path id = qv::platform::path_from_utf8(qv::config::app_identifier());
  // A high surrogate with no low surrogate after it, so the value has no UTF-8 form.
  const std::wstring lone_surrogate = L"C:\\bad\xD800";
  struct Case {
    const char* name;
    std::optional<std::wstring> local, profile;
    fs::path expected;
  } cases[] = {
      {"both set", L"C:\\Users\\\x0418\x0433\x0440\x043E\x043A\\AppData\\Local", L"C:\\Users\\p",
       fs::path(L"C:\\Users\\\x0418\x0433\x0440\x043E\x043A\\AppData\\Local") / id / "settings.conf"},
      {"LOCALAPPDATA empty counts as set", L"", L"C:\\Users\\p", id / "settings.conf"},
      {"LOCALAPPDATA unset", std::nullopt, L"C:\\Users\\p",
       fs::path(L"C:\\Users\\p\\AppData\\Local") / id / "settings.conf"},
      {"LOCALAPPDATA not valid text", lone_surrogate, L"C:\\Users\\p",
       fs::path(L"C:\\Users\\p\\AppData\\Local") / id / "settings.conf"},
      {"USERPROFILE empty counts as set", std::nullopt, L"", fs::path(L"AppData\\Local") / id / "settings.conf"},
      {"both unset", std::nullopt, std::nullopt, exe_dir / "settings.conf"},
      {"USERPROFILE not valid text", std::nullopt, lone_surrogate, exe_dir / "settings.conf"},
  };
  // A nullopt value unsets the variable for that case. An empty LOCALAPPDATA, for example, yields
  // the relative path identifier\settings.conf with no folder before it.
  for (const auto& c : cases) {
    EnvGuard env;
    env.set(L"LOCALAPPDATA", c.local);
    env.set(L"USERPROFILE", c.profile);
    auto got = qv::settings::settings_path();
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->native(), c.expected.native()) << c.name;
  }
}

TEST(WindowsSettingsPath, SetWritesTheFileAndNamesItInBackslashForm) {
  TempDir dir;
  EnvGuard env;
  const std::wstring local = dir.path.native() + L"\\\x0444\x0430\x0439\x043B";  // a non-ASCII folder
  env.set(L"LOCALAPPDATA", local);
  const fs::path file = fs::path(local) / qv::platform::path_from_utf8(qv::config::app_identifier()) / "settings.conf";

  std::string answer = qv::settings::set_minimize_to_tray(false);
  // The answer names the file through path_display, the same form the other platform code shows.
  EXPECT_EQ(answer, "OK: saved to " + qv::platform::path_display(file));
  EXPECT_NE(answer.find("\\settings.conf"), std::string::npos) << answer;
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "false");

  // Set to true by hand before loading, so the load has to change it to the saved false for the
  // check to pass.
  qv::settings::MINIMIZE_TO_TRAY = true;
  qv::settings::load_minimize_to_tray();
  EXPECT_FALSE(qv::settings::get_minimize_to_tray());
  // Saving true must also update the value that get returns, without a reload.
  qv::settings::set_minimize_to_tray(true);
  EXPECT_TRUE(qv::settings::get_minimize_to_tray());
}
