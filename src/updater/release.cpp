/*
 * Reads the update endpoint's release JSON and decides whether it offers a newer package for this
 * platform. fill_template fills an endpoint URL template. parse_release validates the size-bounded
 * JSON into a Release: it strips leading "v"s from the version and checks pub_date with
 * is_rfc3339. It then keeps either the `platforms` map or a single top-level package.
 * update_package compares the release version with the running one and picks the package for the
 * platform key.
 */
#include "updater/release.h"

#include <cctype>

#include "core/bounded_json.h"

namespace qv::updater {

// Chosen at compile time; the architecture is x86_64 on both branches.
Platform current_platform() {
#if defined(_WIN32)
  return {"windows", "x86_64"};
#else
  return {"linux", "x86_64"};
#endif
}

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // rescanned and cannot loop.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

bool digits(std::string_view s, std::size_t at, std::size_t n) {
  // Bounds check first, so callers may probe past the end of a short string.
  if (at + n > s.size()) return false;
  for (std::size_t i = at; i < at + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Assumes digits() already accepted the same range.
int num(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

std::optional<std::string> text_field(const nlohmann::json& j, const char* name) {
  auto it = j.find(name);
  // A field that is present but not a string is treated as absent.
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string fill_template(std::string_view tpl, const Platform& p, std::string_view current_version) {
  std::string s(tpl);
  replace_all(s, "%7B%7Btarget%7D%7D", p.target);
  replace_all(s, "%7B%7Barch%7D%7D", p.arch);
  replace_all(s, "%7B%7Bcurrent_version%7D%7D", current_version);
  replace_all(s, "{{target}}", p.target);
  replace_all(s, "{{arch}}", p.arch);
  replace_all(s, "{{current_version}}", current_version);
  return s;
}

// Twenty characters is the shortest valid form: nineteen for the date and time plus "Z".
bool is_rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2) ||
      (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' ||
      !digits(s, 17, 2))
    return false;
  int year = num(s, 0, 4), month = num(s, 5, 2), day = num(s, 8, 2);
  int hour = num(s, 11, 2), minute = num(s, 14, 2), second = num(s, 17, 2);
  // February allows 29 here and the leap-year rule below refuses it in other years; a year
  // divisible by 100 but not 400 is not leap.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return false;
  // A second value of 60 is accepted for leap seconds.
  if (hour > 23 || minute > 59 || second > 60) return false;
  std::size_t at = 19;
  // The fraction is optional, but a dot needs at least one digit after it.
  if (at < s.size() && s[at] == '.') {
    std::size_t start = ++at;
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) ++at;
    if (at == start) return false;
  }
  if (at == s.size()) return false;
  if (s[at] == 'Z' || s[at] == 'z') return at + 1 == s.size();
  if (s[at] != '+' && s[at] != '-') return false;
  // The offset must end the string in exactly six characters, as in "+05:30".
  if (at + 6 != s.size() || !digits(s, at + 1, 2) || s[at + 3] != ':' || !digits(s, at + 4, 2)) return false;
  return num(s, at + 1, 2) <= 23 && num(s, at + 4, 2) <= 59;
}

std::variant<Release, std::string> parse_release(std::string_view body) {
  auto parsed_body = core::parse_bounded_json(body);
  if (auto* error = std::get_if<std::string>(&parsed_body)) return "the release JSON is " + *error;
  nlohmann::json j = std::move(std::get<nlohmann::json>(parsed_body));
  if (!j.is_object()) return std::string("the release JSON is not an object");
  Release r;
  auto version = text_field(j, "version");
  // "name" is used only when "version" is missing or not a string.
  if (!version) version = text_field(j, "name");
  if (!version) return std::string("the release JSON has no `version`");
  std::string_view v = *version;
  while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  auto parsed = config::parse_semver(v);
  if (!parsed) return "the release JSON's `version` is not a semantic version: " + *version;
  r.version = *parsed;
  r.version_text = std::string(v);
  r.notes = text_field(j, "notes");
  // A null pub_date counts as absent.
  if (auto it = j.find("pub_date"); it != j.end() && !it->is_null()) {
    if (!it->is_string() || !is_rfc3339(it->get<std::string>()))
      return "the release JSON's `pub_date` is not an RFC 3339 date: " + it->dump();
    r.pub_date = it->get<std::string>();
  }
  if (auto it = j.find("platforms"); it != j.end()) {
    if (!it->is_object()) return std::string("the release JSON's `platforms` is not an object");
    std::map<std::string, PackageRef> platforms;
    for (auto& [key, entry] : it->items()) {
      auto url = entry.is_object() ? text_field(entry, "url") : std::nullopt;
      auto sig = entry.is_object() ? text_field(entry, "signature") : std::nullopt;
      // One incomplete platform entry refuses the whole record, not just that platform.
      if (!url || !sig) return "the release JSON's platform `" + key + "` needs `url` and `signature`";
      platforms[key] = PackageRef{*url, *sig};
    }
    r.platforms = std::move(platforms);
  } else {
    auto url = text_field(j, "url");
    auto sig = text_field(j, "signature");
    if (!url || !sig) return std::string("the release JSON has neither `platforms` nor `url` and `signature`");
    r.package = PackageRef{*url, *sig};
  }
  r.raw = std::move(j);
  return r;
}

std::optional<std::variant<PackageRef, std::string>> update_package(const Release& r, const config::SemVer& current,
                                                                    const Platform& p) {
  // A non-positive precedence comparison means equal or older, which is not an update.
  if (config::compare_precedence(r.version, current) <= 0) return std::nullopt;
  if (r.platforms) {
    auto it = r.platforms->find(p.key());
    if (it == r.platforms->end())
      return std::variant<PackageRef, std::string>(
          "the platform `" + p.key() + "` was not found on the response `platforms` object");
    return std::variant<PackageRef, std::string>(it->second);
  }
  return std::variant<PackageRef, std::string>(*r.package);
}

}  // namespace qv::updater
