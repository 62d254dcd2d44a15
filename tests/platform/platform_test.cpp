/*
 * Tests the platform layer. It covers the hand-over text a second launch sends, the
 * single-instance socket, autostart entries, shortcut parsing and key codes, and X11 shortcut
 * registration without a display. It also covers the thread job queue and the installer start
 * through the desktop's open handler. Socket tests run real instances against a path in a
 * temporary folder, launching from threads or a forked child so races, slow or foreign clients and
 * shutdown can be seen. Tests that change the environment or the working directory put the old
 * value back.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "../support/temp_dir.h"
#include "platform/autostart.h"
#include "platform/global_shortcuts.h"
#include "platform/installer_start.h"
#include "platform/paths.h"
#include "platform/single_instance.h"
#include "platform/thread_jobs.h"

namespace fs = std::filesystem;
using namespace qv::platform;

namespace {
using qv::test_support::TempDir;
}  // namespace

TEST(Handover, TextRoundTripsAndSplitsAtEveryBar) {
  // Fields join with "|" and end in one NUL. The 27 characters here plus the NUL give 28 bytes,
  // and with nothing to send only the NUL is left.
  EXPECT_EQ(format_handover("/home/u", {"/opt/qv", "--minimized"}), std::string("/home/u|/opt/qv|--minimized\0", 28));
  EXPECT_EQ(format_handover("", {}), std::string("\0", 1));

  struct Case {
    std::string bytes;
    std::string cwd;
    std::vector<std::string> args;
  };
  // The first field is the working directory and every later field is an argument; an empty first
  // field gives an empty directory.
  const std::vector<Case> cases = {
      {std::string("/w|exe|a\0", 9), "/w", {"exe", "a"}},
      // An argument holding "|" comes out split; the first instance ignores arguments anyway.
      {std::string("/w|exe|x|y\0", 11), "/w", {"exe", "x", "y"}},
      {std::string("|exe\0", 5), "", {"exe"}},
      // Everything after the first NUL is ignored.
      {std::string("/w|exe\0|junk", 12), "/w", {"exe"}},
      {std::string("/w\xff|exe\0", 8), "/w\xEF\xBF\xBD", {"exe"}},
  };
  // The last case holds a byte that is not valid UTF-8, and parse_handover gives it back as the
  // replacement character U+FFFD, encoded as EF BF BD.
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
  // The "\xff" byte makes this folder's name invalid UTF-8, which current_dir reports as an empty
  // string.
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
    // The working directory is put back before the check, so a failing check does not leave the
    // process inside the temporary folder.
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
  // The callback records the hand-over and counts calls. calls is still one after the second
  // launch, so the first instance's own text never reaches it.
  ASSERT_EQ(first->acquire(format_handover("/a", {"exe"}),
                           [&](Handover h) {
                             got = h;
                             ++calls;
                             return true;
                           }),
            SingleInstance::Outcome::First);
  auto second = make_single_instance_at(path);
  EXPECT_EQ(second->acquire(format_handover("/b", {"exe", "--x"}), [](Handover) { return true; }),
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

  // bind made the file but nothing listens, so connecting fails. acquire takes the path over and
  // returns First, and the next launch then reaches this instance.
  auto inst = make_single_instance_at(path);
  EXPECT_EQ(inst->acquire(format_handover("/a", {"exe"}), [](Handover) { return true; }), SingleInstance::Outcome::First);
  auto next = make_single_instance_at(path);
  EXPECT_EQ(next->acquire(format_handover("/b", {"exe"}), [](Handover) { return true; }), SingleInstance::Outcome::HandedOver);
}

namespace {
// Returns a connected client descriptor, or -1 after closing the socket when nobody accepts. It
// plays clients that are not launches.
int connect_to(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

// An instance that is ending takes no more hand-overs; a launch meanwhile waits for it to be
// gone and then becomes the running instance, so one is always left.
TEST(SingleInstanceSocket, ALaunchDuringTheFirstsShutdownBecomesTheFirst) {
  TempDir tmp;
  const std::string path = (tmp.path / "id-sim").string();
  auto first = make_single_instance_at(path);
  std::atomic<int> handed{0};
  // Counts every hand-over and always returns true.
  ASSERT_EQ(first->acquire(format_handover("/a", {"exe"}), [&](Handover) { return ++handed > 0; }), SingleInstance::Outcome::First);
  // After stop_accepting, the second launch is neither handed over nor refused. acquire waits
  // until release, at about 300 ms, removes the endpoint and then returns First, and handed stays
  // zero.
  first->stop_accepting();
  std::thread ending([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the page unloads meanwhile
    first->release();
  });
  auto second = make_single_instance_at(path);
  EXPECT_EQ(second->acquire(format_handover("/b", {"exe"}), [](Handover) { return true; }), SingleInstance::Outcome::First);
  ending.join();
  EXPECT_EQ(handed.load(), 0);
  // The third launch reaching an instance shows the second now holds the endpoint.
  auto third = make_single_instance_at(path);
  EXPECT_EQ(third->acquire(format_handover("/c", {"exe"}), [](Handover) { return true; }), SingleInstance::Outcome::HandedOver);
}

// Launches at the same moment: exactly one becomes the running instance, all others hand over.
TEST(SingleInstanceSocket, SimultaneousLaunchesLeaveExactlyOneInstance) {
  TempDir tmp;
  const std::string path = (tmp.path / "id-sim").string();
  constexpr int kLaunches = 12;
  std::vector<std::unique_ptr<SingleInstance>> insts;
  // Every instance is made before any thread starts, and the threads spin on go, so the acquire
  // calls overlap as closely as possible.
  for (int i = 0; i < kLaunches; ++i) insts.push_back(make_single_instance_at(path));
  std::vector<SingleInstance::Outcome> outcomes(kLaunches);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kLaunches; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      outcomes[i] = insts[i]->acquire(format_handover("/l", {"exe"}), [](Handover) { return true; });
    });
  go = true;
  for (auto& t : threads) t.join();
  int first = 0, handed = 0;
  for (auto o : outcomes) {
    first += o == SingleInstance::Outcome::First;
    handed += o == SingleInstance::Outcome::HandedOver;
  }
  // One First and eleven HandedOver together leave no room for Alone or Unanswered.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(handed, kLaunches - 1);
}

// A client that trickles bytes cannot hold the endpoint: a real launch still hands over, and
// the trickler is dropped after its read deadline.
TEST(SingleInstanceSocket, ASlowClientDoesNotBlockTheNextLaunch) {
  TempDir tmp;
  const std::string path = (tmp.path / "id-sim").string();
  auto first = make_single_instance_at(path);
  std::atomic<int> handed{0};
  ASSERT_EQ(first->acquire(format_handover("/a", {"exe"}), [&](Handover) { return ++handed > 0; }), SingleInstance::Outcome::First);
  int slow = connect_to(path);
  ASSERT_GE(slow, 0);
  std::atomic<bool> stop{false};
  // Sends one byte every 100 ms for up to 40 rounds, about 4 s, and never completes a hand-over.
  // MSG_NOSIGNAL turns a write to a closed connection into an error that ends the loop instead of
  // a SIGPIPE.
  std::thread trickle([&] {
    for (int i = 0; i < 40 && !stop.load(); ++i) {
      if (::send(slow, "x", 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // Gives the first instance time to accept the trickler before the real launch connects.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto start = std::chrono::steady_clock::now();
  // This launch waits at most 1500 ms, so an answer inside that time shows the trickler does not
  // hold the endpoint.
  auto second = make_single_instance_at(path, std::chrono::milliseconds(1500));
  EXPECT_EQ(second->acquire(format_handover("/b", {"exe"}), [](Handover) { return true; }), SingleInstance::Outcome::HandedOver);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  // Past the deadline the trickler's connection is closed unanswered.
  pollfd p{slow, POLLIN, 0};
  // The connection must become readable within 4 s, and recv returning 0 means it was closed
  // without a byte sent back.
  ASSERT_EQ(::poll(&p, 1, 4000), 1);
  char c;
  EXPECT_EQ(::recv(slow, &c, 1, 0), 0);
  stop = true;
  trickle.join();
  ::close(slow);
  // Only the second launch reached the callback; the trickled bytes never did.
  EXPECT_EQ(handed.load(), 1);
}

// A running instance that does not answer within the wait is still running: the launch does
// not become a second instance.
TEST(SingleInstanceSocket, AnUnansweredLaunchDoesNotStartASecondInstance) {
  TempDir tmp;
  const std::string path = (tmp.path / "id-sim").string();
  auto first = make_single_instance_at(path);
  std::promise<void> unblock;
  std::shared_future<void> unblocked = unblock.get_future().share();
  // The callback blocks until unblock is set, so the first instance never answers while the second
  // waits. The shared_future is copied into the lambda.
  ASSERT_EQ(first->acquire(format_handover("/a", {"exe"}), [unblocked](Handover) { unblocked.wait(); return true; }),
            SingleInstance::Outcome::First);
  auto second = make_single_instance_at(path, std::chrono::milliseconds(400));
  EXPECT_EQ(second->acquire(format_handover("/b", {"exe"}), [](Handover) { return true; }), SingleInstance::Outcome::Unanswered);
  // Lets the blocked callback return so the first instance can finish before the test's objects
  // go.
  unblock.set_value();
}

// Hand-overs come from this user's processes only.
TEST(SingleInstanceSocket, AnotherUsersClientIsRefusedUnread) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  TempDir tmp;
  // The folder and, below, the socket are opened to everyone, so only the instance's own check on
  // the peer can refuse the other user.
  fs::permissions(tmp.path, fs::perms::all);  // the other user may reach the socket's folder
  const std::string path = (tmp.path / "id-sim").string();
  auto first = make_single_instance_at(path);
  std::atomic<int> handed{0};
  ASSERT_EQ(first->acquire(format_handover("/a", {"exe"}), [&](Handover) { return ++handed > 0; }), SingleInstance::Outcome::First);
  ::chmod(path.c_str(), 0777);
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group is dropped before the user, because after setuid the process can no longer change
    // its group. Exit codes 2 and 3 mark setup failures, distinct from the 0 or 4 the test checks.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = connect_to(path);
    if (fd < 0) ::_exit(3);
    std::string msg = format_handover("/evil", {"exe"});
    (void)!::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
    char ack = 0;
    // One byte back means an answer and exit 4. A closed connection or a failed recv means exit 0.
    ssize_t n = ::recv(fd, &ack, 1, 0);
    ::_exit(n == 1 ? 4 : 0);  // 0: closed without an answer
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The callback never ran for the other user's text.
  EXPECT_EQ(handed.load(), 0);
}

// Without a runtime folder the endpoint lives in a folder only this user may enter.
TEST(SingleInstanceSocket, WithoutARuntimeFolderTheSocketSitsInAPrivateFolder) {
  TempDir tmp;
  // The values are copied into strings because setenv and unsetenv may invalidate the pointers
  // getenv returned.
  const char* saved_rt = std::getenv("XDG_RUNTIME_DIR");
  const char* saved_tmp = std::getenv("TMPDIR");
  std::string keep_rt = saved_rt ? saved_rt : "", keep_tmp = saved_tmp ? saved_tmp : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", tmp.path.c_str(), 1);
  // Without XDG_RUNTIME_DIR, the path is built under TMPDIR: a folder named after the id and the
  // effective user id, holding "<id>-sim".
  std::string path = single_instance_socket_path("com.example.app");
  fs::path dir = tmp.path / ("com.example.app-" + std::to_string(::geteuid()));
  EXPECT_EQ(path, (dir / "com.example.app-sim").string());
  struct stat st;
  // lstat does not follow a symbolic link, so the mode checked is the folder's own, which must be
  // 0700.
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder of that name that others may enter is not used.
  ::chmod(dir.c_str(), 0777);
  // The path comes back empty instead of inside that folder.
  EXPECT_EQ(single_instance_socket_path("com.example.app"), "");
  if (saved_rt) ::setenv("XDG_RUNTIME_DIR", keep_rt.c_str(), 1);
  if (saved_tmp) ::setenv("TMPDIR", keep_tmp.c_str(), 1);
  else ::unsetenv("TMPDIR");
}

TEST(SingleInstanceSocket, AForeignFileAtThePathIsLeftAloneAndTheLaunchRunsAlone) {
  TempDir tmp;
  const std::string path = (tmp.path / "id-sim").string();
  std::ofstream(path) << "not a socket";
  auto inst = make_single_instance_at(path);
  // A regular file at the path is neither connected to nor replaced. The launch runs Alone and the
  // file keeps its text.
  EXPECT_EQ(inst->acquire(format_handover("/a", {"exe"}), [](Handover) { return true; }), SingleInstance::Outcome::Alone);
  std::ifstream in(path);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "not a socket");
}

TEST(Autostart, EntryStartsTheExecutableWithMinimized) {
  TempDir tmp;
  // The last argument is the autostart folder, and the entry is named after the id with
  // ".desktop".
  auto a = make_autostart("Quillmora Vorn", "com.quillmora.vorn", "/opt/Quillmora Vorn/quillmora-vorn", {"--minimized"},
                          (tmp.path / "autostart").string());
  EXPECT_FALSE(a->is_enabled());
  EXPECT_EQ(a->enable(), std::nullopt);
  EXPECT_TRUE(a->is_enabled());
  std::ifstream in(tmp.path / "autostart" / "com.quillmora.vorn.desktop");
  std::stringstream text;
  text << in.rdbuf();
  // The executable path holds spaces, so Exec quotes it while "--minimized" stays bare. The entry
  // begins with its group header.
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
  // Trace for /a"b: inside quotes Exec needs \", and the entry's string escaping doubles that
  // backslash. One backslash in the argument therefore becomes four, and "$" gets the same
  // treatment as the quote. "%" is doubled even unquoted, and an empty argument becomes a quoted
  // empty string.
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
  // Names match without regard to case. "commandorcontrol" counts as Ctrl, and "KeyA" and "Digit1"
  // give "A" and "1". Function keys run F1 to F24. A text fails with no key, with only modifiers,
  // with two keys, or when empty, and an oversized number fails without throwing.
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

TEST(Shortcuts, EveryKeyNameHasItsVirtualKeyCode) {
  // Letters and digits give their character codes, and F1 to F24 run on without a gap from 112 to
  // 135. "F" alone is the letter, while "F25", a bare "Numpad", "" and "Plus" have no code and
  // give 0.
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"A", 65},         {"Z", 90},        {"0", 48},          {"9", 57},         {"F1", 112},
      {"F12", 123},      {"F13", 124},     {"F24", 135},       {"Numpad0", 96},   {"Numpad9", 105},
      {"Space", 32},     {"Enter", 13},    {"Escape", 27},     {"Up", 38},        {"PageDown", 34},
      {"Minus", 189},    {"Equal", 187},   {"Backquote", 192}, {"Backslash", 220}, {"Quote", 222},
      {"PrintScreen", 44}, {"Pause", 19},  {"NumLock", 144},   {"ScrollLock", 145},
      {"F25", 0},        {"F", 70},        {"Numpad", 0},      {"", 0},           {"Plus", 0},
  };
  for (const auto& [key, vk] : cases) EXPECT_EQ(shortcut_virtual_key(key), vk) << key;
  // Every key a shortcut text can name has a code.
  for (const char* text : {"Tab", "Backspace", "Delete", "Insert", "Home", "End", "PageUp", "Down", "Left", "Right",
                           "Comma", "Period", "Slash", "Semicolon", "BracketLeft", "BracketRight", "CapsLock"}) {
    auto p = parse_shortcut(text);
    ASSERT_TRUE(p) << text;
    EXPECT_NE(shortcut_virtual_key(p->key), 0u) << text;
  }
}

TEST(GlobalShortcutsX11, WithoutADisplayRegisteringIsRefused) {
  const char* saved = std::getenv("DISPLAY");
  std::string keep = saved ? saved : "";
  ::unsetenv("DISPLAY");
  auto g = make_global_shortcuts();
  // With DISPLAY unset no X11 connection can open, so registering returns the error text and
  // nothing counts as registered.
  auto err = g->register_shortcut("Ctrl+Shift+M");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "global shortcuts are not available: no X11 display");
  EXPECT_FALSE(g->is_registered("Ctrl+Shift+M"));
  // stop is called even though nothing was registered. DISPLAY is then put back only if it was
  // set.
  g->stop();
  if (saved) ::setenv("DISPLAY", keep.c_str(), 1);
}

TEST(ThreadJobs, AnswersComeFromTheBackendThreadInOrderAndAStuckThreadGetsTheLateAnswer) {
  ThreadJobs jobs;
  std::atomic<bool> woken{false};
  std::vector<int> order;
  // The backend runs the queue only once woken is set, which the second call's wake callback does,
  // so both jobs are queued before run starts.
  std::thread backend([&] {
    while (!woken.load()) std::this_thread::yield();
    jobs.run();
  });
  // Two jobs queued before the thread runs: the first call waits on its own thread.
  std::atomic<bool> first_queued{false};
  // call blocks until its job is answered, so the first call runs on its own thread. Its wake
  // callback signals that its job is queued.
  auto first = std::async(std::launch::async, [&] {
    return jobs.call([&]() -> ThreadJobs::Answer { order.push_back(1); return std::nullopt; },
                     [&] { first_queued = true; }, "late");
  });
  while (!first_queued.load()) std::this_thread::yield();
  auto second = jobs.call([&]() -> ThreadJobs::Answer { order.push_back(2); return "refused"; },
                          [&] { woken = true; }, "late");
  // The join returns after run has handled the queue. The second call had already returned its
  // job's answer, and order is read only after the join.
  backend.join();
  EXPECT_EQ(first.get(), std::nullopt);
  EXPECT_EQ(second, "refused");
  EXPECT_EQ(order, (std::vector<int>{1, 2}));

  // Nobody runs the queue: the caller is answered at the deadline, and the job still runs later.
  bool ran = false;
  auto t0 = std::chrono::steady_clock::now();
  // With a 30 ms deadline and nobody running the queue, call returns the late answer after at
  // least 30 ms. The job stays queued, and the next run carries it out.
  auto late = jobs.call([&]() -> ThreadJobs::Answer { ran = true; return std::nullopt; }, [] {}, "late",
                        std::chrono::milliseconds(30));
  EXPECT_EQ(late, "late");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
  jobs.run();
  EXPECT_TRUE(ran);
}

// The desktop's open handler gets the installer alone, as the real xdg-open (which refuses a
// second argument) needs; a handler that fails is the start's failure.
TEST(InstallerStartXdg, TheHandlerGetsOneArgumentAndItsFailureIsReported) {
  TempDir tmp;
  const fs::path bin = tmp.path / "bin", seen = tmp.path / "seen.txt";
  fs::create_directories(bin);
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
  struct Row {
    int status;
    bool started;
  } rows[] = {{0, true}, {4, false}};
  for (const auto& r : rows) {
    // Removing the file first keeps the earlier row's line from passing this row's check.
    fs::remove(seen);
    {
      std::ofstream f(bin / "xdg-open");
      // The script exits 1 unless it got exactly one argument, then writes that argument to the
      // file. The block closes the script before it is run.
      f << "#!/bin/sh\n[ \"$#\" -eq 1 ] || exit 1\necho \"$1\" > '" << seen.string() << "'\nexit " << r.status << "\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // The installer path contains a space yet must arrive as one argument, and the second text
    // must not reach the handler.
    auto failure = make_installer_start()->open("/tmp/Quillmora Vorn-0.4.0-installer.exe", "/P /R /UPDATE /ARGS");
    EXPECT_EQ(!failure, r.started) << r.status << ": " << failure.value_or("");
    std::ifstream in(seen);
    std::string line;
    std::getline(in, line);
    // In both rows the handler saw the installer path alone, so this check holds even when the
    // start fails.
    EXPECT_EQ(line, "/tmp/Quillmora Vorn-0.4.0-installer.exe") << r.status;
  }
  ::setenv("PATH", saved.c_str(), 1);
}
