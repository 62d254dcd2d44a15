#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../support/temp_dir.h"
#include "platform/autostart.h"
#include "platform/global_shortcuts.h"
#include "platform/paths.h"
#include "platform/single_instance.h"

namespace fs = std::filesystem;
using namespace qv::platform;

namespace {
using qv::test_support::TempDir;
}  // namespace

TEST(Handover, TextRoundTripsAndSplitsAtEveryBar) {
  EXPECT_EQ(format_handover("/home/u", {"/opt/qv", "--minimized"}), std::string("/home/u|/opt/qv|--minimized\0", 28));
  EXPECT_EQ(format_handover("", {}), std::string("\0", 1));

  struct Case {
    std::string bytes;
    std::string cwd;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {std::string("/w|exe|a\0", 9), "/w", {"exe", "a"}},
      // An argument holding "|" comes out split; the first instance ignores arguments anyway.
      {std::string("/w|exe|x|y\0", 11), "/w", {"exe", "x", "y"}},
      {std::string("|exe\0", 5), "", {"exe"}},
      // Everything after the first NUL is ignored.
      {std::string("/w|exe\0|junk", 12), "/w", {"exe"}},
      {std::string("/w\xff|exe\0", 8), "/w\xEF\xBF\xBD", {"exe"}},
  };
  for (const auto& c : cases) {
    Handover h = parse_handover(c.bytes);
    EXPECT_EQ(h.cwd, c.cwd);
    EXPECT_EQ(h.args, c.args);
  }
}

// The working directory a second launch hands over: as it is, or empty when it is not valid text.
TEST(Handover, WorkingDirectoryThatIsNotTextIsSentEmpty) {
  TempDir tmp;
  const fs::path before = fs::current_path();
  const fs::path plain = tmp.path / "plain dir", odd = tmp.path / "odd\xff";
  fs::create_directories(plain);
  fs::create_directories(odd);
  struct Case {
    fs::path dir;
    std::string expected;
  } cases[] = {{plain, plain.string()}, {odd, ""}};
  for (const auto& c : cases) {
    fs::current_path(c.dir);
    std::string got = current_dir();
    fs::current_path(before);
    EXPECT_EQ(got, c.expected) << c.dir;
  }
}

TEST(SingleInstanceSocket, ASecondLaunchHandsOverAndTheFirstGetsTheText) {
  TempDir tmp;
  const std::string path = (tmp.path / "com.quillmora.vorn-sim").string();
  auto first = make_single_instance_at(path);
  std::atomic<int> calls{0};
  Handover got;
  ASSERT_EQ(first->acquire(format_handover("/a", {"exe"}),
                           [&](Handover h) {
                             got = h;
                             ++calls;
                           }),
            SingleInstance::Outcome::First);
  auto second = make_single_instance_at(path);
  EXPECT_EQ(second->acquire(format_handover("/b", {"exe", "--x"}), [](Handover) {}),
            SingleInstance::Outcome::HandedOver);
  // The second launch returns only after the first has handled the text.
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(got.cwd, "/b");
  EXPECT_EQ(got.args, (std::vector<std::string>{"exe", "--x"}));
  first->release();
  EXPECT_FALSE(fs::exists(path));
}

TEST(SingleInstanceSocket, AStaleSocketIsNotAHandOver) {
  TempDir tmp;
  const std::string path = (tmp.path / "id-sim").string();
  // A socket file that nobody listens on, as a crashed instance leaves it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(fs::exists(path));

  auto inst = make_single_instance_at(path);
  EXPECT_EQ(inst->acquire(format_handover("/a", {"exe"}), [](Handover) {}), SingleInstance::Outcome::First);
  auto next = make_single_instance_at(path);
  EXPECT_EQ(next->acquire(format_handover("/b", {"exe"}), [](Handover) {}), SingleInstance::Outcome::HandedOver);
}

TEST(SingleInstanceSocket, AnInstanceThatTakesNoHandOverLetsTheLaunchRunAlone) {
  TempDir tmp;
  const std::string path = (tmp.path / "id-sim").string();
  // Someone listens but closes without answering, as an instance that is ending does.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  std::thread closer([fd] {
    int c = ::accept(fd, nullptr, nullptr);
    if (c >= 0) ::close(c);
  });
  auto inst = make_single_instance_at(path);
  bool called = false;
  EXPECT_EQ(inst->acquire(format_handover("/a", {"exe"}), [&](Handover) { called = true; }),
            SingleInstance::Outcome::Alone);
  closer.join();
  ::close(fd);
  EXPECT_FALSE(called);
  EXPECT_TRUE(fs::exists(path));  // not ours to remove
}

