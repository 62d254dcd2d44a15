/*
 * Performs HTTPS GET requests through libcurl, calling its functions from a table that the caller
 * gives or that is filled by loading the system library on first use. get sets up one easy handle
 * per request. configure applies every restriction and callback and fails the request if libcurl
 * refuses one. easy_perform then drives the callbacks: on_write hands the status and length to the
 * receiver once, before the first chunk, and on_progress lets the receiver end the transfer. A
 * stop by the receiver is not reported as a failure.
 */
#include <curl/curl.h>
#include <dlfcn.h>

#include <mutex>
#include <string>
#include <type_traits>

#include "updater/curl_api.h"

namespace qv::updater {

namespace {

// libcurl and the dozen libraries it brings are loaded at the first request rather than with the
// program: the update check comes after the splash is up, and every start paid for them first.
using Curl = CurlApi;

/** The library's functions, or why they are not there. Loaded once, never unloaded. */
const Curl* curl_library(std::string& why) {
  // Function-local statics with call_once load the library at most once, even when threads race. A
  // failed load is not retried, and later calls get the same failure text.
  static std::once_flag once;
  static Curl api;
  static const Curl* loaded = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    // RTLD_NOW resolves every symbol now, so a broken library fails here rather than during a
    // request. RTLD_LOCAL keeps its symbols out of the global namespace.
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      failure = std::string("libcurl could not be loaded: ") + ::dlerror();
      return;
    }
    bool complete = true;
    auto bind = [&](auto& fn, const char* name) {
      // Casts the symbol to the exact pointer type of the field it fills. A missing symbol clears
      // complete, but the remaining ones are still bound.
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
      complete = complete && fn;
    };
    bind(api.easy_init, "curl_easy_init");
    bind(api.easy_setopt, "curl_easy_setopt");
    bind(api.easy_getinfo, "curl_easy_getinfo");
    bind(api.easy_perform, "curl_easy_perform");
    bind(api.easy_cleanup, "curl_easy_cleanup");
    bind(api.easy_strerror, "curl_easy_strerror");
    bind(api.slist_append, "curl_slist_append");
    bind(api.slist_free_all, "curl_slist_free_all");
    bind(api.global_init, "curl_global_init");
    if (!complete) {
      failure = "libcurl lacks a function this client calls";
      return;
    }
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      failure = "libcurl could not be initialised";
      return;
    }
    // Set only after every step succeeds, so a null result always comes with why filled.
    loaded = &api;
  });
  if (!loaded) why = failure;
  return loaded;
}

struct Transfer {
  const Curl* api = nullptr;
  CURL* curl = nullptr;
  const HttpReceiver* receiver = nullptr;
  // head_sent lets the head reach the receiver at most once. stopped records that the receiver,
  // not the network, ended the transfer.
  bool head_sent = false;
  bool stopped = false;
};

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.receiver->proceed && !t.receiver->proceed()) {
    t.stopped = true;
    return 1;  // libcurl ends the transfer with CURLE_ABORTED_BY_CALLBACK
  }
  return 0;
}

bool send_head(Transfer& t) {
  // After the first call this only repeats whether the receiver wanted to go on.
  if (t.head_sent) return !t.stopped;
  t.head_sent = true;
  HttpHead head;
  t.api->easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &head.status);
  // libcurl reports -1 for an unknown length, which leaves content_length empty.
  curl_off_t length = -1;
  if (t.api->easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    head.content_length = std::uint64_t(length);
  if (t.receiver->head && !t.receiver->head(head)) t.stopped = true;
  return !t.stopped;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  // Returning fewer bytes than given, here 0, makes libcurl abort with a write error. get reports
  // nothing for it because stopped is set.
  if (!send_head(t)) return 0;
  if (t.receiver->chunk && !t.receiver->chunk(std::string_view(data, size * n))) {
    t.stopped = true;
    return 0;
  }
  return size * n;
}

class CurlClient : public HttpClient {
 public:
  CurlClient(CurlSettings s, const Curl* api) : s_(std::move(s)), api_(api) {}

