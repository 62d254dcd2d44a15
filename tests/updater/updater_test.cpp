/*
 * Drives check_for_update and download_update against FakeHttp, which gives canned answers by URL
 * and records each request with the content type it asks for. Checks go through endpoint templates
 * in order and return an update, nothing, or an error. Downloads report Started, Progress and
 * Finished events while reading and only then check the Minisign signature made by SigningKey. An
 * optional stop callback ends either call with its reason.
 */
#include "updater/updater.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_http.h"
#include "signing.h"

namespace qv::updater {
namespace {

using test_support::FakeHttp;
using test_support::SigningKey;

constexpr const char* kTpl = "https://svc/api-vorn/update/{{target}}/{{arch}}/{{current_version}}";
// kTpl filled for the windows x86_64 platform and the version in config_with; FakeHttp answers on
// this URL.
constexpr const char* kUrl = "https://svc/api-vorn/update/windows/x86_64/0.3.20-vorn";

UpdaterConfig config_with(std::vector<std::string> endpoints, std::string pubkey = "") {
  return UpdaterConfig{std::move(endpoints), std::move(pubkey), "0.3.20-vorn", Platform{"windows", "x86_64"}};
}

// The signature and package URL go into the windows-x86_64 entry of platforms, so the package is
// read from there.
std::string record(const std::string& version, const std::string& signature = "s",
                   const std::string& url = "https://svc/pkg") {
  return R"({"version":")" + version + R"(","notes":"new","pub_date":"2026-02-12T10:00:00Z","platforms":{"windows-x86_64":{"url":")" +
         url + R"(","signature":")" + signature + R"("}}})";
}

TEST(Check, AskTheEndpointForJsonAndReadTheRecord) {
  FakeHttp http;
  http.answers[kUrl] = {200, record("0.4.0")};
  auto r = check_for_update(config_with({kTpl}), http);
  ASSERT_TRUE(r.update) << r.error.value_or("");
  EXPECT_EQ(r.update->release.version_text, "0.4.0");
  EXPECT_EQ(r.update->package.url, "https://svc/pkg");
  EXPECT_EQ(r.update->current_version, "0.3.20-vorn");
  ASSERT_EQ(http.requests.size(), 1u);
  // A check asks for JSON; downloads ask for application/octet-stream instead.
  EXPECT_EQ(http.requests[0], (std::pair<std::string, std::string>{kUrl, "application/json"}));
}

