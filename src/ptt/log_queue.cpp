#include "ptt/log_queue.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace qv::ptt {

namespace {

// Lines a stalled output may hold back before new ones are dropped: memory stays bounded.
constexpr std::size_t kMaxUnwritten = 4096;

struct LogQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> lines;
  std::uint64_t queued = 0, written = 0;  // counts of lines taken and written, for flush_log
  bool writer = false;                    // the writer thread is running
};

// Never destroyed: the detached writer may still use it while the process ends.
LogQueue& queue() {
  static LogQueue* q = new LogQueue;
  return *q;
}

void write_lines() {
  LogQueue& q = queue();
  std::unique_lock lk(q.mutex);
  for (;;) {
    q.changed.wait(lk, [&] { return !q.lines.empty(); });
    std::deque<std::string> batch;
    batch.swap(q.lines);
    lk.unlock();
    for (const std::string& line : batch) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    lk.lock();
    q.written += batch.size();
    q.changed.notify_all();
  }
}

// The last lines of a normal exit still reach the output, unless it is stuck.
void flush_at_exit() { flush_log(std::chrono::milliseconds(500)); }

// Called with the queue locked.
bool start_writer(LogQueue& q) {
  if (q.writer) return true;
  try {
    std::thread(write_lines).detach();
  } catch (const std::system_error&) {
    return false;  // tried again with the next line
  }
  q.writer = true;
  std::atexit(flush_at_exit);
  return true;
}

}  // namespace

void log_line(std::string line) {
  LogQueue& q = queue();
  std::lock_guard lk(q.mutex);
  if (!start_writer(q) || q.lines.size() >= kMaxUnwritten) return;
  q.lines.push_back(std::move(line));
  ++q.queued;
  q.changed.notify_all();
}

bool flush_log(std::chrono::milliseconds timeout) {
  LogQueue& q = queue();
  std::unique_lock lk(q.mutex);
  const std::uint64_t target = q.queued;
  return q.changed.wait_for(lk, timeout, [&] { return q.written >= target; });
}

}  // namespace qv::ptt
