/*
 * Checks parse_semver on the application's own version string and the split of pre-release from
 * build metadata. It also checks that to_string writes the parsed text back; a failed parse tests
 * false.
 */
#include "config/semver.h"

#include <gtest/gtest.h>

namespace qv::config {
namespace {

TEST(SemVer, ParsesTheApplicationVersion) {
  auto v = parse_semver("0.3.20-vorn");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 3u);
  EXPECT_EQ(v->patch, 20u);
  EXPECT_EQ(v->pre, "vorn");
  EXPECT_EQ(v->to_string(), "0.3.20-vorn");
}

TEST(SemVer, KeepsBuildMetadataApartFromPreRelease) {
  auto v = parse_semver("1.2.3-rc.1+build.7");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->pre, "rc.1");
  EXPECT_EQ(v->build, "build.7");
  EXPECT_EQ(v->to_string(), "1.2.3-rc.1+build.7");
}

// Rejected: missing or extra parts, leading zeros in numbers or numeric pre-release identifiers,
// empty identifiers, and any stray leading or trailing character.
TEST(SemVer, RejectsMalformedText) {
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01",
                          "1.2.3-a..b", "1.2.3+", "1.2.x", "v1.2.3", "1.2.3 ", "-1.2.3"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

}  // namespace
}  // namespace qv::config
