/*
 * Drives answer_request, the custom protocol's handler, against an in-memory asset table that
 * make_table builds from path and body pairs, plus a second list whose body does not decode. A
 * request path first goes through clean_request_path, which drops the query, the fragment and the
 * leading "/" and percent-decodes the rest. asset_key_for then forms the table key, and a miss
 * falls back to the index page. Every answer here carries exactly one header, which echoes the
 * request's origin. content_type_for goes by the extension unless the body looks like HTML, and
 * with no index page a miss becomes a 500.
 */
#include <gtest/gtest.h>

#include "asset_fixture.h"
#include "config/protocol.h"

using namespace qv::config;

namespace {

// These bodies are shared between the table and the expectations, so each case that falls back is
// compared against kIndex.
const std::string kIndex = "<!doctype html>\n<html><body>main</body></html>";
const std::string kOverlay = "<!DOCTYPE html><html><body>overlay</body></html>";
const std::string kBundle = "console.log('main bundle');";
const std::string kStyle = "body{color:red}";
const std::string kLogo = "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>";

// The second list holds /broken.js with bytes that are not a brotli stream; the cases expect it to
// be answered like a missing file, with the index page.
std::unique_ptr<qv::test::FixtureTable> site() {
  return qv::test::make_table(
      {
          {"/index.html", kIndex},
          {"/overlay.html", kOverlay},
          {"/assets/index-C1r3Gnzg.js", kBundle},
          {"/assets/index-f2lP_03n.css", kStyle},
          {"/logo.svg", kLogo},
          {"/about.html", "<html><body>about</body></html>"},
          {"/docs/index.html", "<html><body>docs</body></html>"},
          {"/data.json", "{\"a\":1}"},
          {"/report.txt", "<html> in a text file"},
          {"/plain", "no extension"},
          {"/café.txt", "accent"},
      },
      {{"/broken.js", "not a brotli stream at all"}});
}

}  // namespace

// Worked example: "/about" cleans to "about", its key "/about" misses, and the ".html" retry finds
// "/about.html". "/missing.css" misses and gets the index, so its type is text/html, not text/css.
TEST(Protocol, PathsToBodiesAndContentTypes) {
  auto fx = site();
  struct Case {
    std::string path;
    std::string body;
    std::string type;
  } cases[] = {
      {"/", kIndex, "text/html"},
      {"", kIndex, "text/html"},
      {"/index.html", kIndex, "text/html"},
      {"/overlay.html", kOverlay, "text/html"},
      {"/rooms/abc", kIndex, "text/html"},                                 // unknown route: the index page
      {"/assets/index-C1r3Gnzg.js?v=1#x", kBundle, "text/javascript"},     // query and fragment dropped
      {"/assets/index-C1r3Gnzg.js#frag?x", kBundle, "text/javascript"},
      {"/assets%2Findex-f2lP_03n.css", kStyle, "text/css"},               // percent-encoded separator
      {"/assets/index%2Df2lP_03n.css", kStyle, "text/css"},
      {"/assets//./index-f2lP_03n.css", kStyle, "text/css"},              // empty and "." parts vanish
      {"/caf%C3%A9.txt", "accent", "text/plain"},
      {"/logo.svg", kLogo, "image/svg+xml"},
      {"/about", "<html><body>about</body></html>", "text/html"},          // ".html" appended
      {"/docs", "<html><body>docs</body></html>", "text/html"},            // "/index.html" appended
      {"/docs/", "<html><body>docs</body></html>", "text/html"},           // one trailing "/" dropped
      {"/data.json", "{\"a\":1}", "application/json"},
      {"/report.txt", "<html> in a text file", "text/html"},              // content says HTML
      {"/plain", "no extension", "text/html"},                            // no "." at all
      {"/missing.css", kIndex, "text/html"},                              // fallback page is HTML
      {"/broken.js", kIndex, "text/html"},                                // bad stream counts as absent
      {"/assets/../index.html", kIndex, "text/html"},
  };
  for (const auto& c : cases) {
    auto r = answer_request(fx->table, {c.path, "app://localhost"});
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(qv::test::as_string(r.body), c.body) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
    // ASSERT, not EXPECT, because the next line reads headers[0] and needs the entry to exist.
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "app://localhost"}));
  }
}

