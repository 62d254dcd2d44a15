#pragma once

// The custom scheme's answer to a page request, as a pure function of the request
// and the asset table; the shell's scheme handler only copies the result out.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/assets.h"

namespace qv::config {

struct ProtocolRequest {
  std::string path;    // the URL's path, may still carry "?query" and "#fragment", percent-encoded
  std::string origin;  // the calling window's origin, e.g. "app://localhost"
};

struct ProtocolResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // "Access-Control-Allow-Origin"
  std::vector<std::uint8_t> body;
};

// Path clean-up, lookup with the ".html", "/index.html" and "index.html" fallbacks,
// content type, origin header, or 500 "asset not found: {}".
ProtocolResponse answer_request(const AssetTable& table, const ProtocolRequest& request);

// Steps of the above, exposed for tests and for the handler's logging.
// Query/fragment dropped, one trailing "/" dropped, percent-decoded (lossy UTF-8),
// empty -> "index.html", one leading "/" removed.
std::string clean_request_path(std::string_view raw_path);
// "/" + the path's non-empty, non-"." parts joined by "/".
std::string asset_key_for(std::string_view cleaned_path);
// Content type from the served bytes (HTML page) or the requested path's extension.
std::string content_type_for(std::string_view requested_path, std::span<const std::uint8_t> body);

}  // namespace qv::config
