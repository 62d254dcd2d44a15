#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

using namespace qv::core;

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\x9F\xD1\x80\xD0\xB8"},  // valid Cyrillic stays
      {"a\xFF" "b", "a" + R + "b"},
      {"\xC3", R},                        // truncated two-byte sequence
      {"\xE2\x82", R},                    // truncated three-byte sequence: one replacement
      {"\xE2\x82" "A", R + "A"},
      {"\xC0\xAF", R + R},                // overlong lead bytes are invalid one by one
      {"\xED\xA0\x80", R + R + R},        // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {" \t\r\n\v\fx\r\r", "x"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},         // U+00A0, U+3000
      {"\xE2\x80\x80x\xE2\x80\x8A", "x"},     // U+2000, U+200A
      {"\xC2\x85\xE2\x80\xA8\xE2\x80\xA9x\xE2\x80\xAF\xE2\x81\x9F\xE1\x9A\x80", "x"},
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},     // U+FEFF is no white space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},     // nor U+200B
      {"a b", "a b"},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}
