#include "platform/stdout_log.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qv::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct LogQueue {
  explicit LogQueue(LogStream s) : stream(s) {}
  const LogStream stream;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> lines;
  std::size_t unwritten_bytes = 0;        // queued or being written, line ends included
  std::uint64_t queued = 0, written = 0;  // counts of lines taken and done with, for flush_log
  std::uint64_t lost = 0;                 // lines dropped or given up and not yet told of
  bool writer = false;                    // the writer thread is running
};

// Never destroyed: the detached writers may still use them while the process ends.
LogQueue& queue(LogStream s) {
  static LogQueue* out = new LogQueue(LogStream::out);
  static LogQueue* err = new LogQueue(LogStream::err);
  return s == LogStream::out ? *out : *err;
}

std::string lost_notice(std::uint64_t n) {
  return "[Log] " + std::to_string(n) + (n == 1 ? " line" : " lines") + " lost: the output took nothing for a while";
}

// Writes `lines` in pieces of whole lines; gives how many lines from the front went whole. A
// stall gives up only where a line ends: a line begun is waited for to its end.
std::size_t write_lines_out(LogStream stream, const std::vector<std::string>& lines) {
  auto last_progress = Clock::now();
  std::size_t done = 0;
  std::string piece;
  std::vector<std::size_t> ends;  // where each line of the piece ends
  while (done < lines.size()) {
    piece.clear();
    ends.clear();
    std::size_t next = done;
    while (next < lines.size() && (piece.empty() || piece.size() + lines[next].size() + 1 <= kLogPieceBytes)) {
      piece += lines[next++];
      piece += '\n';
      ends.push_back(piece.size());
    }
    std::size_t off = 0, whole = 0;
    while (off < piece.size()) {
      const WriteResult r = write_output(stream, std::string_view(piece).substr(off), last_progress + kStdoutStallLimit);
      off += r.written;
      while (whole < ends.size() && ends[whole] <= off) ++whole;
      if (r.failed) return done + whole;  // nothing more can go, and nobody would read the rest
      if (r.written > 0) {
        last_progress = Clock::now();
        continue;
      }
      if (off == (whole == 0 ? 0 : ends[whole - 1])) return done + whole;
      last_progress = Clock::now();  // in the middle of a line: the rest of it is waited for
    }
    done = next;
  }
  return done;
}

void write_lines(LogQueue* qp) {
  LogQueue& q = *qp;
  std::unique_lock lk(q.mutex);
  std::vector<std::string> batch;
  for (;;) {
    q.changed.wait(lk, [&] { return !q.lines.empty(); });
    const std::uint64_t told = q.lost;
    q.lost = 0;
    if (told > 0) batch.push_back(lost_notice(told));
    const std::size_t lines = q.lines.size();
    std::size_t bytes = 0;
    for (std::string& line : q.lines) {
      bytes += line.size() + 1;
      batch.push_back(std::move(line));
    }
    q.lines.clear();
    lk.unlock();
    const std::size_t went = write_lines_out(q.stream, batch);
    // The notice counts no line of its own; when it did not go, its number is still untold.
    std::uint64_t lost = batch.size() - went;
    if (told > 0 && went == 0) lost += told - 1;
    batch.clear();
    lk.lock();
    q.lost += lost;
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
    std::thread(write_lines, &q).detach();
  } catch (const std::system_error&) {
    return false;  // tried again with the next line
  }
  q.writer = true;
  static std::atomic<bool> registered{false};
  if (!registered.exchange(true)) std::atexit(flush_at_exit);
  return true;
}

bool queue_line(LogStream stream, std::string line) {
  LogQueue& q = queue(stream);
  std::lock_guard lk(q.mutex);
  const std::size_t bytes = line.size() + 1;
  if (bytes > kStdoutLogBound - q.unwritten_bytes || !start_writer(q)) {
    ++q.lost;
    return false;
  }
  q.unwritten_bytes += bytes;
  q.lines.push_back(std::move(line));
  ++q.queued;
  q.changed.notify_all();
  return true;
}

bool flush_queue(LogQueue& q, Clock::time_point until) {
  std::unique_lock lk(q.mutex);
  const std::uint64_t target = q.queued;
  return q.changed.wait_until(lk, until, [&] { return q.written >= target; });
}

}  // namespace

bool log_line(std::string line) { return queue_line(LogStream::out, std::move(line)); }

bool log_error_line(std::string line) { return queue_line(LogStream::err, std::move(line)); }

bool flush_log(std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  const bool out = flush_queue(queue(LogStream::out), until);
  const bool err = flush_queue(queue(LogStream::err), until);
  return out && err;
}

std::string log_excerpt(std::string_view text) {
  if (text.size() <= kLogExcerptBytes) return std::string(text);
  std::size_t cut = kLogExcerptBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace qv::platform
