#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "../support/stdout_capture.h"
#include "platform/stdout_log.h"

using namespace qv;

// Each test looks at its results once standard output is back: the test's own report would
// otherwise wait on the stalled pipe.

TEST(StdoutLog, AnOutputThatTakesNothingLosesItsLinesAndTheLogGoesOnOnceItIsReadAgain) {
  bool ok = false, queued = false, given_up = false, queued_after = false;
  std::string got;
  {
    test::StalledStdout out;
    ok = out.ok();
    queued = platform::log_line("lost while nobody reads");
    // The writer gives the line up instead of waiting for a reader for ever.
    given_up = platform::flush_log(platform::kStdoutStallLimit + std::chrono::seconds(3));
    queued_after = platform::log_line("written once read");
    got = out.drain([] { return true; }, 5000);
  }
  ASSERT_TRUE(ok);
  EXPECT_TRUE(queued);
  EXPECT_TRUE(given_up) << "the writer still waits on the stalled output";
  EXPECT_TRUE(queued_after);
  EXPECT_EQ(got, "written once read\n");
}

TEST(StdoutLog, WhatAStalledOutputHoldsBackIsBoundedInBytes) {
  const std::string line(128 * 1024, 'k');
  bool ok = false, dropped = false, short_queued = false;
  int taken = 0;
  std::string got;
  {
    test::StalledStdout out;
    ok = out.ok();
    for (int i = 0; i < 64 && !dropped; ++i) {
      if (platform::log_line(line)) ++taken;
      else dropped = true;
    }
    // A short line fits where the long one did not.
    short_queued = platform::log_line("short");
    got = out.drain([] { return true; }, 10000);
  }
  ASSERT_TRUE(ok);
  EXPECT_TRUE(dropped) << "64 lines of 128 KiB were all queued";
  EXPECT_GT(taken, 0);
  EXPECT_LE(std::size_t(taken) * (line.size() + 1), platform::kStdoutLogBound);
  EXPECT_TRUE(short_queued);
  EXPECT_NE(got.find("short\n"), std::string::npos);
}
