/*
 * Tests the minimize-to-tray setting: which bytes in a settings file read as off, and which path
 * settings_path picks from environment variables and the executable's location. It also checks how
 * set, load and get keep the file and the process-wide MINIMIZE_TO_TRAY flag in step. Environment
 * lookups come from a map through the inputs helper, so the real environment is never consulted.
 * Files live in TempDir folders. The tests that set the flag leave it true at their end.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "../support/temp_dir.h"
#include "src/settings/settings.h"

using namespace qv::settings;
namespace fs = std::filesystem;

namespace {

using qv::test_support::TempDir;

std::string read_file(const fs::path& p) {
  // Binary mode keeps the bytes as written, with no newline translation; a missing file gives an
  // empty string.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

PathInputs inputs(std::map<std::string, std::string> env, std::optional<fs::path> exe = std::nullopt) {
  PathInputs in;
  // The map is captured by value, so the lookup outlives the caller's map. A name that is absent
  // gives nullopt, which the path rules treat differently from an empty value.
  in.env = [env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  in.executable = exe;
  in.identifier = "com.example.app";
  return in;
}

}  // namespace

// Off only when the content, trimmed of white space, is exactly "false" and valid UTF-8. Case
// matters: "False" reads as on. A non-breaking space counts as white space, but a byte-order mark
// and NUL do not. A missing or unreadable file reads as on.
TEST(SettingsFile, ReadRule) {
  struct Case {
    std::string content;
    bool expected;
  } cases[] = {
      {"false", false},       {"false\n", false},       {"false\r\n", false},   {"  false\t", false},
      {"\n false \r\n", false},                          {"\xC2\xA0" "false", false},  // U+00A0 is white space
      {"true", true},         {"False", true},          {"FALSE", true},        {"falsE", true},
      {"false0", true},       {"0", true},              {"no", true},           {"", true},
      {"fa lse", true},       {"false false", true},
      {"\xEF\xBB\xBF" "false", true},                    // byte-order mark is not white space
      {"false\xFF", true},                               // not UTF-8
      {std::string("false\0", 6), true},                 // NUL is not white space
  };
  TempDir dir;
  fs::path file = dir.path / "settings.conf";
  for (const auto& c : cases) {
    // trunc rewrites the file for each case, so no bytes from a longer earlier case remain.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
    EXPECT_EQ(read_minimize_to_tray(file), c.expected) << '"' << c.content << '"';
  }
  EXPECT_TRUE(read_minimize_to_tray(dir.path / "missing.conf"));
  EXPECT_TRUE(read_minimize_to_tray(dir.path));  // a folder cannot be read as the file
}

// Only a small regular file is read; a FIFO or a huge file must not hold start-up.
TEST(SettingsFile, OnlyASmallRegularFileIsRead) {
  TempDir dir;
  fs::path fifo = dir.path / "fifo.conf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Run on its own thread because opening a FIFO for reading with no writer can block.
  auto read = std::async(std::launch::async, [&] { return read_minimize_to_tray(fifo); });
  bool returned = read.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  if (!returned) {
    // Without a writer the stuck read would never finish, and the future's destructor would then
    // hang the test.
    int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // release the stuck reader
    if (w >= 0) ::close(w);
  }
  EXPECT_TRUE(returned) << "reading a FIFO blocked";
  EXPECT_TRUE(read.get());

  fs::path big = dir.path / "big.conf";
  {
    std::ofstream out(big, std::ios::binary);
    out << "false";
    // About 1 MiB of white space after "false": trimming alone would read it as off, yet it must
    // read as on.
    out << std::string(1 << 20, ' ');  // "false" and white space: no longer one word's file
  }
  EXPECT_TRUE(read_minimize_to_tray(big));
  fs::path link = dir.path / "link.conf";
  std::ofstream(dir.path / "target.conf") << "false";
  fs::create_symlink(dir.path / "target.conf", link);
  // The link is followed, so its target's "false" is read.
  EXPECT_FALSE(read_minimize_to_tray(link));  // a link to a regular file is that file
}

// Order: LOCALAPPDATA, then XDG_DATA_HOME if non-empty, then HOME/.local/share, then
// USERPROFILE/AppData/Local, then the executable's folder. Only the last has no identifier folder.
// Empty counts as set, giving a relative path, and a non-UTF-8 value counts as unset. For example,
// with only USERPROFILE=/u the path is /u/AppData/Local/com.example.app/settings.conf.
TEST(SettingsFile, PathRules) {
  const fs::path exe = "/opt/vorn/bin/quillmora-vorn";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<fs::path> exe;
    std::optional<fs::path> expected;
  } cases[] = {
      {"LOCALAPPDATA", {{"LOCALAPPDATA", "/l"}, {"USERPROFILE", "/u"}, {"HOME", "/h"}}, exe,
       fs::path("/l/com.example.app/settings.conf")},
      {"empty LOCALAPPDATA counts as set", {{"LOCALAPPDATA", ""}, {"USERPROFILE", "/u"}}, exe,
       fs::path("com.example.app/settings.conf")},
      {"invalid LOCALAPPDATA counts as unset", {{"LOCALAPPDATA", "/l\xFF"}, {"USERPROFILE", "/u"}}, exe,
       fs::path("/u/AppData/Local/com.example.app/settings.conf")},
      {"XDG data home stands for an unset LOCALAPPDATA", {{"XDG_DATA_HOME", "/x"}, {"USERPROFILE", "/u"}}, exe,
       fs::path("/x/com.example.app/settings.conf")},
      {"else HOME/.local/share", {{"HOME", "/h"}, {"USERPROFILE", "/u"}}, exe,
       fs::path("/h/.local/share/com.example.app/settings.conf")},
      {"empty XDG data home falls back to HOME", {{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, exe,
       fs::path("/h/.local/share/com.example.app/settings.conf")},
      {"USERPROFILE", {{"USERPROFILE", "/u"}}, exe, fs::path("/u/AppData/Local/com.example.app/settings.conf")},
      {"empty USERPROFILE counts as set", {{"USERPROFILE", ""}}, exe,
       fs::path("AppData/Local/com.example.app/settings.conf")},
      {"beside the executable", {}, exe, fs::path("/opt/vorn/bin/settings.conf")},
      {"invalid USERPROFILE counts as unset", {{"USERPROFILE", "\xC3"}}, exe, fs::path("/opt/vorn/bin/settings.conf")},
      {"executable without parent folder", {}, fs::path("vorn"), std::nullopt},
      {"nothing at all", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(settings_path(inputs(c.env, c.exe)), c.expected) << c.name;
}

TEST(SettingsFile, SetWritesExactBytesAndGetFollows) {
  TempDir dir;
  auto in = inputs({{"LOCALAPPDATA", (dir.path / "local").string()}});
  const fs::path file = dir.path / "local" / "com.example.app" / "settings.conf";

  // The reply names the full file path, and the folder chain under LOCALAPPDATA is made as needed.
  EXPECT_EQ(set_minimize_to_tray(false, in), "OK: saved to " + file.string());
  EXPECT_FALSE(get_minimize_to_tray());
  // Exactly the word, with no trailing newline.
  EXPECT_EQ(read_file(file), "false");
  EXPECT_FALSE(read_minimize_to_tray(file));

  EXPECT_EQ(set_minimize_to_tray(true, in), "OK: saved to " + file.string());
  EXPECT_TRUE(get_minimize_to_tray());
  EXPECT_EQ(read_file(file), "true");  // whole content replaced, no "e" left over

  set_minimize_to_tray(false, in);
  // Forced on first, so only reading the file can turn it off.
  MINIMIZE_TO_TRAY = true;
  load_minimize_to_tray(in);  // start-up load reads the file
  EXPECT_FALSE(get_minimize_to_tray());
  MINIMIZE_TO_TRAY = true;
}

// The new content goes to a fresh file that is renamed over the old one, so a crash part-way
// never leaves an empty file; another name of the old file keeps the old content.
TEST(SettingsFile, WritingReplacesTheFileInsteadOfTruncatingIt) {
  TempDir dir;
  auto in = inputs({{"LOCALAPPDATA", dir.path.string()}});
  const fs::path file = dir.path / "com.example.app" / "settings.conf";
  set_minimize_to_tray(true, in);
  // A hard link shares the file's data. If the write truncated in place, "old-name" would read
  // "false" too.
  fs::create_hard_link(file, dir.path / "old-name");
  set_minimize_to_tray(false, in);
  EXPECT_EQ(read_file(file), "false");
  EXPECT_EQ(read_file(dir.path / "old-name"), "true");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(file.parent_path())) names.push_back(e.path().filename().string());
  // "old-name" sits one folder up, so only a left-over temporary could appear here.
  EXPECT_EQ(names, std::vector<std::string>{"settings.conf"});  // no temporary left behind
  MINIMIZE_TO_TRAY = true;
}

TEST(SettingsFile, FailuresStillSetTheFlag) {
  TempDir dir;
  std::ofstream(dir.path / "blocker") << "a file where the folder should be";
  // LOCALAPPDATA points at a regular file, so the settings folder cannot be made beneath it.
  auto blocked = inputs({{"LOCALAPPDATA", (dir.path / "blocker").string()}});
  std::string text = set_minimize_to_tray(false, blocked);
  // The reply still reads as OK with the would-be path, and the flag follows the request.
  EXPECT_EQ(text, "OK: saved to " + (dir.path / "blocker" / "com.example.app" / "settings.conf").string());
  EXPECT_FALSE(get_minimize_to_tray());

  // No variable and no executable means no path. The reply is the error text, yet the flag is
  // still set, as the next check shows.
  EXPECT_EQ(set_minimize_to_tray(true, inputs({})), "ERROR: no config path");
  EXPECT_TRUE(get_minimize_to_tray());
  EXPECT_EQ(set_minimize_to_tray(false, inputs({})), "ERROR: no config path");
  EXPECT_FALSE(get_minimize_to_tray());

  MINIMIZE_TO_TRAY = false;
  load_minimize_to_tray(inputs({}));  // no path: the flag keeps its value
  EXPECT_FALSE(get_minimize_to_tray());
  // The file under the blocker cannot be read, so it reads as on.
  load_minimize_to_tray(blocked);     // unreadable file reads as on
  EXPECT_TRUE(get_minimize_to_tray());
}

TEST(SettingsFile, DisplayFormReplacesInvalidBytes) {
  TempDir dir;
  // A folder name holding a byte that is not valid UTF-8.
  fs::path odd = dir.path / "l\xFF";
  auto in = inputs({{"USERPROFILE", odd.string()}}, std::nullopt);
  // USERPROFILE is not UTF-8, so it counts as unset and no path resolves.
  EXPECT_EQ(set_minimize_to_tray(true, in), "ERROR: no config path");
  // The executable lies inside the odd folder, so the file is written beside it.
  auto beside = inputs({}, odd / "vorn");
  // The reply shows U+FFFD in place of the invalid byte. The file itself is written under the real
  // bytes, as the next check reads.
  EXPECT_EQ(set_minimize_to_tray(true, beside), "OK: saved to " + (dir.path / "l\xEF\xBF\xBD").string() + "/settings.conf");
  EXPECT_EQ(read_file(odd / "settings.conf"), "true");
}
