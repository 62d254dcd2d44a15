/*
 * Turns a raw request path into a cleaned relative path, tries up to four asset keys in order, and
 * builds the response from the first one found. clean_request_path feeds both asset_key_for, which
 * normalises each candidate into a "/"-rooted key, and content_type_for, which sniffs the served
 * bytes before falling back to the extension. Percent decoding, lowercase comparison and the HTML
 * signature test are local helpers. A 500 plain-text reply results only when none of the
 * candidates, including "/index.html", is in the table.
 */
#include "config/protocol.h"

#include <array>

#include "core/utf8.h"

namespace qv::config {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes the byte; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Needs two characters after the "%"; e.g. "a%4" at the end of the input is copied through
    // literally.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The HTML signatures of content sniffing: a tag name followed by a space or ">".
bool looks_like_html(std::span<const std::uint8_t> body) {
  static constexpr std::array<std::string_view, 17> kTags = {
      "<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table",
      "<a", "<style", "<title", "<b", "<body", "<br", "<p", "<!--"};
  std::size_t i = 0;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r' ||
                             body[i] == '\f')) {
    ++i;
  }
  for (std::string_view tag : kTags) {
    // A tag needs one more byte after it for the space-or-">" check; e.g. a body "<p>" qualifies,
    // a bare "<p" does not.
    if (body.size() - i < tag.size() + 1) continue;
    bool match = true;
    // Compares the body lowercased, so "<HTML " also matches; the tags are all lowercase.
    for (std::size_t k = 0; k < tag.size() && match; ++k) match = lower(static_cast<char>(body[i + k])) == tag[k];
    if (!match) continue;
    std::uint8_t end = body[i + tag.size()];
    if (end == ' ' || end == '>') return true;
  }
  return false;
}

}  // namespace

std::string clean_request_path(std::string_view raw) {
  std::string_view path = raw.substr(0, raw.find_first_of("?#"));
  // The trailing "/" is dropped before decoding, so "/docs/" becomes "docs", while an encoded
  // "%2F" at the end survives as "/".
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = core::utf8_lossy(percent_decode(path));
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::string asset_key_for(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // The "<=" visits the empty part after a trailing "/" and lets an empty path yield "/".
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return key.empty() ? "/" : key;
}

std::string content_type_for(std::string_view requested_path, std::span<const std::uint8_t> body) {
  if (looks_like_html(body)) return "text/html";
  // The extension is whatever follows the last "." anywhere in the path; an unknown one falls
  // through to "text/html".
  std::size_t dot = requested_path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : requested_path.substr(dot + 1);
  struct Rule {
    std::string_view ext, type;
  };
  static constexpr Rule kRules[] = {
      {"css", "text/css"},           {"less", "text/css"},
      {"sass", "text/css"},          {"styl", "text/css"},
      {"csv", "text/csv"},           {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},     {"mjs", "text/javascript"},
      {"json", "application/json"},  {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},          {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},    {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  };
  for (const Rule& r : kRules) {
    if (dot != std::string_view::npos && ext == r.ext) return std::string(r.type);
  }
  return "text/html";
}

ProtocolResponse answer_request(const AssetTable& table, const ProtocolRequest& request) {
  const std::string path = clean_request_path(request.path);
  // E.g. "docs/guide" tries "/docs/guide", "/docs/guide.html", "/docs/guide/index.html", then
  // "/index.html".
  const std::string candidates[] = {asset_key_for(path), asset_key_for(path + ".html"),
                                    asset_key_for(path + "/index.html"), "/index.html"};
  ProtocolResponse res;
  for (const std::string& key : candidates) {
    auto body = get_asset(table, key);
    if (!body) continue;
    res.status = 200;
    // The type comes from the cleaned request path, not from the key that matched, so "about"
    // served from "/about.html" relies on sniffing or the text/html default.
    res.content_type = content_type_for(path, *body);
    res.headers.emplace_back("Access-Control-Allow-Origin", request.origin);
    res.body = std::move(*body);
    return res;
  }
  res.status = 500;
  res.content_type = "text/plain";
  std::string text = "asset not found: " + path;
  res.body.assign(text.begin(), text.end());
  return res;
}

}  // namespace qv::config
