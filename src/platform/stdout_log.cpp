#include "platform/stdout_log.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace qv::platform {

namespace {

struct LogQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> lines;
  std::size_t unwritten_bytes = 0;        // queued or being written, line ends included
  std::uint64_t queued = 0, written = 0;  // counts of lines taken and done with, for flush_log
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
    std::string out;
    for (const std::string& line : batch) {
      out += line;
      out += '\n';
    }
    (void)write_stdout(out, std::chrono::steady_clock::now() + kStdoutStallLimit);
    const std::size_t bytes = out.size(), lines = batch.size();
    std::string().swap(out);
    batch.clear();
    lk.lock();
    q.unwritten_bytes -= bytes;
    q.written += lines;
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

bool log_line(std::string line) {
  LogQueue& q = queue();
  std::lock_guard lk(q.mutex);
  const std::size_t bytes = line.size() + 1;
  if (bytes > kStdoutLogBound - q.unwritten_bytes || !start_writer(q)) return false;
  q.unwritten_bytes += bytes;
  q.lines.push_back(std::move(line));
  ++q.queued;
  q.changed.notify_all();
  return true;
}

bool flush_log(std::chrono::milliseconds timeout) {
  LogQueue& q = queue();
  std::unique_lock lk(q.mutex);
  const std::uint64_t target = q.queued;
  return q.changed.wait_for(lk, timeout, [&] { return q.written >= target; });
}

}  // namespace qv::platform
