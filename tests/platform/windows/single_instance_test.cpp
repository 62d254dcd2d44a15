#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/single_instance.h"
#include "platform/windows/text.h"
#include "tests/platform/windows/win_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace qv::platform;
using qv::test_support::run_and_wait;
using qv::test_support::TempDir;

namespace {

std::string fresh_identifier() { return "com.quillmora.test-" + std::to_string(std::random_device{}()); }

std::wstring probe_exe() { return fs::path(std::string("Z:") + QV_TEST_INSTANCE_PROBE).make_preferred().native(); }

// The second launch's command line: its own path, then arguments with spaces, bars and
// Cyrillic letters; and the folder it starts in, whose name is not ASCII either.
struct Launch {
  std::wstring command_line;
  std::vector<std::string> args;  // as the launch reads them back, the program path first
};
Launch second_launch(const std::string& id) {
  Launch l;
  std::wstring exe = probe_exe();
  l.command_line = L"\"" + exe + L"\" " + win::widen(id) + L" \"two words\" a|b \x043F\x0440\x0438\x0432\x0435\x0442";
  l.args = {win::narrow_lossy(exe), id, "two words", "a|b", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"};
  return l;
}

// A bare receiver as any version of the program would make it: the mutex, then the hidden
// window of that class and title; it records each WM_COPYDATA as it arrives.
class RawReceiver {
 public:
  explicit RawReceiver(const std::string& id) {
    mutex_ = CreateMutexW(nullptr, TRUE, win::widen(id + "-sim").c_str());
    std::promise<void> ready;
    auto made = ready.get_future();
    thread_ = std::thread([this, id, &ready] {
      std::wstring cls = win::widen(id + "-sic"), title = win::widen(id + "-siw");
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &RawReceiver::procedure;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = cls.c_str();
      RegisterClassExW(&wc);
      hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, cls.c_str(), title.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              wc.hInstance, nullptr);
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      ready.set_value();
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      UnregisterClassW(cls.c_str(), wc.hInstance);
    });
    made.get();
  }
  ~RawReceiver() {
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    thread_.join();
    CloseHandle(mutex_);
  }
  std::vector<std::pair<ULONG_PTR, std::string>> received;

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<RawReceiver*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_COPYDATA && self) {
      auto* d = reinterpret_cast<const COPYDATASTRUCT*>(lp);
      self->received.emplace_back(d->dwData, std::string(static_cast<const char*>(d->lpData), d->cbData));
      return TRUE;
    }
    if (msg == WM_DESTROY) PostQuitMessage(0);
    if (msg == WM_CLOSE) {
      DestroyWindow(hwnd);
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  HANDLE mutex_ = nullptr;
  HWND hwnd_ = nullptr;
  std::thread thread_;
};

}  // namespace

// What goes over the wire, byte for byte: tag 1542, the folder and the arguments after "|", a NUL.
TEST(WindowsSingleInstance, ASecondLaunchSendsTheExactText) {
  const std::string id = fresh_identifier();
  TempDir tmp;
  const fs::path cwd = tmp.path / L"\x043F\x0430\x043F\x043A\x0430 dir";
  fs::create_directories(cwd);
  RawReceiver receiver(id);
  Launch launch = second_launch(id);
  EXPECT_EQ(run_and_wait(launch.command_line, cwd.native()), 0u);  // handed over: exit 0
  ASSERT_EQ(receiver.received.size(), 1u);
  EXPECT_EQ(receiver.received[0].first, 1542u);
  EXPECT_EQ(receiver.received[0].second, format_handover(win::narrow_lossy(cwd.native()), launch.args));
  EXPECT_EQ(receiver.received[0].second.back(), '\0');
}

TEST(WindowsSingleInstance, TheFirstInstanceGetsTheFolderAndArguments) {
  const std::string id = fresh_identifier();
  auto first = make_single_instance(id);
  std::promise<Handover> got;
  std::atomic<int> calls{0};
  ASSERT_EQ(first->acquire("unused", [&](Handover h) {
    if (calls++ == 0) got.set_value(std::move(h));
    return true;
  }), SingleInstance::Outcome::First);
  EXPECT_NE(FindWindowW(win::widen(id + "-sic").c_str(), win::widen(id + "-siw").c_str()), nullptr);

  TempDir tmp;
  Launch launch = second_launch(id);
  EXPECT_EQ(run_and_wait(launch.command_line, tmp.path.native()), 0u);
  auto fut = got.get_future();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  Handover h = fut.get();
  EXPECT_EQ(h.cwd, win::narrow_lossy(tmp.path.native()));
  // "a|b" comes back split: the text format cannot tell; the first instance ignores arguments.
  std::vector<std::string> expected = launch.args;
  expected.erase(expected.begin() + 3);
  expected.insert(expected.begin() + 3, {"a", "b"});
  EXPECT_EQ(h.args, expected);

  // Once released, the name is free and the next launch is the first instance itself.
  first->release();
  EXPECT_EQ(FindWindowW(win::widen(id + "-sic").c_str(), nullptr), nullptr);
  EXPECT_EQ(run_and_wait(second_launch(id).command_line), 4u);
}

