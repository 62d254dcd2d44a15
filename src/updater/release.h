#pragma once

// The update endpoint's side of the check: URL templates, the release record and the rule that
// makes a record an update.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/semver.h"

namespace qv::updater {

// Where the check runs: "{target}-{arch}" names its entry in a record's `platforms`.
struct Platform {
  std::string target;  // "windows", "linux"
  std::string arch;    // "x86_64"
  std::string key() const { return target + "-" + arch; }
};

// The platform this program was built for.
Platform current_platform();

// Fills "{{target}}", "{{arch}}" and "{{current_version}}", the percent-encoded forms first.
std::string fill_template(std::string_view tpl, const Platform& p, std::string_view current_version);

// A package address and its signature (base64 of a minisign signature file).
struct PackageRef {
  std::string url;
  std::string signature;
};

struct Release {
  config::SemVer version;
  std::string version_text;  // without leading "v"s
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, as it came
  std::optional<std::map<std::string, PackageRef>> platforms;
  std::optional<PackageRef> package;  // top-level `url` and `signature`
  nlohmann::json raw;
};

// The record, or the reason the body is not one.
std::variant<Release, std::string> parse_release(std::string_view body);

bool is_rfc3339(std::string_view text);

// nullopt: not an update (equal or lower). Else the package for `p`, or the missing-platform error.
std::optional<std::variant<PackageRef, std::string>> update_package(const Release& r, const config::SemVer& current,
                                                                    const Platform& p);

}  // namespace qv::updater
