#pragma once

// The push-to-talk log: lines go to standard output in the order they were queued, written by a
// thread of their own. Queuing never waits for the output, so a hook call that logs cannot stall
// on a pipe nobody reads (Windows removes a low-level hook that is late, without a word).

#include <chrono>
#include <string>

namespace qv::ptt {

// Queues one line (the line end is added). Beyond a bound of unwritten lines, new ones are dropped.
void log_line(std::string line);

// Waits until every line queued before the call is written, at most `timeout`; false on time-out.
bool flush_log(std::chrono::milliseconds timeout);

}  // namespace qv::ptt