// Between the running instance's mutex and its window (or while it ends): no hand-over.
TEST(WindowsSingleInstance, AMutexWithoutAWindowLetsTheLaunchRunAsASecondInstance) {
  const std::string id = fresh_identifier();
  HANDLE mutex = CreateMutexW(nullptr, TRUE, win::widen(id + "-sim").c_str());
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(run_and_wait(second_launch(id).command_line), 3u);
  CloseHandle(mutex);
}

// A start while the running instance ends: an instance that stopped accepting, or whose launch
// found no window to show, does not answer; the launch waits for the name and becomes the first.
// The launch runs on a thread of its own here, so it is answered at once or not at all.
TEST(WindowsSingleInstance, ALaunchTheEndingInstanceDoesNotTakeBecomesTheFirstOnceItIsGone) {
  struct Case {
    const char* what;
    bool stop_accepting;
    bool taken;   // what the instance's handler says
    int handled;  // how often it runs
  };
  for (const Case& c : {Case{"stopped accepting", true, true, 0}, Case{"no window to show", false, false, 1}}) {
    SCOPED_TRACE(c.what);
    const std::string id = fresh_identifier();
    auto first = make_single_instance(id);
    std::atomic<int> calls{0};
    ASSERT_EQ(first->acquire("unused", [&](Handover) {
      ++calls;
      return c.taken;
    }), SingleInstance::Outcome::First);
    if (c.stop_accepting) first->stop_accepting();
    auto launch = std::async(std::launch::async, [&] {
      auto next = make_single_instance(id);
      auto outcome = next->acquire("next", [](Handover) { return true; });
      next->release();
      return outcome;
    });
    // Not handed over: it waits while the ending instance still holds the name.
    EXPECT_EQ(launch.wait_for(std::chrono::seconds(3)), std::future_status::timeout);
    EXPECT_EQ(calls.load(), c.handled);
    first->release();
    ASSERT_EQ(launch.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(launch.get(), SingleInstance::Outcome::First);
  }
}

// A running instance that does not answer within the wait (busy or hung) is still running: the
// launch ends unanswered instead of starting a second instance beside it.
TEST(WindowsSingleInstance, AnUnansweredHandOverDoesNotStartASecondInstance) {
  const std::string id = fresh_identifier();
  auto first = make_single_instance(id);
  std::promise<void> unblock;
  std::shared_future<void> unblocked = unblock.get_future().share();
  ASSERT_EQ(first->acquire("unused", [unblocked](Handover) {
    unblocked.wait_for(std::chrono::seconds(10));
    return true;
  }), SingleInstance::Outcome::First);
  // On a thread of its own, as in a process of its own: the test thread owns the mutex, and a
  // wait for it there would succeed at once (a thread may take its own mutex again).
  auto second = std::async(std::launch::async, [&id] {
    return make_single_instance(id, std::chrono::milliseconds(400))->acquire("late", [](Handover) { return true; });
  });
  EXPECT_EQ(second.get(), SingleInstance::Outcome::Unanswered);
  EXPECT_EQ(FindWindowW(win::widen(id + "-sic").c_str(), win::widen(id + "-siw").c_str()) != nullptr, true);
  unblock.set_value();
  first->release();
}

namespace {

// A launch on a thread of its own. One that becomes the first instance takes later launches and
// keeps the name until it is destroyed: its thread owns the mutex, which would be abandoned (and
// so free for the next launch) if the thread ended first.
class ThreadLaunch {
 public:
  ThreadLaunch(const std::string& id, const std::string& message, std::chrono::milliseconds wait) {
    auto reported = reported_.get_future();
    outcome = reported.share();
    thread_ = std::thread([this, id, message, wait, finished = finished_.get_future()] {
      auto instance = make_single_instance(id, wait);
      auto o = instance->acquire(message, [this](Handover h) {
        std::lock_guard lk(mu_);
        taken_.push_back(h.cwd);
        return true;
      });
      reported_.set_value(o);
      finished.wait_for(std::chrono::seconds(60));
      instance->release();
    });
  }
  ~ThreadLaunch() {
    finished_.set_value();
    thread_.join();
  }
  // The texts (read back as the folder) of the launches this one took as the first instance.
  std::vector<std::string> taken() {
    std::lock_guard lk(mu_);
    return taken_;
  }
  std::shared_future<SingleInstance::Outcome> outcome;

 private:
  std::promise<SingleInstance::Outcome> reported_;
  std::promise<void> finished_;
  std::mutex mu_;
  std::vector<std::string> taken_;
  std::thread thread_;
};

}  // namespace

// A double click while the running instance ends: both launches are refused and wait; once it is
// gone one of them is the first instance and the other hands over to it instead of giving up.
TEST(WindowsSingleInstance, TwoLaunchesWhileTheInstanceEndsGiveOneInstanceThatTookTheOther) {
  const std::string id = fresh_identifier();
  auto ending = make_single_instance(id);
  ASSERT_EQ(ending->acquire("unused", [](Handover) { return true; }), SingleInstance::Outcome::First);
  ending->stop_accepting();
  constexpr auto kWait = std::chrono::seconds(10);
  ThreadLaunch b(id, "b", kWait), c(id, "c", kWait);
  EXPECT_EQ(b.outcome.wait_for(std::chrono::seconds(1)), std::future_status::timeout);
  EXPECT_EQ(c.outcome.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  ending->release();
  ASSERT_EQ(b.outcome.wait_for(kWait + std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_EQ(c.outcome.wait_for(kWait + std::chrono::seconds(5)), std::future_status::ready);
  ThreadLaunch& first = b.outcome.get() == SingleInstance::Outcome::First ? b : c;
  ThreadLaunch& other = &first == &b ? c : b;
  EXPECT_EQ(first.outcome.get(), SingleInstance::Outcome::First);
  EXPECT_EQ(other.outcome.get(), SingleInstance::Outcome::HandedOver);
  EXPECT_EQ(first.taken(), std::vector<std::string>{&other == &b ? "b" : "c"});
}

// An instance whose hand-over window has not read its messages for over 5 s (its event loop is
// busy with an earlier launch) passes for hung: a launch then waits for it to answer, within its
// wait, instead of ending unanswered beside a running instance.
TEST(WindowsSingleInstance, ALaunchWhileTheInstanceIsBusyHandsOverOnceItAnswers) {
  const std::string id = fresh_identifier();
  auto first = make_single_instance(id);
  std::promise<void> entered, unblock;
  std::shared_future<void> unblocked = unblock.get_future().share();
  std::atomic<int> calls{0};
  ASSERT_EQ(first->acquire("unused", [&](Handover) {
    if (calls++ == 0) {
      entered.set_value();
      unblocked.wait_for(std::chrono::seconds(30));
    }
    return true;
  }), SingleInstance::Outcome::First);
  auto launch = [&](const char* message) {
    return std::async(std::launch::async, [&id, message] {
      auto next = make_single_instance(id);
      auto outcome = next->acquire(message, [](Handover) { return true; });
      next->release();
      return outcome;
    });
  };
  auto a = launch("a");
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Long enough for the system to take the window for hung.
  std::this_thread::sleep_for(std::chrono::milliseconds(6000));
  auto b = launch("b");
  EXPECT_EQ(b.wait_for(std::chrono::seconds(2)), std::future_status::timeout);
  unblock.set_value();
  ASSERT_EQ(a.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_EQ(b.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(a.get(), SingleInstance::Outcome::HandedOver);
  EXPECT_EQ(b.get(), SingleInstance::Outcome::HandedOver);
  EXPECT_EQ(calls.load(), 2);
  first->release();
}

// An instance whose event loop did not take a launch in time says it is busy, which is not ending:
// the launch asks again until the instance takes it, and exits 0; the window is shown once.
TEST(WindowsSingleInstance, ALaunchToldBusyAsksAgainUntilTheInstanceTakesIt) {
  const std::string id = fresh_identifier();
  auto first = make_single_instance(id);
  std::promise<void> told_busy;
  std::atomic<bool> loop_free{false};
  std::atomic<int> busy{0}, shown{0};
  ASSERT_EQ(first->acquire("unused", [&](Handover) -> Answer {
    if (!loop_free.load()) {
      if (busy++ == 0) told_busy.set_value();
      return Answer::Busy;
    }
    ++shown;
    return Answer::Taken;
  }), SingleInstance::Outcome::First);
  auto launch = std::async(std::launch::async, [&id] { return run_and_wait(second_launch(id).command_line, L"", 60000); });
  ASSERT_EQ(told_busy.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  loop_free = true;
  EXPECT_EQ(launch.get(), std::optional<DWORD>(0));
  EXPECT_GE(busy.load(), 1);
  EXPECT_EQ(shown.load(), 1);
  first->release();
}
