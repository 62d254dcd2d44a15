#pragma once

// The host's lines on standard output and standard error, each stream's in the order they were
// queued, written by a thread of the stream's own. Queuing never waits for the output, so a hook
// call or the event loop that logs cannot stall on a pipe nobody reads (Windows removes a
// low-level hook that is late, without a word). The writers hold no lock of the C library's
// streams and give up on an output that takes nothing for a while, so neither they nor the exit
// can be held by a stalled reader. What reaches the output is whole lines only: lines that are
// given up or do not fit go whole, and their number is told once the output takes lines again.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace qv::platform {

enum class LogStream { out, err };

// Unwritten bytes each stream's queue may hold while the output is slow; a line beyond them is
// dropped.
inline constexpr std::size_t kStdoutLogBound = 1 << 20;
// An output that takes nothing for this long, counted from the last bytes it took, loses the
// lines not yet begun.
inline constexpr std::chrono::milliseconds kStdoutStallLimit{2000};
// Lines are written in pieces of at most this many bytes, whole lines each unless a line is
// longer: a pipe takes such a write whole or not at all, so giving up never cuts a line.
inline constexpr std::size_t kLogPieceBytes = 4096;
// A text from outside (an address, say) is logged with at most this many of its bytes.
inline constexpr std::size_t kLogExcerptBytes = 200;

// Queues one line (the line end is added) for standard output; false when it was dropped.
bool log_line(std::string line);
// The same for standard error.
bool log_error_line(std::string line);

// Waits until every line queued on either stream before the call is written or given up, at
// most `timeout`; false on time-out.
bool flush_log(std::chrono::milliseconds timeout);

// `text` whole when it is short, else its first kLogExcerptBytes (never half a character)
// followed by a marker that tells how long it was.
std::string log_excerpt(std::string_view text);

// The backend: writes `bytes` to the stream unless it takes nothing until `deadline`. Gives the
// number of bytes taken; `failed` when the output can take nothing any more (closed, an error).
struct WriteResult {
  std::size_t written = 0;
  bool failed = false;
};
WriteResult write_output(LogStream stream, std::string_view bytes, std::chrono::steady_clock::time_point deadline);

}  // namespace qv::platform
