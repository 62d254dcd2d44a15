#pragma once
// Work handed to a backend's own thread and answered within a deadline: the event loop that asks
// must never hang on a backend thread that is stuck.

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qv::platform {

class ThreadJobs {
 public:
  using Answer = std::optional<std::string>;  // an error text, or nothing when the job succeeded

  // Queues the job, calls `wake` so that the backend thread runs it, and waits for its answer;
  // `late` is the answer when none came within the deadline (the job still runs when its turn comes).
  Answer call(std::function<Answer()> job, const std::function<void()>& wake, std::string late,
              std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    auto task = std::make_shared<std::packaged_task<Answer()>>(std::move(job));
    auto answer = task->get_future();
    {
      std::lock_guard lk(mu_);
      jobs_.push_back([task] { (*task)(); });
    }
    wake();
    if (answer.wait_for(deadline) != std::future_status::ready) return late;
    return answer.get();
  }

  // On the backend thread: runs what is queued, in order.
  void run() {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lk(mu_);
      jobs.swap(jobs_);
    }
    for (auto& j : jobs) j();
  }

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace qv::platform
