#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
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
  // May be called from one of its own tasks (a task that drops the last handle to the
  // application): that worker is then detached instead of joined.
  void stop();

 private:
  // Shared with the workers, so a worker that outlives the runtime never touches freed memory.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    bool stopped = false;
  };
  static void worker(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
  std::mutex threads_mu_;
};

}  // namespace qv::shell
