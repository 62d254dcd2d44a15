#include "core/siphash.h"

#include <gtest/gtest.h>

#include <string>

using namespace qv::core;

// Fixes siphash13_64 for key halves 0 and 0 over "abc" plus one 0xff byte.
TEST(SipHash, ZeroKeyWorkedExampleOverTextAndTerminator) {
  std::string message = "abc";
  message.push_back('\xff');
  EXPECT_EQ(siphash13_64(0, 0, message), 0xef09e0f4895a251dULL);
}
