#pragma once

// The libcurl functions the HTTPS client calls, as a table: the real library is opened at the
// first request, and tests hand the client a table of their own.

#include <curl/curl.h>

#include <memory>

#include "updater/http_client.h"

namespace qv::updater {

struct CurlApi {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL*);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLcode (*global_init)(long);
};

// `api` outlives the client; null: the system's libcurl.
std::unique_ptr<HttpClient> make_curl_client(CurlSettings settings, const CurlApi* api);

}  // namespace qv::updater
