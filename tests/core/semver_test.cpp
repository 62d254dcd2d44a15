#include "core/semver.h"

#include <gtest/gtest.h>

#include <utility>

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

TEST(SemVer, RejectsMalformedText) {
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01",
                          "1.2.3-a..b", "1.2.3+", "1.2.x", "v1.2.3", "1.2.3 ", "-1.2.3"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

// Each row: lower < higher.
TEST(SemVer, PrecedenceOrdersVersions) {
  const std::pair<const char*, const char*> rows[] = {
      {"0.3.20-vorn", "0.3.20"},        // a pre-release is below its release
      {"0.3.19", "0.3.20-vorn"},        // a lower patch is below any pre-release of a higher one
      {"0.3.20-vorn", "0.3.21"},
      {"0.9.0", "0.10.0"},              // numbers compare numerically, not as text
      {"1.0.0-alpha", "1.0.0-alpha.1"}, // fewer identifiers first
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},  // a number is below a text
      {"1.0.0-2", "1.0.0-10"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-Z", "1.0.0-a"},           // texts in ASCII order
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0", "1.0.0+build.1"},       // build metadata last: absent below present
      {"1.0.0+build.1", "1.0.0+build.2"},
      {"1.0.0-rc.1+zzz", "1.0.0-rc.2+aaa"},
  };
  for (auto [lo, hi] : rows) {
    auto a = parse_semver(lo), b = parse_semver(hi);
    ASSERT_TRUE(a && b) << lo << " " << hi;
    EXPECT_LT(compare_precedence(*a, *b), 0) << lo << " < " << hi;
    EXPECT_GT(compare_precedence(*b, *a), 0) << hi << " > " << lo;
  }
  auto v = parse_semver("0.3.20-vorn");
  EXPECT_EQ(compare_precedence(*v, *v), 0);
}

}  // namespace
}  // namespace qv::config
