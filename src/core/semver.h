#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::config {

// A semantic version: MAJOR.MINOR.PATCH with optional pre-release and build parts.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // "vorn" in "0.3.20-vorn"; empty when absent
  std::string build;  // text after '+'; empty when absent

  std::string to_string() const;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Parses strict semantic-version text; nullopt on any deviation (leading zeros,
// empty identifiers, missing parts, stray characters).
std::optional<SemVer> parse_semver(std::string_view text);

// Semantic-versioning precedence: <0, 0 or >0. Major, minor and patch numerically; a version
// with a pre-release part is below the same version without one; identifiers one by one,
// numbers numerically and below texts, texts in ASCII order, fewer identifiers first. Build
// metadata is compared last by the same rule (absent below present), so no two distinct
// versions are equal.
int compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace qv::config
