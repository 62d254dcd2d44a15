#pragma once

// The update component's view of HTTPS: one GET at a time, its body streamed to a receiver.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv::updater {

struct HttpHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // the "Content-Length" header, when there is one
};

struct HttpReceiver {
  // The final response's status and length, before any of its body; false: stop here.
  std::function<bool(const HttpHead&)> head;
  // Each chunk of the body as it arrives; false: stop here.
  std::function<bool(std::string_view)> chunk;
  // Asked while the exchange runs, also while nothing arrives (about once a second at least), so
  // another thread can end it; false: stop here.
  std::function<bool()> proceed;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // nullopt when the exchange ended (also when the receiver stopped it), else the connection or
  // transfer failure's text.
  virtual std::optional<std::string> get(const std::string& url, const std::string& accept,
                                         const HttpReceiver& receiver) = 0;
};

struct CurlSettings {
  std::string user_agent;
  std::string ca_file;  // trusted beside the system's authorities; empty for none
  long connect_timeout_s = 10;
  long stall_timeout_s = 30;  // a transfer that receives nothing for this long fails
};

// libcurl: HTTPS only (redirects too, at most 5), no proxy. A request whose restrictions libcurl
// does not take fails before it is sent.
std::unique_ptr<HttpClient> make_curl_client(CurlSettings settings);

}  // namespace qv::updater
