/*
 * An in-memory shell::Backend for tests that records windows, operations, events, trays and exits
 * in a FakeState owned by the test. Window creation, window operations and eval fail with a given
 * text when their name is a key of failures. The thread that constructs the backend is the loop
 * thread. Posted work queues under FakeState::mu and runs only inside drain_until. call() sends an
 * invoke through AppCore and drains until its Responder fills an Answer; load_finished() moves the
 * callbacks waiting for a window's first load into the posted queue.
 */
#pragma once

// A backend without a toolkit: the test thread is the loop; posted work runs on drain().

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"

namespace qv::test {

struct FakeState {
  // In the shown code only posted is accessed under this mutex; the other fields are touched
  // without it.
  std::mutex mu;
  std::deque<std::function<void()>> posted;
  std::set<std::string> windows;
  std::vector<std::string> ops;  // "main:show", ...
  // One thread id per recorded window operation; eval entries in ops have none.
  std::vector<std::thread::id> op_threads;
  std::vector<std::pair<std::string, shell::Json>> events;
  std::vector<shell::TraySpec> trays;
  // Reported by tray_shown(); tests may set it to false.
  bool tray_shown = true;
  std::vector<int> exits;
  std::vector<shell::WindowSpec> created;
  // Operations that fail, with their error text: "create:LABEL", "LABEL:show", "LABEL:eval", ...
  std::map<std::string, std::string> failures;
  std::function<void()> during_run;  // the "event loop" of a test
  // Filled only for labels already in windows; emptied by load_finished.
  std::map<std::string, std::vector<std::function<void()>>> on_first_load;  // by label, until load_finished()
};

class FakeBackend : public shell::Backend {
 public:
  // The constructing thread becomes the loop; every other thread answers false to is_loop_thread.
  explicit FakeBackend(FakeState& s) : s_(s), loop_(std::this_thread::get_id()) {}
  bool is_loop_thread() const override { return std::this_thread::get_id() == loop_; }
  void post(std::function<void()> fn) override {
    std::lock_guard lk(s_.mu);
    s_.posted.push_back(std::move(fn));
  }
  shell::Status create_window(const shell::WindowSpec& spec, const std::vector<std::string>&) override {
    // A failed create leaves windows unchanged, so has_window stays false for that label.
    if (auto f = s_.failures.find("create:" + spec.label); f != s_.failures.end()) return shell::Status::fail(f->second);
    s_.windows.insert(spec.label);
    s_.created.push_back(spec);
    return shell::Status::ok();
  }
  void after_first_load(const std::string& label, std::function<void()> fn) override {
    // For a window that is not open, the callback is posted now and runs on the next drain.
    if (s_.windows.count(label)) s_.on_first_load[label].push_back(std::move(fn));
    else post(std::move(fn));
  }
  bool has_window(const std::string& label) override { return s_.windows.count(label) != 0; }
  shell::Status window_op(const std::string& label, shell::WindowOp op) override {
    static const char* names[] = {"show",          "hide",  "unminimize", "focus", "ignore-cursor",
                                  "accept-cursor", "close", "minimize"};
    // The name recorded is the entry at index int(op), joined to the label as "LABEL:op".
    const std::string name = label + ":" + names[int(op)];
    if (auto f = s_.failures.find(name); f != s_.failures.end()) return shell::Status::fail(f->second);
    s_.ops.push_back(name);
    s_.op_threads.push_back(std::this_thread::get_id());
    return shell::Status::ok();
  }
  shell::Status eval(const std::string& label, const std::string& script) override {
    if (auto f = s_.failures.find(label + ":eval"); f != s_.failures.end()) return shell::Status::fail(f->second);
    s_.ops.push_back(label + ":eval:" + script);
    return shell::Status::ok();
  }
  void emit(const std::optional<std::string>& label, const std::string& event, const shell::Json& payload) override {
    // Key "LABEL>event" for a labelled emit, or just the event name when no label is given.
    s_.events.push_back({(label ? *label + ">" : std::string()) + event, payload});
  }
  shell::Status create_tray(const shell::TraySpec& spec) override {
    s_.trays.push_back(spec);
    return shell::Status::ok();
  }
  bool tray_shown() override { return s_.tray_shown; }
  void exit(int code) override { s_.exits.push_back(code); }
  int run() override {
    if (s_.during_run) s_.during_run();
    return 0;
  }

 private:
  FakeState& s_;
  std::thread::id loop_;
};

// The window's first page load ends: what waited for it is posted to the loop.
inline void load_finished(FakeState& s, const std::string& label) {
  // Taken out before the erase; the lock covers only the posted queue.
  auto waiting = std::move(s.on_first_load[label]);
  s.on_first_load.erase(label);
  std::lock_guard lk(s.mu);
  for (auto& fn : waiting) s.posted.push_back(std::move(fn));
}

// Runs posted work on this (the loop) thread until `done` holds or the bound passes.
inline bool drain_until(FakeState& s, const std::function<bool()>& done, int max_ms = 3000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
  while (std::chrono::steady_clock::now() < end) {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lk(s.mu);
      // Swapped out under the lock and run outside it, so work that posts more work cannot
      // deadlock on mu; the new work waits for the next round.
      work.swap(s.posted);
    }
    for (auto& w : work) w();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last check after the deadline, so a condition met by the final round still counts.
  return done();
}

// Collects one call's answer.
struct Answer {
  std::mutex mu;
  bool got = false;
  bool ok = false;
  shell::Json value;
  int count = 0;
};

inline shell::Responder responder_into(std::shared_ptr<Answer> a) {
  return shell::Responder([a](bool ok, const shell::Json& v) {
    std::lock_guard lk(a->mu);
    a->got = true;
    a->ok = ok;
    a->value = v;
    // Counting calls lets a test see a command answered more than once.
    a->count++;
  });
}

// Invokes a command as a page of the window would and runs the loop until it is answered.
inline std::shared_ptr<Answer> call(shell::AppCore& core, FakeState& s, const std::string& cmd, shell::Json args,
                                    const std::string& label = "main", bool local = true) {
  auto a = std::make_shared<Answer>();
  shell::InvokeRequest req;
  req.cmd = cmd;
  req.args = std::move(args);
  req.window_label = label;
  req.local = local;
  req.responder = responder_into(a);
  core.invoke(std::move(req));
  // Returns after 3000 ms even unanswered; the caller then sees got false.
  drain_until(s, [a] {
    std::lock_guard lk(a->mu);
    return a->got;
  });
  return a;
}

inline shell::Builder fake_builder(FakeState& s) {
  // The builder creates a FakeBackend over s for each core it builds.
  return shell::Builder([&s](shell::AppCore&) { return std::make_unique<FakeBackend>(s); });
}

}  // namespace qv::test
