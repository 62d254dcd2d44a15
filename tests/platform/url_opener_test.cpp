#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "../support/temp_dir.h"
#include "platform/installer_start.h"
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

// At exit nothing waits for a handler that takes its time: a wait under way ends, and a later
// open does not wait at all. The handler itself is left to run.
TEST(OpenUrl, StopWaitingEndsTheWaitForASlowHandler) {
  TempDir dir;
  const fs::path slow = dir.path / "slow", pids = dir.path / "pids";
  std::ofstream(slow) << "#!/bin/sh\nexec >/dev/null 2>&1\necho $$ >> \"" << pids.string() << "\"\nexec sleep 30\n";
  fs::permissions(slow, fs::perms::owner_all);
  // Shared with the waiting thread, which may outlive a failed test.
  auto opener = std::make_shared<SpawnUrlOpener>(slow.string(), std::chrono::milliseconds(10000));
  auto first = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answered = first->get_future();
  std::thread waiter([opener, first] { first->set_value(opener->open("https://a")); });
  wait_for(pids);
  opener->stop_waiting();
  const bool in_time = answered.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  EXPECT_TRUE(in_time) << "the wait for the handler went on after stop_waiting";
  if (in_time) {
    EXPECT_EQ(answered.get(), std::nullopt);
    waiter.join();
  } else {
    waiter.detach();
  }
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(opener->open("https://b"), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
  // The two handlers, by the ids they wrote.
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(pids);
    int n = 0, pid = 0;
    while (in >> pid) ++n;
    if (n >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(pids);
  for (int pid = 0; in >> pid;)
    if (pid > 1) ::kill(pid, SIGKILL);
}

// A child holds none of our descriptors: a browser the handler leaves running would keep them
// (a listening socket, the web profile's lock files) after we are gone.
TEST(StartedChildren, HoldTheStandardStreamsOnly) {
  TempDir dir;
  // Ours without close-on-exec, as the toolkit and the web engine open theirs.
  const int file = ::open((dir.path / "held").c_str(), O_WRONLY | O_CREAT, 0600);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int pipe_ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_GE(file, 0);
  ASSERT_GE(listener, 0);
  // The installer's handler is the one on the program search path.
  fs::create_symlink(QV_FD_PROBE, dir.path / "xdg-open");
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  struct Case {
    const char* name;
    std::function<std::optional<std::string>(const std::string&)> start;
  } cases[] = {
      {"the URL handler", [](const std::string& out) { return SpawnUrlOpener(QV_FD_PROBE).open(out); }},
      {"the installer's handler",
       [&](const std::string& out) {
         ::setenv("PATH", dir.path.c_str(), 1);
         auto r = make_installer_start()->open(out, "/S");
         ::setenv("PATH", saved_path.c_str(), 1);
         return r;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir.path / "fds";
    fs::remove(out);
    EXPECT_EQ(c.start(out.string()), std::nullopt);
    EXPECT_EQ(read_file(out), "0\n1\n2\n");
  }
  for (int fd : {file, listener, pipe_ends[0], pipe_ends[1]}) ::close(fd);
}
