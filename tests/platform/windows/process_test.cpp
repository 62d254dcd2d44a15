/*
 * Tests process running through a wmic.exe from the test build that is put first on PATH.
 * run_captured must pass each argument separately, return the child's output byte for byte, and
 * return nullopt for a program it cannot find, including one that exists only in the current
 * folder. The hardware id is checked against hash_text of the UUID and MAC answers joined by a
 * colon. quote_windows_arg is checked by parsing its output back with CommandLineToArgvW.
 * QV_WMIC_LOG and the QV_WMIC_OUT_* variables control what that program logs and prints.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/windows/text.h"
#include "src/hardware_id/hardware_id.h"
#include "tests/platform/windows/env_guard.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using qv::test_support::EnvGuard;
using qv::test_support::TempDir;

namespace {

// The exact output of the uuid query, doubled carriage returns included; run_captured must return
// it unaltered.
const std::string kUuidOutput = "UUID                                  \r\r\n4C4C4544-0042-3510-8052-B4C04F4E3732  \r\r\n\r\r\n";

// The build's folder as wine sees it: the Linux root is its drive Z:.
std::wstring standin_dir() { return fs::path(std::string("Z:") + QV_TEST_WMIC_DIR).make_preferred().native(); }

// The stand-in wmic first on the program search path, as the real one is found on a PC.
void put_standin_on_path(EnvGuard& env) {
  // Prepended, so this folder is searched before the rest of PATH; an unset PATH leaves only this
  // folder and a trailing separator.
  env.set(L"PATH", standin_dir() + L";" + EnvGuard::get(L"PATH").value_or(L""));
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(WindowsProcess, ArgumentsArriveSeparateAndTheOutputIsCapturedByteForByte) {
  EnvGuard env;
  put_standin_on_path(env);
  TempDir dir;
  const fs::path log = dir.path / "args.log";
  env.set(L"QV_WMIC_LOG", log.native());

  auto uuid = qv::platform::run_captured("wmic", {"csproduct", "get", "uuid"});
  ASSERT_TRUE(uuid);
  EXPECT_EQ(*uuid, kUuidOutput);
  auto mac = qv::platform::run_captured("wmic", {"nic", "where", "NetEnabled='TRUE'", "get", "MACAddress"});
  ASSERT_TRUE(mac);
  EXPECT_EQ(*mac, "MACAddress         \r\r\nD4:81:D7:6A:1B:2C  \r\r\n\r\r\n");
  // Each run appends its arguments one per line and then a "--" line, so the log holds both runs
  // in order.
  EXPECT_EQ(read_file(log), "csproduct\nget\nuuid\n--\nnic\nwhere\nNetEnabled='TRUE'\nget\nMACAddress\n--\n");
}

TEST(WindowsProcess, HardwareIdFromTheTwoQueries) {
  EnvGuard env;
  put_standin_on_path(env);
  EXPECT_EQ(qv::hardware_id::get_hardware_id(),
            qv::hardware_id::hash_text("4C4C4544-0042-3510-8052-B4C04F4E3732:D4:81:D7:6A:1B:2C"));
  // No enabled adapter: the UUID and a trailing colon.
  env.set(L"QV_WMIC_OUT_MAC", L"MACAddress  \r\r\n\r\r\n");
  // The MAC override stays set from here on, so the next case also has no adapter when its UUID
  // answer is replaced.
  EXPECT_EQ(qv::hardware_id::get_hardware_id(),
            qv::hardware_id::hash_text("4C4C4544-0042-3510-8052-B4C04F4E3732:"));
  // An answer without a UUID line is the error.
  env.set(L"QV_WMIC_OUT_UUID", L"Error: no instance\r\r\n");
  EXPECT_EQ(qv::hardware_id::get_hardware_id(), std::nullopt);
}

TEST(WindowsProcess, AProgramThatIsNowhereCannotBeStarted) {
  EXPECT_EQ(qv::platform::run_captured("qv-no-such-program", {"x"}), std::nullopt);
  EXPECT_EQ(qv::platform::run_captured("C:\\qv\\missing\\tool.exe", {}), std::nullopt);
}

// A program planted in the current folder is never found there.
TEST(WindowsProcess, TheCurrentFolderIsNotSearched) {
  TempDir dir;
  // FALSE lets the copy overwrite an existing file of that name.
  ASSERT_TRUE(CopyFileW((fs::path(standin_dir()) / L"wmic.exe").c_str(), (dir.path / L"qv-planted.exe").c_str(), FALSE));
  const fs::path before = fs::current_path();
  // The current folder is changed only around the call and changed back before any assertion, so a
  // failing check cannot leave later tests in the temporary folder.
  fs::current_path(dir.path);
  auto out = qv::platform::run_captured("qv-planted", {"csproduct", "get", "uuid"});
  fs::current_path(before);
  EXPECT_EQ(out, std::nullopt);
  // Named with its folder, it runs.
  EXPECT_EQ(qv::platform::run_captured((dir.path / "qv-planted.exe").string(), {"csproduct", "get", "uuid"}),
            kUuidOutput);
}

// Joins the quoted arguments into one line after a program name, parses it with the system's own
// reader, and compares the result. Index 0 is the program name, so reading starts at 1. The cases
// cover empty text, spaces, a tab, quotes, trailing backslashes, backslashes before a quote, and
// non-ASCII UTF-8.
TEST(WindowsProcess, QuotingSurvivesTheCommandLineReader) {
  const std::vector<std::string> args = {
      "plain", "", "two words", "tab\there", "say \"hi\"", "C:\\Program Files\\", "a\\\\b", "a\\\"b", "end\\",
      "NetEnabled='TRUE'", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"};
  std::string line = "prog";
  for (const auto& a : args) line += " " + qv::platform::quote_windows_arg(a);
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(qv::platform::win::widen(line).c_str(), &count);
  ASSERT_NE(argv, nullptr);
  std::vector<std::string> back;
  for (int i = 1; i < count; ++i) back.push_back(qv::platform::win::narrow_lossy(argv[i]));
  // CommandLineToArgvW returns a single allocation that LocalFree releases.
  LocalFree(argv);
  EXPECT_EQ(back, args) << line;
  EXPECT_EQ(qv::platform::quote_windows_arg("NetEnabled='TRUE'"), "NetEnabled='TRUE'");  // left as it is
}