TEST(SingleInstanceSocket, AForeignFileAtThePathIsLeftAloneAndTheLaunchRunsAlone) {
  TempDir tmp;
  const std::string path = (tmp.path / "id-sim").string();
  std::ofstream(path) << "not a socket";
  auto inst = make_single_instance_at(path);
  EXPECT_EQ(inst->acquire(format_handover("/a", {"exe"}), [](Handover) {}), SingleInstance::Outcome::Alone);
  std::ifstream in(path);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "not a socket");
}

TEST(Autostart, EntryStartsTheExecutableWithMinimized) {
  TempDir tmp;
  auto a = make_autostart("Quillmora Vorn", "com.quillmora.vorn", "/opt/Quillmora Vorn/quillmora-vorn", {"--minimized"},
                          (tmp.path / "autostart").string());
  EXPECT_FALSE(a->is_enabled());
  EXPECT_EQ(a->enable(), std::nullopt);
  EXPECT_TRUE(a->is_enabled());
  std::ifstream in(tmp.path / "autostart" / "com.quillmora.vorn.desktop");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\nExec=\"/opt/Quillmora Vorn/quillmora-vorn\" --minimized\n"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_EQ(a->disable(), std::nullopt);
  EXPECT_FALSE(a->is_enabled());
  EXPECT_EQ(a->disable(), std::nullopt);  // already off
}

TEST(Autostart, ExecArgumentsAreQuotedAndEscaped) {
  struct Case {
    std::string arg, out;
  };
  const std::vector<Case> cases = {
      {"/usr/bin/qv", "/usr/bin/qv"},
      {"--minimized", "--minimized"},
      {"/a b/qv", "\"/a b/qv\""},
      {"/a\"b", "\"/a\\\\\"b\""},     // \" in the Exec value, its backslash doubled in the entry
      {"/a$HOME", "\"/a\\\\$HOME\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},
      {"/50%", "/50%%"},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_arg(c.arg), c.out) << c.arg;
}

TEST(Shortcuts, TextsParseWithoutRegardToCase) {
  struct Case {
    std::string text;
    bool ok;
    bool ctrl, shift, alt, super;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"Ctrl+Shift+M", true, true, true, false, false, "M"},
      {"commandorcontrol+f5", true, true, false, false, false, "F5"},
      {"Alt+Space", true, false, false, true, false, "Space"},
      {"Super+KeyA", true, false, false, false, true, "A"},
      {"Shift+Digit1", true, false, true, false, false, "1"},
      {"F24", true, false, false, false, false, "F24"},
      {"F25", false, false, false, false, false, ""},
      {"F0", false, false, false, false, false, ""},
      {"F99999999999", false, false, false, false, false, ""},  // beyond int: no exception
      {"Ctrl+F0000000000000000000005", false, false, false, false, false, ""},
      {"Ctrl+", false, false, false, false, false, ""},
      {"Ctrl+Shift", false, false, false, false, false, ""},
      {"A+B", false, false, false, false, false, ""},
      {"", false, false, false, false, false, ""},
  };
  for (const auto& c : cases) {
    auto p = parse_shortcut(c.text);
    SCOPED_TRACE(c.text);
    ASSERT_EQ(p.has_value(), c.ok);
    if (!p) continue;
    EXPECT_EQ(p->ctrl, c.ctrl);
    EXPECT_EQ(p->shift, c.shift);
    EXPECT_EQ(p->alt, c.alt);
    EXPECT_EQ(p->super, c.super);
    EXPECT_EQ(p->key, c.key);
  }
}

TEST(GlobalShortcutsX11, WithoutADisplayRegisteringIsRefused) {
  const char* saved = std::getenv("DISPLAY");
  std::string keep = saved ? saved : "";
  ::unsetenv("DISPLAY");
  auto g = make_global_shortcuts();
  auto err = g->register_shortcut("Ctrl+Shift+M");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "global shortcuts are not available: no X11 display");
  EXPECT_FALSE(g->is_registered("Ctrl+Shift+M"));
  g->stop();
  if (saved) ::setenv("DISPLAY", keep.c_str(), 1);
}