  std::optional<std::string> get(const std::string& url, const std::string& accept,
                                 const HttpReceiver& receiver) override {
    std::string why;
    // A table given at construction wins. Otherwise the shared library is loaded, and its failure
    // text becomes the result.
    const Curl* api = api_ ? api_ : curl_library(why);
    if (!api) return why;
    CURL* curl = api->easy_init();
    if (!curl) return "could not start an HTTP request";
    Transfer t{api, curl, &receiver};
    // libcurl writes its detailed error text here. It is zero-filled so that an empty buffer can
    // be detected.
    char error[CURL_ERROR_SIZE] = {0};
    std::string accept_header = "Accept: " + accept;
    curl_slist* headers = api->slist_append(nullptr, accept_header.c_str());
    std::optional<std::string> failure = configure(*api, curl, url, headers, t, error);
    if (!failure) {
      CURLcode rc = api->easy_perform(curl);
      // A reply with no body never reaches on_write, so the head is sent here. When a body was
      // received, this call changes nothing.
      if (rc == CURLE_OK) send_head(t);
      else if (!t.stopped) failure = std::string(error[0] ? error : api->easy_strerror(rc));
    }
    api->slist_free_all(headers);
    api->easy_cleanup(curl);
    return failure;
  }

 private:
  // Every option is checked: an older libcurl that lacks one (the protocol lists came in 7.85)
  // would otherwise send the request without that restriction, plain http redirects included.
  std::optional<std::string> configure(const Curl& api, CURL* curl, const std::string& url, curl_slist* headers,
                                       Transfer& t, char* error) const {
    std::optional<std::string> failure;
    auto set = [&](CURLoption option, const char* name, auto value) {
      // After the first refusal the remaining options are skipped, and that first error is the one
      // reported.
      if (failure) return;
      CURLcode rc = api.easy_setopt(curl, option, value);
      if (rc != CURLE_OK) failure = std::string("libcurl refused the option ") + name + ": " + api.easy_strerror(rc);
    };
    set(CURLOPT_ERRORBUFFER, "CURLOPT_ERRORBUFFER", error);
    set(CURLOPT_URL, "CURLOPT_URL", url.c_str());
    set(CURLOPT_HTTPHEADER, "CURLOPT_HTTPHEADER", headers);
    set(CURLOPT_USERAGENT, "CURLOPT_USERAGENT", s_.user_agent.c_str());
    set(CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR", "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR", "https");
    set(CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION", 1L);
    set(CURLOPT_MAXREDIRS, "CURLOPT_MAXREDIRS", 5L);
    set(CURLOPT_PROXY, "CURLOPT_PROXY", "");
    set(CURLOPT_NOSIGNAL, "CURLOPT_NOSIGNAL", 1L);
    set(CURLOPT_CONNECTTIMEOUT, "CURLOPT_CONNECTTIMEOUT", s_.connect_timeout_s);
    set(CURLOPT_LOW_SPEED_LIMIT, "CURLOPT_LOW_SPEED_LIMIT", 1L);
    set(CURLOPT_LOW_SPEED_TIME, "CURLOPT_LOW_SPEED_TIME", s_.stall_timeout_s);
    // Only the CA file is replaced; the system's folder of authorities stays in force.
    if (!s_.ca_file.empty()) set(CURLOPT_CAINFO, "CURLOPT_CAINFO", s_.ca_file.c_str());
    set(CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION", on_write);
    set(CURLOPT_WRITEDATA, "CURLOPT_WRITEDATA", static_cast<void*>(&t));
    // The progress callback is how another thread ends a transfer (the program is quitting).
    set(CURLOPT_XFERINFOFUNCTION, "CURLOPT_XFERINFOFUNCTION", on_progress);
    set(CURLOPT_XFERINFODATA, "CURLOPT_XFERINFODATA", static_cast<void*>(&t));
    set(CURLOPT_NOPROGRESS, "CURLOPT_NOPROGRESS", 0L);
    return failure;
  }

  CurlSettings s_;
  const Curl* api_;
};

}  // namespace

// Uses the system's libcurl, loaded at the first request.
std::unique_ptr<HttpClient> make_curl_client(CurlSettings settings) {
  return std::make_unique<CurlClient>(std::move(settings), nullptr);
}

std::unique_ptr<HttpClient> make_curl_client(CurlSettings settings, const CurlApi* api) {
  return std::make_unique<CurlClient>(std::move(settings), api);
}

}  // namespace qv::updater