TEST(Check, TemplatesAreTriedInOrderWithTheRememberedFailure) {
  const std::string a = "https://a/u/{{current_version}}", b = "https://b/u/{{current_version}}";
  const std::string ua = "https://a/u/0.3.20-vorn", ub = "https://b/u/0.3.20-vorn";
  // Rows show that 204 ends the search without trying later templates, a bad body or connection
  // failure is remembered and returned if nothing better follows, error statuses alone leave the
  // generic message, and plain HTTP is refused before any request.
  struct Row {
    const char* name;
    std::vector<std::string> endpoints;
    std::map<std::string, FakeHttp::Answer> answers;
    std::string want;  // "update", "none" or the error text
    std::size_t requests;
  } rows[] = {
      {"204 ends the loop at once", {a, b}, {{ua, {204, ""}}, {ub, {200, record("0.4.0")}}}, "none", 1},
      {"equal version", {a}, {{ua, {200, record("0.3.20-vorn")}}}, "none", 1},
      {"bad JSON, then a record", {a, b}, {{ua, {200, "{oops"}}, {ub, {200, record("0.4.0")}}}, "update", 2},
      {"bad JSON only", {a, b}, {{ua, {200, "{oops"}}, {ub, {500, "down"}}}, "the release JSON is not valid JSON", 2},
      {"bad date is remembered", {a}, {{ua, {200, R"({"version":"0.4.0","pub_date":"12.02.2026","url":"https://x","signature":"s"})"}}},
       R"(the release JSON's `pub_date` is not an RFC 3339 date: "12.02.2026")", 1},
      {"error statuses only", {a, b}, {{ua, {404, ""}}, {ub, {503, ""}}},
       "Could not fetch a valid release JSON from the remote", 2},
      {"a connection failure is remembered", {a, b}, {{ua, {0, "", "Connection refused"}}, {ub, {404, ""}}},
       "Connection refused", 2},
      {"a later record wins over a failure", {a, b}, {{ua, {0, "", "timeout"}}, {ub, {200, record("0.4.0")}}}, "update", 2},
      {"no templates", {}, {}, "Could not fetch a valid release JSON from the remote", 0},
      {"plain HTTP is refused", {"http://a/u"}, {{"http://a/u", {200, record("0.4.0")}}},
       "the update endpoint must use HTTPS: http://a/u", 0},
      {"missing platform for a newer version", {a},
       {{ua, {200, R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":"https://x","signature":"s"}}})"}}},
       "the platform `windows-x86_64` was not found on the response `platforms` object", 1},
  };
  for (const auto& r : rows) {
    FakeHttp http;
    http.answers = r.answers;
    auto got = check_for_update(config_with(r.endpoints), http);
    // An update wins over any error; with neither, the outcome reads none.
    std::string seen = got.update ? "update" : got.error.value_or("none");
    EXPECT_EQ(seen, r.want) << r.name;
    EXPECT_EQ(http.requests.size(), r.requests) << r.name;
  }
}

struct Recorded {
  // Events are kept in the order the download calls them, with the content length or none, and
  // each chunk's size.
  std::vector<std::string> events;
  DownloadEvents sink() {
    // The callbacks capture this, so the Recorded must outlive the download call.
    return {[this](std::optional<std::uint64_t> len) {
              events.push_back("Started:" + (len ? std::to_string(*len) : std::string("none")));
            },
            [this](std::size_t n) { events.push_back("Progress:" + std::to_string(n)); },
            [this] { events.push_back("Finished"); }};
  }
};

Update update_for(const std::string& signature) {
  // The same signature is both in the release record and in the PackageRef the download uses.
  return Update{std::get<Release>(parse_release(record("0.4.0", signature))), PackageRef{"https://svc/pkg", signature},
                "0.3.20-vorn"};
}

TEST(Download, StreamsEventsPerChunkThenVerifiesTheSignature) {
  SigningKey key;
  const std::string package(1000, 'p');
  FakeHttp http;
  // The last field splits the 1000 bytes into chunks of 333, so progress reads 333 three times and
  // then the remaining 1.
  http.answers["https://svc/pkg"] = {200, package, std::nullopt, 333};
  Recorded rec;
  auto r = download_update(update_for(key.signature_b64(package)), key.pubkey_b64(), http, rec.sink());
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_EQ(r.bytes, package);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"Started:1000", "Progress:333", "Progress:333", "Progress:333",
                                                  "Progress:1", "Finished"}));
  EXPECT_EQ(http.requests.at(0).second, "application/octet-stream");
}

TEST(Download, FailuresNameTheirCauseAndKeepNoBytes) {
  SigningKey key, other;
  const std::string package = "MZ package";
  // Status and connection failures come before any event; key, tamper and base64 failures are
  // found after Finished, yet no row keeps bytes.
  struct Row {
    const char* name;
    FakeHttp::Answer answer;
    std::string signature;
    std::string want_error;
    std::vector<std::string> events;
  } rows[] = {
      {"status", {404, "nope"}, key.signature_b64(package), "Download request failed with status: 404", {}},
      {"connection", {0, "", "Connection reset"}, key.signature_b64(package), "Connection reset", {}},
      {"another key, after Finished", {200, package}, other.signature_b64(package),
       "the update signature was made with another key", {"Started:10", "Progress:10", "Finished"}},
      {"tampered", {200, "MZ packagf"}, key.signature_b64(package), "the update signature does not match the package",
       {"Started:10", "Progress:10", "Finished"}},
      {"no length", {200, package, std::nullopt, 0, false}, "bad", "the update signature is not valid base64",
       {"Started:none", "Progress:10", "Finished"}},
  };
  for (const auto& r : rows) {
    FakeHttp http;
    http.answers["https://svc/pkg"] = r.answer;
    Recorded rec;
    auto got = download_update(update_for(r.signature), key.pubkey_b64(), http, rec.sink());
    EXPECT_EQ(got.error, r.want_error) << r.name;
    EXPECT_TRUE(got.bytes.empty()) << r.name;
    EXPECT_EQ(rec.events, r.events) << r.name;
  }
}

// The program quits or the page lets the handle go: the work ends with that reason, whichever
// step it is in, and nothing of it is kept.
TEST(Stop, AStopReasonEndsTheCheckOrTheDownloadWhereItStands) {
  SigningKey key;
  const std::string package(1000, 'p');
  FakeHttp http;
  http.answers[kUrl] = {200, record("0.4.0", key.signature_b64(package))};
  http.answers["https://svc/pkg"] = {200, package, std::nullopt, 100};
  auto after = [](int calls) {
    // asked is per callback, so each after(n) lets n queries pass and returns the reason from the
    // next one on.
    return [calls, asked = 0]() mutable -> std::optional<std::string> {
      if (++asked > calls) return "the program is ending";
      return std::nullopt;
    };
  };
  // With 0 the check stops before any request; with 1 it passes the first query and stops at a
  // later one.
  for (int calls : {0, 1}) {
    auto checked = check_for_update(config_with({kTpl}, key.pubkey_b64()), http, after(calls));
    EXPECT_EQ(checked.update, std::nullopt) << calls;
    EXPECT_EQ(checked.error, "the program is ending") << calls;
  }
  // With 0 the download stops before any event; with 3 it stops partway through the 100-byte
  // chunks, never reaching Finished.
  for (int calls : {0, 3}) {
    Recorded rec;
    auto got = download_update(update_for(key.signature_b64(package)), key.pubkey_b64(), http, rec.sink(), after(calls));
    EXPECT_EQ(got.error, "the program is ending") << calls;
    EXPECT_TRUE(got.bytes.empty()) << calls;
    EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "Finished"), 0) << calls;
    EXPECT_EQ(rec.events.size(), calls == 0 ? 0u : 3u) << calls;  // Started and two chunks, then the stop
  }
}

}  // namespace
}  // namespace qv::updater