// The message names the cleaned path that was asked for, not the fallback: "/nothing" reports
// "nothing", while "/" cleans to "index.html" and reports that.
TEST(Protocol, WithoutAnIndexPageTheAnswerIs500) {
  auto fx = qv::test::make_table({{"/only.js", "x"}});
  struct Case {
    std::string path, body;
  } cases[] = {{"/nothing", "asset not found: nothing"}, {"/", "asset not found: index.html"}};
  for (const auto& c : cases) {
    auto r = answer_request(fx->table, {c.path, "app://localhost"});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(qv::test::as_string(r.body), c.body);
  }
}

// Worked example: "/a/b//" cleans to "a/b/", since only one trailing "/" goes; asset_key_for then
// adds a leading "/" and drops the remaining trailing one, giving "/a/b".
TEST(Protocol, PathCleanUpSteps) {
  struct Case {
    std::string raw, cleaned, key;
  } cases[] = {
      {"/", "index.html", "/index.html"},
      {"", "index.html", "/index.html"},
      {"/a/b/", "a/b", "/a/b"},
      {"/a/b//", "a/b/", "/a/b"},              // only one trailing "/" is dropped
      {"/a%20b", "a b", "/a b"},
      {"/%ZZ%4", "%ZZ%4", "/%ZZ%4"},          // malformed escapes stay
      {"/%FF", "\xEF\xBF\xBD", "/\xEF\xBF\xBD"},  // invalid UTF-8 becomes U+FFFD
      {"//double", "/double", "/double"},
      {"/x?y#z", "x", "/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_request_path(c.raw), c.cleaned) << c.raw;
    EXPECT_EQ(asset_key_for(clean_request_path(c.raw)), c.key) << c.raw;
  }
}

TEST(Protocol, ContentTypeByExtension) {
  // A single byte that matches no HTML sniff, so in the first loop only the extension decides.
  const std::vector<std::uint8_t> not_html = {'x'};
  // Unlisted extensions such as .png, names without a ".", and a "." that sits only in a directory
  // part all give text/html.
  const std::pair<const char*, const char*> cases[] = {
      {"a.css", "text/css"},   {"a.less", "text/css"},      {"a.sass", "text/css"},
      {"a.styl", "text/css"},  {"a.csv", "text/csv"},       {"a.html", "text/html"},
      {"a.ico", "image/vnd.microsoft.icon"},                {"a.js", "text/javascript"},
      {"a.mjs", "text/javascript"},                         {"a.json", "application/json"},
      {"a.jsonld", "application/ld+json"},                  {"a.mp4", "video/mp4"},
      {"a.bin", "application/octet-stream"},                {"a.rtf", "application/rtf"},
      {"a.svg", "image/svg+xml"},                           {"a.txt", "text/plain"},
      {"a.png", "text/html"},  {"noext", "text/html"},      {"dir.d/file", "text/html"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path, not_html), type) << path;
  // The sniff ignores case and leading white space and also accepts a comment; any such body is
  // text/html even under a .js name.
  const std::string html_bodies[] = {"<!DOCTYPE HTML>", "  \n<html lang=ru>", "<HEAD>", "<!-- c -->"};
  for (const auto& b : html_bodies) {
    std::vector<std::uint8_t> bytes(b.begin(), b.end());
    EXPECT_EQ(content_type_for("x.js", bytes), "text/html") << b;
  }
  std::string svg = "<svg></svg>";
  EXPECT_EQ(content_type_for("x.svg", std::vector<std::uint8_t>(svg.begin(), svg.end())), "image/svg+xml");
}
