#include <curl/curl.h>

#include <mutex>

#include "updater/http_client.h"

namespace qv::updater {

namespace {

struct Transfer {
  CURL* curl = nullptr;
  const HttpReceiver* receiver = nullptr;
  bool head_sent = false;
  bool stopped = false;
};

bool send_head(Transfer& t) {
  if (t.head_sent) return !t.stopped;
  t.head_sent = true;
  HttpHead head;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &head.status);
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    head.content_length = std::uint64_t(length);
  if (t.receiver->head && !t.receiver->head(head)) t.stopped = true;
  return !t.stopped;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (!send_head(t)) return 0;
  if (t.receiver->chunk && !t.receiver->chunk(std::string_view(data, size * n))) {
    t.stopped = true;
    return 0;
  }
  return size * n;
}

class CurlClient : public HttpClient {
 public:
  explicit CurlClient(CurlSettings s) : s_(std::move(s)) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  std::optional<std::string> get(const std::string& url, const std::string& accept,
                                 const HttpReceiver& receiver) override {
    CURL* curl = curl_easy_init();
    if (!curl) return "could not start an HTTP request";
    Transfer t{curl, &receiver};
    char error[CURL_ERROR_SIZE] = {0};
    std::string accept_header = "Accept: " + accept;
    curl_slist* headers = curl_slist_append(nullptr, accept_header.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, s_.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, s_.connect_timeout_s);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, s_.stall_timeout_s);
    // Only the CA file is replaced; the system's folder of authorities stays in force.
    if (!s_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, s_.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    CURLcode rc = curl_easy_perform(curl);
    std::optional<std::string> failure;
    if (rc == CURLE_OK) send_head(t);
    else if (!t.stopped) failure = std::string(error[0] ? error : curl_easy_strerror(rc));
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return failure;
  }

 private:
  CurlSettings s_;
};

}  // namespace

std::unique_ptr<HttpClient> make_curl_client(CurlSettings settings) {
  return std::make_unique<CurlClient>(std::move(settings));
}

}  // namespace qv::updater
