#include "shell/async_runtime.h"

#include <exception>
#include <string>

#include "platform/stdout_log.h"

namespace qv::shell {

AsyncRuntime::AsyncRuntime(unsigned workers) : shared_(std::make_shared<Shared>()) {
  if (workers == 0) workers = 1;
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back(&AsyncRuntime::worker, shared_);
}

AsyncRuntime::~AsyncRuntime() { stop(); }

bool AsyncRuntime::spawn(std::function<void()> task) {
  {
    std::lock_guard lk(shared_->mu);
    if (shared_->stopped) return false;
    shared_->queue.push_back(std::move(task));
  }
  shared_->cv.notify_one();
  return true;
}

void AsyncRuntime::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lk(shared_->mu);
    shared_->stopped = true;
    dropped.swap(shared_->queue);
  }
  shared_->cv.notify_all();
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(threads_mu_);
    threads.swap(threads_);
  }
  const auto self = std::this_thread::get_id();
  for (auto& t : threads) {
    if (!t.joinable()) continue;
    // Joining itself would throw; the worker ends on its own once its task returns.
    if (t.get_id() == self) t.detach();
    else t.join();
  }
  dropped.clear();  // outside the lock: dropping a task may answer its call
}

void AsyncRuntime::worker(std::shared_ptr<Shared> shared) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lk(shared->mu);
      shared->cv.wait(lk, [&] { return shared->stopped || !shared->queue.empty(); });
      if (shared->stopped) return;
      task = std::move(shared->queue.front());
      shared->queue.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      // The task's captured responder, if unanswered, rejects its call as it goes.
      platform::log_error_line(std::string("[Shell] a background task failed: ") + e.what());
    } catch (...) {
      platform::log_error_line("[Shell] a background task failed");
    }
    task = nullptr;  // may release the last handle and with it this runtime
  }
}

}  // namespace qv::shell
