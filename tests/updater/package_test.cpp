/*
 * Tests how a downloaded update becomes an installer command: recognising the package by its first
 * bytes, making the update folder, unpacking a zip while refusing paths that leave it, writing a
 * bare installer, and prepare_install, which combines them. Archives are built in memory with
 * libzip by make_zip, and files_under lists what ended up on disk, so each test can check that
 * nothing stray was written and nothing was left behind.
 */
#include "updater/package.h"
#include "updater/install.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <regex>
#include <set>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace qv::updater {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;  // name, content ("" + trailing '/' = folder)

// The archive file is removed once its bytes are read, so the folder holds only what the code
// under test writes.
std::string make_zip(const fs::path& dir, const Entries& entries) {
  fs::path file = dir / "made.zip";
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open failed");
  for (const auto& [name, content] : entries) {
    // A name ending in '/' becomes a folder entry.
    if (!name.empty() && name.back() == '/') {
      zip_dir_add(z, name.c_str(), ZIP_FL_ENC_RAW);
      continue;
    }
    // freep 0 means libzip does not free the content; the entries outlive zip_close, which reads
    // it.
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    // ZIP_FL_ENC_RAW stores names as given, so names with .. or backslashes reach unpack_zip
    // unchanged.
    if (zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_RAW) < 0) throw std::runtime_error("zip_file_add failed");
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  fs::remove(file);
  return bytes;
}

std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> out;
  // Gives '/'-separated relative paths of folders and files alike, e.g. docs and docs/a.txt.
  for (auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).generic_string());
  return out;
}

