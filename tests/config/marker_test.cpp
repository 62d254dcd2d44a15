/*
 * Tests the installer-kind marker at two levels. It checks the mapping between three-letter marker
 * texts, InstallerKind values and their names. It also runs an end-to-end flow in which the marker
 * tool rewrites copies of a probe executable, and each copy then prints the kind it reads from
 * itself. Every case works on its own copy in a per-process temporary folder, which is removed at
 * the end.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "config/installer_kind.h"

using namespace qv::config;
namespace fs = std::filesystem;

TEST(InstallerKind, MarkerTable) {
  struct Case {
    std::string text;
    std::optional<InstallerKind> kind;
    std::string name;
  } cases[] = {
      {"DEB", InstallerKind::Deb, "deb"},   {"RPM", InstallerKind::Rpm, "rpm"},
      {"APP", InstallerKind::AppImage, "appimage"},                  {"MSI", InstallerKind::Msi, "msi"},
      {"NSS", InstallerKind::Nsis, "nsis"}, {"NS", std::nullopt, ""}, {"NSSS", std::nullopt, ""},
      {"nss", std::nullopt, ""},            {"XYZ", std::nullopt, ""}, {"", std::nullopt, ""},
  };
  // Marker lookup is exact and case-sensitive: shorter, longer, lower-case and unknown texts give
  // nullopt, and a known kind maps back to its name and text.
  for (const auto& c : cases) {
    EXPECT_EQ(installer_kind_from_marker(c.text), c.kind) << c.text;
    if (c.kind) {
      EXPECT_EQ(installer_kind_name(*c.kind), c.name);
      EXPECT_EQ(installer_kind_marker(*c.kind), c.text);
    }
  }
}

namespace {

// Returns everything the command wrote to standard output; if popen cannot start it, the output is
// empty and status keeps its previous value.
std::string run(const std::string& cmd, int& status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  status = pclose(p);
  return out;
}

}  // namespace

// The packager tool rewrites a finished executable; the executable then reports that kind.
TEST(InstallerKind, PackagerToolRewritesTheExecutable) {
  // The process id in the folder name keeps parallel test runs from sharing copies.
  fs::path dir = fs::temp_directory_path() / ("qv-marker-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int status = 0;
  EXPECT_EQ(run(QV_TEST_MARKER_PROBE, status), "unknown");  // unmarked build
  struct Case {
    std::string text, reported;
  } cases[] = {{"NSS", "nsis"}, {"DEB", "deb"}, {"APP", "appimage"}, {"MSI", "msi"}, {"RPM", "rpm"},
               {"NS", "unknown"}, {"XYZ", "unknown"}, {"NSSX", "unknown"}};
  for (const auto& c : cases) {
    fs::path exe = dir / ("probe-" + c.text);
    fs::copy_file(QV_TEST_MARKER_PROBE, exe, fs::copy_options::overwrite_existing);
    // The tool must exit with 0 even for texts the probe does not recognise, which then report
    // "unknown".
    run(std::string(QV_TEST_MARKER_TOOL) + " " + exe.string() + " " + c.text + " >/dev/null", status);
    ASSERT_EQ(status, 0) << c.text;
    EXPECT_EQ(run(exe.string(), status), c.reported) << c.text;
  }
  // Re-marking an already marked executable replaces the old text.
  fs::path exe = dir / "probe-NSS";
  run(std::string(QV_TEST_MARKER_TOOL) + " " + exe.string() + " DEB >/dev/null", status);
  EXPECT_EQ(run(exe.string(), status), "deb");
  // Texts that do not fit and files without the sections are refused.
  run(std::string(QV_TEST_MARKER_TOOL) + " " + exe.string() + " 0123456789abcdefX 2>/dev/null", status);
  EXPECT_NE(status, 0);
  fs::path plain = dir / "plain";
  // A system binary has no marker section, so the tool must refuse to rewrite it.
  fs::copy_file("/bin/true", plain, fs::copy_options::overwrite_existing);
  run(std::string(QV_TEST_MARKER_TOOL) + " " + plain.string() + " NSS 2>/dev/null", status);
  EXPECT_NE(status, 0);
  fs::remove_all(dir);
}
