#include "shell/async_runtime.h"

namespace qv::shell {

AsyncRuntime::AsyncRuntime(unsigned workers) {
  if (workers == 0) workers = 1;
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { worker(); });
}

AsyncRuntime::~AsyncRuntime() { stop(); }

bool AsyncRuntime::spawn(std::function<void()> task) {
  {
    std::lock_guard lk(mu_);
    if (stopped_) return false;
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

void AsyncRuntime::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lk(mu_);
    if (stopped_ && threads_.empty()) return;
    stopped_ = true;
    dropped.swap(queue_);
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  dropped.clear();  // outside the lock: dropping a task may answer its call
}

void AsyncRuntime::worker() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [this] { return stopped_ || !queue_.empty(); });
      if (stopped_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace qv::shell
