#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "../support/stdout_capture.h"
#include "platform/stdout_log.h"

using namespace qv;

TEST(StdoutLog, AnOutputThatTakesNothingLosesItsLinesAndTheLogGoesOnOnceItIsReadAgain) {
  test::StalledStdout out;
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(platform::log_line("lost while nobody reads"));
  // The writer gives the line up instead of waiting for a reader for ever.
  EXPECT_TRUE(platform::flush_log(platform::kStdoutStallLimit + std::chrono::seconds(3)))
      << "the writer still waits on the stalled output";
  ASSERT_TRUE(platform::log_line("written once read"));
  const std::string got = out.drain([] { return true; }, 5000);
  EXPECT_EQ(got, "written once read\n");
}

TEST(StdoutLog, WhatAStalledOutputHoldsBackIsBoundedInBytes) {
  test::StalledStdout out;
  ASSERT_TRUE(out.ok());
  const std::string line(128 * 1024, 'k');
  int taken = 0;
  bool dropped = false;
  for (int i = 0; i < 64 && !dropped; ++i) {
    if (platform::log_line(line)) ++taken;
    else dropped = true;
  }
  EXPECT_TRUE(dropped) << "64 lines of 128 KiB were all queued";
  EXPECT_GT(taken, 0);
  EXPECT_LE(std::size_t(taken) * (line.size() + 1), platform::kStdoutLogBound);
  // A short line fits where the long one did not.
  EXPECT_TRUE(platform::log_line("short"));
  const std::string got = out.drain([] { return true; }, 10000);
  EXPECT_NE(got.find("short\n"), std::string::npos);
}
