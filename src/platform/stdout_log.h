#pragma once

// The host's lines on standard output, in the order they were queued, written by a thread of
// their own. Queuing never waits for the output, so a hook call that logs cannot stall on a pipe
// nobody reads (Windows removes a low-level hook that is late, without a word). The writer holds
// no lock of the C library's streams and gives up on an output that takes nothing for a while,
// so neither it nor the exit can be held by a stalled reader.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace qv::platform {

// Unwritten bytes the queue may hold while the output is slow; a line beyond them is dropped.
inline constexpr std::size_t kStdoutLogBound = 1 << 20;
// An output that takes nothing for this long loses the lines being written.
inline constexpr std::chrono::milliseconds kStdoutStallLimit{2000};

// Queues one line (the line end is added); false when it was dropped.
bool log_line(std::string line);

// Waits until every line queued before the call is written or given up, at most `timeout`;
// false on time-out.
bool flush_log(std::chrono::milliseconds timeout);

// The backend: writes `bytes` to standard output unless it takes nothing until `deadline`;
// false when not all of it went.
bool write_stdout(std::string_view bytes, std::chrono::steady_clock::time_point deadline);

}  // namespace qv::platform
