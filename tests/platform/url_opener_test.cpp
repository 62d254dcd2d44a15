#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "../support/temp_dir.h"
#include "platform/url_opener.h"

namespace fs = std::filesystem;
using namespace qv::platform;

namespace {

using qv::test_support::TempDir;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A stand-in handler that records its argument count and arguments.
fs::path write_recorder(const fs::path& dir) {
  fs::path script = dir / "recorder";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" << (dir / "out.tmp").string()
                        << "\"\nmv \"" << (dir / "out.tmp").string() << "\" \"" << (dir / "out").string() << "\"\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

std::string wait_for(const fs::path& file) {
  for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return read_file(file);
}

}  // namespace

TEST(OpenUrl, UrlReachesTheHandlerWholeAndUnparsed) {
  TempDir dir;
  SpawnUrlOpener opener(write_recorder(dir.path).string());
  const std::string urls[] = {
      "https://example.com/download?a=1&b=2",
      "https://example.com/a b \"quoted\" 100%25 %PATH% $HOME `id` ; rm -rf x | cat & echo",
      "mailto:a@b.c?subject=hi there",
  };
  for (const auto& url : urls) {
    fs::remove(dir.path / "out");
    EXPECT_EQ(opener.open(url), std::nullopt) << url;
    EXPECT_EQ(wait_for(dir.path / "out"), "1\n" + url + "\n");
  }
}

// The handler's exit status is the answer; one still busy after the wait counts as opened.
TEST(OpenUrl, TheHandlersExitStatusDecides) {
  TempDir dir;
  auto script = [&](const std::string& name, const std::string& body) {
    fs::path p = dir.path / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  };
  struct Case {
    std::string program;
    std::string url;
    std::optional<std::string> error;
  } cases[] = {
      {script("ok", "exit 0"), "https://a", std::nullopt},
      {script("no-handler", "exit 3"), "https://a", script("no-handler", "exit 3") + " could not open https://a (exit status 3)"},
      {script("busy", "exec >/dev/null 2>&1; sleep 2"), "https://a", std::nullopt},
  };
  for (const auto& c : cases) {
    SpawnUrlOpener opener(c.program, std::chrono::milliseconds(300));
    EXPECT_EQ(opener.open(c.url), c.error) << c.program;
  }
  // A leading "-" would be read as the handler's option: refused, the handler never runs.
  fs::remove(dir.path / "out");
  SpawnUrlOpener recorder(write_recorder(dir.path).string());
  EXPECT_EQ(recorder.open("--help"), std::optional<std::string>("cannot open --help: an address cannot start with \"-\""));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(dir.path / "out"));
}

TEST(OpenUrl, HandlerThatCannotStartGivesItsError) {
  SpawnUrlOpener opener("/nonexistent/qv-no-such-opener");
  auto err = opener.open("https://example.com");
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("No such file or directory"), std::string::npos) << *err;
}
