#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::shell {

// A small pool of worker threads for the asynchronous commands. Tasks still queued when it
// stops are dropped (their responders reject on destruction).
class AsyncRuntime {
 public:
  explicit AsyncRuntime(unsigned workers = 2);
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  bool spawn(std::function<void()> task);  // false once stopped
  void stop();

 private:
  void worker();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

}  // namespace qv::shell
