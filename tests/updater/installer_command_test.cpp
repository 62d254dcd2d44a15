/*
 * Tests how Windows installer command lines are built: quoting one argument for an NSIS installer,
 * escaping it for an msiexec property value, and the program and switches chosen per InstallMode.
 * Expected strings are raw literals, so backslashes and quotes read exactly as they are passed.
 */
#include "updater/installer_command.h"

#include <gtest/gtest.h>

namespace qv::updater {
namespace {

TEST(InstallerCommand, NsisArgumentsAreQuotedAsOnAWindowsCommandLine) {
  struct Row {
    const char* arg;
    const char* want;
  } rows[] = {
      {"--minimized", "--minimized"},
      {"", R"("")"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {"/x", R"("/x")"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {R"(C:\my dir\)", R"("C:\my dir\\")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"(a\\\"b)"},
  };
  for (const auto& r : rows) EXPECT_EQ(quote_nsis_argument(r.arg), r.want) << r.arg;
}

// Passive adds /P /R, Quiet /S /R, BasicUi neither; the launch arguments follow /ARGS, each quoted
// as above.
TEST(InstallerCommand, NsisCommandPerMode) {
  auto passive = nsis_command(R"(C:\T\Quillmora Vorn-0.4.0-updater-aB3xY9\setup.exe)", InstallMode::Passive,
                              {"--minimized", "--room", "my room"});
  EXPECT_EQ(passive.program, R"(C:\T\Quillmora Vorn-0.4.0-updater-aB3xY9\setup.exe)");
  EXPECT_EQ(passive.parameters(), R"(/P /R /UPDATE /ARGS --minimized --room "my room")");
  EXPECT_EQ(nsis_command("i.exe", InstallMode::Quiet, {}).parameters(), "/S /R /UPDATE /ARGS");
  EXPECT_EQ(nsis_command("i.exe", InstallMode::BasicUi, {"--minimized"}).parameters(), "/UPDATE /ARGS --minimized");
}

// Inside the property value a quote becomes "" and an inner quote \"", so a b gives ""a b""; a
// leading '/' needs no quoting here.
TEST(InstallerCommand, MsiArgumentsAreEscapedForAPropertyValue) {
  struct Row {
    const char* arg;
    const char* want;
  } rows[] = {
      {"--minimized", "--minimized"},
      {"a b", R"(""a b"")"},
      {"a\tb", "\"\"a\tb\"\""},
      {R"(say "hi")", R"(""say \""hi\"""")"},
      {"/x", "/x"},
  };
  for (const auto& r : rows) EXPECT_EQ(quote_msi_argument(r.arg), r.want) << r.arg;
}

// With a system root msiexec is taken from its System32; without one the bare name is used.
// args[2] holds the mode switch: /passive, /quiet or /qb+.
TEST(InstallerCommand, MsiexecUnderSystemRootWithThePackageAndLaunchArguments) {
  const std::string pkg = R"(C:\T\Quillmora Vorn-0.4.0-updater-aB3xY9\Quillmora Vorn-0.4.0-installer.msi)";
  auto c = msi_command(pkg, InstallMode::Passive, {"--minimized", "a b"}, std::string(R"(C:\Windows)"));
  EXPECT_EQ(c.program, R"(C:\Windows\System32\msiexec.exe)");
  // The launch arguments are joined with spaces into one quoted LAUNCHAPPARGS value; an empty list
  // gives "".
  EXPECT_EQ(c.parameters(), "/i \"" + pkg + R"(" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="--minimized ""a b""")");
  EXPECT_EQ(msi_command("p.msi", InstallMode::Quiet, {}, std::nullopt).program, "msiexec.exe");
  EXPECT_EQ(msi_command("p.msi", InstallMode::Quiet, {}, std::nullopt).parameters(),
            R"(/i "p.msi" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
  EXPECT_EQ(msi_command("p.msi", InstallMode::BasicUi, {"--minimized"}, std::nullopt).args[2], "/qb+");
}

}  // namespace
}  // namespace qv::updater
