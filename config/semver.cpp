/*
 * Parses and prints versions of the form MAJOR.MINOR.PATCH with an optional -pre-release and
 * +build suffix. parse_semver cuts off the build part first and the pre-release part second, so a
 * hyphen inside build metadata (1.0.0+a-b) never starts a pre-release. It then splits the core at
 * its first two dots. Each numeric field goes through parse_number and each suffix through
 * valid_identifiers; to_string writes the parts back in the same order.
 */
#include "config/semver.h"

#include <charconv>

namespace qv::config {
namespace {

bool parse_number(std::string_view part, std::uint64_t& out) {
  // Rejects empty fields and leading zeros such as "01", while "0" alone passes; from_chars also
  // fails on a sign and on values beyond 64 bits.
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
  auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
  // Requiring ptr to reach the end rejects trailing text such as "1x".
  return ec == std::errc{} && ptr == part.data() + part.size();
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated identifiers, none empty; numeric pre-release identifiers have no leading zero.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    // For the last identifier dot is npos, which substr takes as "to the end".
    std::string_view id = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) return false;
    bool all_digits = true;
    for (char c : id) {
      if (!is_ident_char(c)) return false;
      if (c < '0' || c > '9') all_digits = false;
    }
    // Only the pre-release call sets numeric_rule, so build metadata may hold "007" and a
    // pre-release may not.
    if (numeric_rule && all_digits && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  auto d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, d1), v.major) ||
      !parse_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(text.substr(d2 + 1), v.patch)) {
    return std::nullopt;
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

}  // namespace qv::config
