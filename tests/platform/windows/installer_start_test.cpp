/*
 * Checks that the platform's installer start passes its parameter string to the program as
 * separate arguments, and that starting a path that does not exist gives an error. The test copies
 * the test build's wmic.exe under an installer-like name into a folder, and that program writes
 * each argument it gets on its own line, then a "--" line, to the file named by QV_WMIC_LOG.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/installer_start.h"
#include "platform/paths.h"
#include "tests/platform/windows/env_guard.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using qv::test_support::EnvGuard;
using qv::test_support::TempDir;

namespace {

// Polls up to 1000 times at 10 ms, about 10 s, for the file to appear, then waits 100 ms more so
// the program can finish writing; a file that never appears reads back as empty text, which fails
// the comparison.
std::string wait_for(const fs::path& file) {
  for (int i = 0; i < 1000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// The installer program started through the shell gets its parameters as separate arguments.
TEST(WindowsInstallerStart, TheProgramGetsItsParameters) {
  TempDir tmp;
  EnvGuard env;
  const fs::path log = tmp.path / "args.log";
  // Set before open() starts the program, so the started process can find its log path in the
  // environment.
  env.set(L"QV_WMIC_LOG", log.native());
  // The stand-in logs its arguments; here it plays an installer in a folder with a space.
  const fs::path installer = tmp.path / L"Quillmora Vorn-0.4.0-installer.exe";
  ASSERT_TRUE(CopyFileW((fs::path(std::string("Z:") + QV_TEST_WMIC_DIR).make_preferred() / L"wmic.exe").c_str(),
                        installer.c_str(), FALSE));
  auto start = qv::platform::make_installer_start();
  // open() returns nullopt on success; the expected log shows the string split at its spaces into
  // five arguments.
  EXPECT_EQ(start->open(qv::platform::path_display(installer), "/P /R /UPDATE /ARGS --minimized"), std::nullopt);
  EXPECT_EQ(wait_for(log), "/P\n/R\n/UPDATE\n/ARGS\n--minimized\n--\n");
}

TEST(WindowsInstallerStart, AMissingProgramIsTheError) {
  auto start = qv::platform::make_installer_start();
  auto err = start->open("C:\\qv\\no-such-installer.exe", "/P");
  ASSERT_TRUE(err);
  EXPECT_FALSE(err->empty());
}
