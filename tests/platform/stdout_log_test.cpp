#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/stdout_capture.h"
#include "platform/stdout_log.h"

using namespace qv;

// Each test looks at its results once the stream is back: the test's own report would otherwise
// wait on the stalled pipe.

namespace {

struct Stream {
  const char* name;
  int fd;
  bool (*log)(std::string);
};
const Stream kStreams[] = {
    {"standard output", 1, platform::log_line},
    {"standard error", 2, platform::log_error_line},
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string lost_notice(int n) {
  return "[Log] " + std::to_string(n) + (n == 1 ? " line" : " lines") + " lost: the output took nothing for a while";
}

}  // namespace

TEST(StdoutLog, AnOutputThatTakesNothingLosesItsLinesAndTheLogGoesOnOnceItIsReadAgain) {
  for (const Stream& s : kStreams) {
    SCOPED_TRACE(s.name);
    bool ok = false, queued = false, given_up = false, queued_after = false;
    std::string got;
    {
      test::StalledStdout out(s.fd);
      ok = out.ok();
      queued = s.log("lost while nobody reads");
      // The writer gives the line up instead of waiting for a reader for ever.
      given_up = platform::flush_log(platform::kStdoutStallLimit + std::chrono::seconds(3));
      queued_after = s.log("written once read");
      got = out.drain([] { return true; }, 5000);
    }
    ASSERT_TRUE(ok);
    EXPECT_TRUE(queued);
    EXPECT_TRUE(given_up) << "the writer still waits on the stalled output";
    EXPECT_TRUE(queued_after);
    EXPECT_EQ(got, lost_notice(1) + "\nwritten once read\n");
  }
}

TEST(StdoutLog, WhatAStalledOutputHoldsBackIsBoundedInBytes) {
  const std::string line(128 * 1024, 'k');
  for (const Stream& s : kStreams) {
    SCOPED_TRACE(s.name);
    bool ok = false, dropped = false, short_queued = false;
    int taken = 0;
    std::string got;
    {
      test::StalledStdout out(s.fd);
      ok = out.ok();
      for (int i = 0; i < 64 && !dropped; ++i) {
        if (s.log(line)) ++taken;
        else dropped = true;
      }
      // A short line fits where the long one did not.
      short_queued = s.log("short");
      got = out.drain([] { return true; }, 10000);
    }
    ASSERT_TRUE(ok);
    EXPECT_TRUE(dropped) << "64 lines of 128 KiB were all queued";
    EXPECT_GT(taken, 0);
    EXPECT_LE(std::size_t(taken) * (line.size() + 1), platform::kStdoutLogBound);
    EXPECT_TRUE(short_queued);
    EXPECT_NE(got.find("short\n"), std::string::npos);
  }
}

// A burst larger than the room a stalled reader left: what the output gets is whole lines, in
// order, then how many were lost, then the log goes on.
TEST(StdoutLog, AStalledBurstLosesWholeLinesAndTellsHowManyOnceTheOutputTakesLinesAgain) {
  auto burst_line = [](int i) { return "[PTT] line " + std::to_string(i) + " " + std::string(48, '-'); };
  for (const Stream& s : kStreams) {
    SCOPED_TRACE(s.name);
    bool ok = false, given_up = false;
    std::string got;
    {
      test::StalledStdout out(s.fd, 5000);
      ok = out.ok();
      for (int i = 0; i < 100; ++i) s.log(burst_line(i));
      given_up = platform::flush_log(platform::kStdoutStallLimit + std::chrono::seconds(3));
      s.log("[PTT] Combo RELEASED!");
      got = out.drain([] { return true; }, 5000);
    }
    ASSERT_TRUE(ok);
    EXPECT_TRUE(given_up);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), '\n');
    const std::vector<std::string> lines = split_lines(got);
    std::size_t whole = 0;
    while (whole < lines.size() && whole < 100 && lines[whole] == burst_line(int(whole))) ++whole;
    EXPECT_GT(whole, 0u) << got;
    EXPECT_LT(whole, 100u) << "5,000 bytes of room took the whole burst";
    ASSERT_EQ(lines.size(), whole + 2) << got;
    EXPECT_EQ(lines[whole], lost_notice(100 - int(whole))) << got;
    EXPECT_EQ(lines[whole + 1], "[PTT] Combo RELEASED!");
  }
}

// A reader that takes a page now and then, each time well within the stall limit, gets every
// line, however long the whole takes.
TEST(StdoutLog, ASlowReaderThatKeepsTakingGetsEveryLine) {
  constexpr int kLines = 240;  // 24 KB: seven pages of a one-page pipe, half a second apart
  auto numbered = [](int i) { return "slow " + std::to_string(i) + " " + std::string(90, '.'); };
  std::string expected;
  for (int i = 0; i < kLines; ++i) expected += numbered(i) + "\n";
  for (const Stream& s : kStreams) {
    SCOPED_TRACE(s.name);
    bool ok = false;
    std::string got;
    {
      test::StalledStdout out(s.fd, 0, 4096);
      ok = out.ok();
      std::thread reader([&] {
        char buf[4096];
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (got.size() < 4096 + expected.size() && std::chrono::steady_clock::now() < bound) {
          pollfd p{out.read_end(), POLLIN, 0};
          if (::poll(&p, 1, 1000) <= 0) {
            if (platform::flush_log(std::chrono::milliseconds(0))) break;  // nothing more comes
            continue;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(500));  // slow, but it keeps taking
          const ssize_t n = ::read(out.read_end(), buf, sizeof buf);
          if (n > 0) got.append(buf, std::size_t(n));
        }
      });
      if (ok)
        for (int i = 0; i < kLines; ++i) s.log(numbered(i));
      reader.join();
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(got.substr(std::min(got.find_first_not_of('x'), got.size())), expected);
  }
}

TEST(StdoutLog, AnExcerptIsShortAndNeverHalfACharacter) {
  const std::string long_ascii = "http://example.invalid/" + std::string(1024, 'a');
  // A two-byte character across the cut.
  const std::string across = std::string(platform::kLogExcerptBytes - 1, 'b') + "\xc3\xa9" + "tail";
  struct Case {
    std::string text, excerpt;
  } cases[] = {
      {"http://example.invalid/x", "http://example.invalid/x"},
      {std::string(platform::kLogExcerptBytes, 'c'), std::string(platform::kLogExcerptBytes, 'c')},
      {long_ascii, long_ascii.substr(0, platform::kLogExcerptBytes) + "... (" + std::to_string(long_ascii.size()) + " bytes)"},
      {across, across.substr(0, platform::kLogExcerptBytes - 1) + "... (" + std::to_string(across.size()) + " bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::log_excerpt(c.text), c.excerpt) << c.text.substr(0, 40);
}