TEST(PackageKind, IsRecognisedByItsFirstBytes) {
  EXPECT_EQ(package_kind(std::string("PK\x03\x04rest", 8)), PackageKind::Zip);
  EXPECT_EQ(package_kind(std::string("MZ\x90\x00", 4)), PackageKind::Nsis);
  EXPECT_EQ(package_kind(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1more", 12)), PackageKind::Msi);
  // Other formats, truncated signatures and the empty string all give no kind.
  for (std::string other : {std::string(), std::string("M"), std::string("\x7f" "ELF"), std::string("#!/bin/sh"),
                            std::string("\xD0\xCF\x11\xE0", 4), std::string("PK")})
    EXPECT_EQ(package_kind(other), std::nullopt) << other;
}

TEST(UpdateFolder, IsNamedSoTheStartUpCleanUpFindsIt) {
  test_support::TempDir tmp;
  auto a = make_update_folder(tmp.path, "Quillmora Vorn", "0.4.0");
  auto b = make_update_folder(tmp.path, "Quillmora Vorn", "0.4.0");
  ASSERT_TRUE(std::holds_alternative<fs::path>(a) && std::holds_alternative<fs::path>(b));
  const auto pa = std::get<fs::path>(a), pb = std::get<fs::path>(b);
  // Two calls with the same product and version still get distinct folders, both directly under
  // the given one.
  EXPECT_NE(pa, pb);
  EXPECT_TRUE(fs::is_directory(pa));
  EXPECT_EQ(pa.parent_path(), tmp.path);
  std::string name = pa.filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex("Quillmora Vorn-0\\.4\\.0-updater-[A-Za-z0-9]{6}"))) << name;
  // What the clean-up looks for, in lower case.
  std::string lower;
  for (char c : name) lower += char(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(lower.find("quillmora"), std::string::npos);
  EXPECT_NE(lower.find("updater"), std::string::npos);

  // A parent that does not exist gives an error text, not a path.
  auto missing = make_update_folder(tmp.path / "no" / "such", "Quillmora Vorn", "0.4.0");
  EXPECT_TRUE(std::holds_alternative<std::string>(missing));
}

// Only a top-level .exe or .msi counts, the first in archive order, so setup.exe wins over
// other.exe; the whole archive is still written out when no installer is found.
TEST(Zip, UnpacksWholeAndFindsTheFirstTopLevelInstaller) {
  struct Row {
    const char* name;
    Entries entries;
    std::string want;  // installer's name, or the error
    std::set<std::string> files;
  } rows[] = {
      {"exe", {{"readme.txt", "r"}, {"setup.exe", "MZ1"}, {"other.exe", "MZ2"}}, "setup.exe",
       {"readme.txt", "setup.exe", "other.exe"}},
      {"msi", {{"docs/", ""}, {"docs/a.txt", "a"}, {"pkg.msi", "msi"}}, "pkg.msi", {"docs", "docs/a.txt", "pkg.msi"}},
      {"nested only", {{"sub/setup.exe", "MZ"}}, "binary for the current target not found in the archive",
       {"sub", "sub/setup.exe"}},
      {"none", {{"readme.txt", "r"}, {"setup.exe.txt", "x"}}, "binary for the current target not found in the archive",
       {"readme.txt", "setup.exe.txt"}},
  };
  for (const auto& r : rows) {
    test_support::TempDir tmp;
    fs::create_directory(tmp.path / "out");
    auto got = unpack_zip(make_zip(tmp.path, r.entries), tmp.path / "out");
    if (auto* inst = std::get_if<Installer>(&got)) {
      EXPECT_EQ(inst->path, tmp.path / "out" / r.want) << r.name;
      EXPECT_EQ(inst->kind, r.want.ends_with(".msi") ? PackageKind::Msi : PackageKind::Nsis) << r.name;
    } else {
      EXPECT_EQ(std::get<std::string>(got), r.want) << r.name;
    }
    EXPECT_EQ(files_under(tmp.path / "out"), r.files) << r.name;
  }
  test_support::TempDir tmp;
  fs::create_directory(tmp.path / "out");
  // The installer's bytes are written unchanged.
  auto got = unpack_zip(make_zip(tmp.path, {{"setup.exe", "MZ-content"}}), tmp.path / "out");
  std::ifstream in(std::get<Installer>(got).path, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "MZ-content");
}

// Each name escapes through .., an absolute path, backslashes or a drive; since only a and a/out
// may exist afterwards, even setup.exe, listed first, must not be written: names are checked
// before any write.
TEST(Zip, EntriesThatLeaveTheFolderAreRefusedBeforeAnythingIsWritten) {
  for (const char* evil : {"../evil.exe", "a/../../evil.exe", "/tmp/evil.exe", "..\\evil.exe", "a\\..\\..\\evil.exe",
                           "C:evil.exe", "\\evil.exe", ".."}) {
    test_support::TempDir tmp;
    fs::create_directories(tmp.path / "a" / "out");
    auto got = unpack_zip(make_zip(tmp.path, {{"setup.exe", "MZ"}, {evil, "MZ evil"}}), tmp.path / "a" / "out");
    ASSERT_TRUE(std::holds_alternative<std::string>(got)) << evil;
    EXPECT_EQ(std::get<std::string>(got), std::string("the update archive holds a path outside its folder: ") + evil);
    EXPECT_EQ(files_under(tmp.path), (std::set<std::string>{"a", "a/out"})) << evil;
  }
}

TEST(Zip, DamagedArchivesFailWithAText) {
  test_support::TempDir tmp;
  std::string bytes = make_zip(tmp.path, {{"setup.exe", std::string(5000, 'x')}});
  // Half an archive is refused; only the phrase "cannot be read" in the error is checked.
  auto got = unpack_zip(bytes.substr(0, bytes.size() / 2), tmp.path);
  ASSERT_TRUE(std::holds_alternative<std::string>(got));
  EXPECT_NE(std::get<std::string>(got).find("cannot be read"), std::string::npos);
}

TEST(PlacePackage, BareInstallersAreWrittenUnderTheProductAndVersion) {
  test_support::TempDir tmp;
  // A bare installer is written as product-version-installer with the extension of its kind, its
  // bytes as given: "MZ exe" is 6 bytes.
  auto exe = place_package("MZ exe", PackageKind::Nsis, tmp.path, "Quillmora Vorn", "0.4.0");
  auto msi = place_package("msi", PackageKind::Msi, tmp.path, "Quillmora Vorn", "0.4.0");
  EXPECT_EQ(std::get<Installer>(exe).path, tmp.path / "Quillmora Vorn-0.4.0-installer.exe");
  EXPECT_EQ(std::get<Installer>(msi).path, tmp.path / "Quillmora Vorn-0.4.0-installer.msi");
  EXPECT_EQ(std::get<Installer>(msi).kind, PackageKind::Msi);
  EXPECT_EQ(fs::file_size(std::get<Installer>(exe).path), 6u);
}

TEST(PrepareInstall, AZipHoldingTheInstallerIsInstalledLikeTheBareInstaller) {
  test_support::TempDir tmp;
  InstallInputs in{tmp.path, "Quillmora Vorn", "0.4.0", {"--minimized"}, std::string("C:\\Windows"), InstallMode::Passive, {}};
  auto zipped_msi = prepare_install(make_zip(tmp.path, {{"Quillmora Vorn.msi", "msi"}}), in);
  ASSERT_TRUE(std::holds_alternative<InstallerCommand>(zipped_msi)) << std::get<std::string>(zipped_msi);
  const auto& msi = std::get<InstallerCommand>(zipped_msi);
  EXPECT_EQ(msi.program, "C:\\Windows\\System32\\msiexec.exe");
  ASSERT_EQ(msi.args.size(), 6u);
  // args[1] is the quoted package path; with the quotes stripped it lies in a folder directly
  // under the temporary folder, keeping the name it had in the archive.
  fs::path pkg = msi.args[1].substr(1, msi.args[1].size() - 2);
  EXPECT_EQ(pkg.filename(), "Quillmora Vorn.msi");
  EXPECT_EQ(pkg.parent_path().parent_path(), tmp.path);
  EXPECT_TRUE(fs::exists(pkg));

  auto zipped_exe = prepare_install(make_zip(tmp.path, {{"setup.exe", "MZ"}}), in);
  EXPECT_EQ(fs::path(std::get<InstallerCommand>(zipped_exe).program).filename(), "setup.exe");
  EXPECT_EQ(std::get<InstallerCommand>(zipped_exe).parameters(), "/P /R /UPDATE /ARGS --minimized");

  // Unknown bytes and an archive without an installer give their own error texts.
  EXPECT_EQ(std::get<std::string>(prepare_install("\x7f" "ELF", in)), "invalid updater binary format");
  EXPECT_EQ(std::get<std::string>(prepare_install(make_zip(tmp.path, {{"a.txt", "a"}}), in)),
            "binary for the current target not found in the archive");
}

// A quit while the package is placed ends the install with its reason, and so does any failure
// after the folder was made: either way no update folder is left in the temporary folder.
TEST(PrepareInstall, AStoppedOrFailedInstallLeavesNoUpdateFolder) {
  // The failing runs use tmp and the uninterrupted one uses whole, so files_under(tmp) sees only
  // what failing runs leave; make_zip removes its own file from tmp.
  test_support::TempDir tmp, whole;
  const std::string piece(200 * 1024, 'p');  // several pieces of the unpack each
  const std::string zip = make_zip(tmp.path, {{"data/a.bin", piece}, {"data/b.bin", piece}, {"setup.exe", "MZ" + piece}});
  const std::string no_installer = make_zip(tmp.path, {{"data/a.bin", piece}});
  // From the stop_at-th ask on, stop gives a reason; 0 never stops. `asked` counts every ask.
  auto inputs = [](const fs::path& temp, int stop_at, int& asked) {
    InstallInputs in{temp, "Quillmora Vorn", "0.4.0", {}, std::nullopt, InstallMode::Passive, {}};
    in.stop = [stop_at, &asked]() -> std::optional<std::string> {
      ++asked;
      if (stop_at && asked >= stop_at) return std::string("the program is ending");
      return std::nullopt;
    };
    return in;
  };
  // Not stopped, the archive is placed whole; the stop was asked between its pieces.
  int total = 0;
  ASSERT_TRUE(std::holds_alternative<InstallerCommand>(prepare_install(zip, inputs(whole.path, 0, total))));
  // Twelve or more asks in an uninterrupted run shows the stop is asked between pieces, so total /
  // 2 lands inside the unpack.
  ASSERT_GE(total, 12);
  struct Case {
    const char* name;
    std::string bytes;
    int stop_at;  // the ask of the stop that gives the reason; 0: never
    std::string error;
  };
  const Case cases[] = {
      {"stopped before the first piece", zip, 1, "the program is ending"},
      {"stopped halfway", zip, total / 2, "the program is ending"},
      {"stopped once the archive is out", zip, total, "the program is ending"},
      {"stopped once a bare installer is written", "MZ" + piece, 1, "the program is ending"},
      {"an archive without an installer", no_installer, 0, "binary for the current target not found in the archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    auto got = prepare_install(c.bytes, inputs(tmp.path, c.stop_at, asked));
    ASSERT_TRUE(std::holds_alternative<std::string>(got));
    EXPECT_EQ(std::get<std::string>(got), c.error);
    if (c.stop_at) {
      // Exactly stop_at asks means nothing was asked after the reason was first given.
      EXPECT_EQ(asked, c.stop_at) << "the install went on after the stop";
    }
    // An empty folder shows the update folder was removed on failure as well.
    EXPECT_EQ(files_under(tmp.path), std::set<std::string>{}) << "something of the update folder is left";
  }
}

}  // namespace
}  // namespace qv::updater
