/*
 * Tests the release helpers through tables of rows: filling endpoint templates, checking RFC 3339
 * dates, reading release JSON into a Release or a reason string, and picking the package for a
 * platform. parse_release returns a variant, so each test checks which side it holds before
 * reading it. update_package adds a third outcome, no update, beside a package or an error.
 */
#include "updater/release.h"

#include <gtest/gtest.h>

namespace qv::updater {
namespace {

// Every row is checked against this platform, whose key joins target and arch with a hyphen,
// giving windows-x86_64.
const Platform kWindows{"windows", "x86_64"};

TEST(Template, PlaceholdersAreFilledInPlainAndEncodedForm) {
  // Rows cover the plain {{name}} and percent-encoded %7B%7Bname%7D%7D forms, a placeholder used
  // twice being filled twice, and unknown names or single braces left as written.
  struct Row {
    const char* tpl;
    const char* want;
  } rows[] = {
      {"https://h/api-vorn/update/{{target}}/{{arch}}/{{current_version}}",
       "https://h/api-vorn/update/windows/x86_64/0.3.20-vorn"},
      {"https://h/u/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D",
       "https://h/u/windows/x86_64/0.3.20-vorn"},
      {"https://h/u?t={{target}}&again={{target}}&v=%7B%7Bcurrent_version%7D%7D",
       "https://h/u?t=windows&again=windows&v=0.3.20-vorn"},
      {"https://h/latest.json", "https://h/latest.json"},
      {"https://h/{{unknown}}/{target}", "https://h/{{unknown}}/{target}"},
  };
  for (const auto& r : rows) EXPECT_EQ(fill_template(r.tpl, kWindows, "0.3.20-vorn"), r.want) << r.tpl;
  EXPECT_EQ(Platform({"linux", "x86_64"}).key(), "linux-x86_64");
}

TEST(Rfc3339, DatesAreCheckedForFormAndRange) {
  // Accepted: fractional seconds, a colon offset, a leap day with second 60, and lowercase t and
  // z.
  for (const char* good : {"2026-02-12T10:00:00Z", "2026-02-12T10:00:00.123+03:00", "2024-02-29T23:59:60-05:30",
                           "2026-02-12t10:00:00z"})
    EXPECT_TRUE(is_rfc3339(good)) << good;
  // Refused: no time, no zone, month 13, February 29 of 2025, hour 24, an offset without a colon,
  // a dot without digits, a space for T, and trailing text.
  for (const char* bad : {"12.02.2026", "2026-02-12", "2026-02-12T10:00:00", "2026-13-01T00:00:00Z",
                          "2025-02-29T00:00:00Z", "2026-02-12T24:00:00Z", "2026-02-12T10:00:00+0300",
                          "2026-02-12T10:00:00.Z", "2026-02-12 10:00:00Z", "2026-02-12T10:00:00Zjunk"})
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
}

TEST(ReleaseRecord, ValidRecordsAreRead) {
  // Rows show any number of leading v characters stripped, name standing in for a missing version,
  // and unknown keys accepted.
  struct Row {
    const char* body;
    const char* version;
  } rows[] = {
      {R"({"version":"0.4.0","url":"https://h/p","signature":"s"})", "0.4.0"},
      {R"({"version":"vvv0.4.0-rc.1","url":"https://h/p","signature":"s"})", "0.4.0-rc.1"},
      {R"({"name":"v1.0.0","url":"https://h/p","signature":"s"})", "1.0.0"},
      {R"({"version":"0.4.0","pub_date":"2026-02-12T10:00:00+03:00","notes":"n","platforms":{"windows-x86_64":{"url":"https://h/p","signature":"s"}},"extra":1})",
       "0.4.0"},
  };
  for (const auto& r : rows) {
    auto parsed = parse_release(r.body);
    // The reason is streamed only when the assertion fails, which is when the variant holds the
    // string, so std::get does not throw.
    ASSERT_TRUE(std::holds_alternative<Release>(parsed)) << r.body << ": " << std::get<std::string>(parsed);
    EXPECT_EQ(std::get<Release>(parsed).version_text, r.version);
  }
  auto full = std::get<Release>(parse_release(rows[3].body));
  EXPECT_EQ(full.notes, "n");
  EXPECT_EQ(full.pub_date, "2026-02-12T10:00:00+03:00");
  // raw keeps the whole object, so keys the record does not name stay reachable.
  EXPECT_EQ(full.raw.at("extra"), 1);
  ASSERT_TRUE(full.platforms);
  EXPECT_EQ(full.platforms->at("windows-x86_64").url, "https://h/p");
}

TEST(ReleaseRecord, InvalidRecordsAreRefusedWithAReason) {
  // Refused: non-JSON, an array, no version, a two-part version, a prefix other than v, a numeric
  // version, a bad pub_date, no signature, no url, a platform entry without signature, and
  // platforms as an array.
  for (const char* body : {
           "not json",
           "[]",
           R"({"url":"https://h/p","signature":"s"})",
           R"({"version":"0.4","url":"https://h/p","signature":"s"})",
           R"({"version":"x0.4.0","url":"https://h/p","signature":"s"})",
           R"({"version":7,"url":"https://h/p","signature":"s"})",
           R"({"version":"0.4.0","pub_date":"12.02.2026","url":"https://h/p","signature":"s"})",
           R"({"version":"0.4.0","url":"https://h/p"})",
           R"({"version":"0.4.0"})",
           R"({"version":"0.4.0","platforms":{"windows-x86_64":{"url":"https://h/p"}}})",
           R"({"version":"0.4.0","platforms":[]})",
       }) {
    auto parsed = parse_release(body);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << body;
    EXPECT_FALSE(std::get<std::string>(parsed).empty());
  }
}

TEST(ReleaseRecord, ADeepRecordIsRefusedBeforeAnythingWalksIt) {
  // About 200 KB, well under the record's size bound; copying or writing it out recurses per level.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string fine = R"("version":"0.4.0","url":"https://h/p","signature":"s")";
  std::string objects_cut_short;
  // The objects are never closed, so the depth limit must be hit before the parser reaches the
  // cut-short end.
  for (int i = 0; i < 100000; ++i) objects_cut_short += R"({"a":)";
  for (const std::string& body : {deep, "{" + fine + R"(,"extra":)" + deep + "}",
                                  "{" + fine + R"(,"pub_date":)" + deep + "}",
                                  "{" + fine + R"(,"notes":)" + objects_cut_short}) {
    auto parsed = parse_release(body);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << body.substr(0, 80);
    EXPECT_EQ(std::get<std::string>(parsed), "the release JSON is nested deeper than 64 levels");
  }
  // Shallow invalid JSON gets its own reason, so the depth text is not a general fallback.
  EXPECT_EQ(std::get<std::string>(parse_release("not json")), "the release JSON is not valid JSON");
}

TEST(ReleaseRecord, OnlyAGreaterVersionIsAnUpdateAndItsPlatformMustBeListed) {
  // The current version is a prerelease, so 0.3.20 is greater while 0.3.19 and an equal version
  // are not; only a greater version needs its platform listed.
  auto current = *config::parse_semver("0.3.20-vorn");
  const char* elsewhere = R"(,"platforms":{"linux-x86_64":{"url":"https://h/l","signature":"s"}}})";
  const char* listed = R"(,"platforms":{"windows-x86_64":{"url":"https://h/w","signature":"sw"}}})";
  struct Row {
    std::string body;
    const char* want;  // "none", an error text, or the package URL
  } rows[] = {
      {std::string(R"({"version":"0.3.20-vorn")") + listed, "none"},
      {std::string(R"({"version":"0.3.19")") + listed, "none"},
      {std::string(R"({"version":"0.3.20")") + listed, "https://h/w"},
      {std::string(R"({"version":"0.3.20-vorn")") + elsewhere, "none"},
      {std::string(R"({"version":"0.3.21")") + elsewhere,
       "the platform `windows-x86_64` was not found on the response `platforms` object"},
      {R"({"version":"0.4.0","url":"https://h/any","signature":"s"})", "https://h/any"},
  };
  for (const auto& r : rows) {
    auto rel = std::get<Release>(parse_release(r.body));
    auto pkg = update_package(rel, current, kWindows);
    // Folds the three outcomes into one string: no update, an error reason, or the package URL.
    std::string got = !pkg ? "none"
                      : std::holds_alternative<std::string>(*pkg) ? std::get<std::string>(*pkg)
                                                                  : std::get<PackageRef>(*pkg).url;
    EXPECT_EQ(got, r.want) << r.body;
  }
}

}  // namespace
}  // namespace qv::updater
