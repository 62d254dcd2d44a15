/*
 * Tests the libcurl-backed HTTP client through a CurlApi table of fake functions, so no network is
 * touched. FakeCurl keeps static state that each test resets first: the options setopt must
 * refuse, how many transfers ran, and the progress callback and its data captured by setopt.
 * perform then calls that callback up to three times to stand for a transfer where nothing
 * arrives. One test checks that refusing any single restriction fails the request, naming the
 * option and libcurl's text, before perform runs; the other checks that `proceed` stops a transfer
 * from the progress calls.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <set>

#include "updater/curl_api.h"

namespace qv::updater {
namespace {

// A libcurl that refuses the options it is told to and runs a transfer of progress calls only.
struct FakeCurl {
  // Static so the fake functions and the tests share it; reset() must run before each case or a
  // refusal leaks into the next one.
  static inline std::set<CURLoption> refused;
  static inline int performed = 0;
  static inline int progress_calls = 0;
  static inline curl_xferinfo_callback progress = nullptr;
  static inline void* progress_data = nullptr;

  static void reset() {
    refused.clear();
    performed = progress_calls = 0;
    progress = nullptr;
    progress_data = nullptr;
  }
  static CURL* init() {
    // One static int gives a non-null handle that is never dereferenced; every init returns the
    // same address.
    static int handle;
    return reinterpret_cast<CURL*>(&handle);
  }
  static CURLcode setopt(CURL*, CURLoption option, ...) {
    va_list ap;
    va_start(ap, option);
    // The variadic argument has to be read with the type the caller passed; only these two options
    // are read, and the callback is kept even if the option is refused.
    if (option == CURLOPT_XFERINFOFUNCTION) progress = va_arg(ap, curl_xferinfo_callback);
    else if (option == CURLOPT_XFERINFODATA) progress_data = va_arg(ap, void*);
    va_end(ap);
    return refused.count(option) ? CURLE_UNKNOWN_OPTION : CURLE_OK;
  }
  static CURLcode getinfo(CURL*, CURLINFO info, ...) {
    va_list ap;
    va_start(ap, info);
    // Every transfer looks like a 200 answer of unknown length, as libcurl reports -1 for that.
    if (info == CURLINFO_RESPONSE_CODE) *va_arg(ap, long*) = 200;
    else if (info == CURLINFO_CONTENT_LENGTH_DOWNLOAD_T) *va_arg(ap, curl_off_t*) = -1;
    va_end(ap);
    return CURLE_OK;
  }
  // Nothing arrives; libcurl calls the progress function about once a second meanwhile.
  static CURLcode perform(CURL*) {
    ++performed;
    // The loop ends at the first non-zero answer: with `proceed` true once and then false,
    // progress runs twice and the transfer ends aborted.
    for (int i = 0; i < 3 && progress; ++i) {
      ++progress_calls;
      if (progress(progress_data, 0, 0, 0, 0) != 0) return CURLE_ABORTED_BY_CALLBACK;
    }
    return CURLE_OK;
  }
  static void cleanup(CURL*) {}
  // This text is what the first test expects after the option's name.
  static const char* strerror(CURLcode rc) { return rc == CURLE_UNKNOWN_OPTION ? "An unknown option was passed in to libcurl" : "error"; }
  static curl_slist* append(curl_slist*, const char*) {
    // One static node keeps the header list non-null without allocating, so free_all has nothing
    // to free.
    static curl_slist node{};
    return &node;
  }
  static void free_all(curl_slist*) {}
  static CURLcode global(long) { return CURLE_OK; }
};

// Positional, so the order must follow CurlApi's members.
const CurlApi kFake{FakeCurl::init,    FakeCurl::setopt, FakeCurl::getinfo, FakeCurl::perform, FakeCurl::cleanup,
                    FakeCurl::strerror, FakeCurl::append, FakeCurl::free_all, FakeCurl::global};

// Takes any head and every chunk, so a failure can only come from the client itself.
HttpReceiver accept_all() {
  HttpReceiver r;
  r.head = [](const HttpHead&) { return true; };
  r.chunk = [](std::string_view) { return true; };
  return r;
}

// An older libcurl lacks the protocol lists (7.85): the request must not go out without them.
TEST(CurlClient, ARequestWhoseRestrictionsCannotBeSetFailsUnsent) {
  struct Row {
    CURLoption option;
    const char* name;
  } rows[] = {
      {CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR"},
      {CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR"},
      {CURLOPT_MAXREDIRS, "CURLOPT_MAXREDIRS"},
      {CURLOPT_PROXY, "CURLOPT_PROXY"},
      {CURLOPT_CAINFO, "CURLOPT_CAINFO"},
      {CURLOPT_XFERINFOFUNCTION, "CURLOPT_XFERINFOFUNCTION"},
  };
  // Each row refuses exactly one option; a CA file is given so the CURLOPT_CAINFO row has an
  // option to refuse.
  for (const auto& r : rows) {
    FakeCurl::reset();
    FakeCurl::refused = {r.option};
    auto client = make_curl_client(CurlSettings{"ua", "/etc/extra-ca.pem"}, &kFake);
    auto failure = client->get("https://svc/release", "application/json", accept_all());
    EXPECT_EQ(failure, std::string("libcurl refused the option ") + r.name +
                           ": An unknown option was passed in to libcurl")
        << r.name;
    // Zero transfers shows the request failed unsent.
    EXPECT_EQ(FakeCurl::performed, 0) << r.name;
  }
  FakeCurl::reset();
  // With nothing refused and no CA file, the same request goes out once and succeeds.
  auto client = make_curl_client(CurlSettings{"ua", ""}, &kFake);
  EXPECT_EQ(client->get("https://svc/release", "application/json", accept_all()), std::nullopt);
  EXPECT_EQ(FakeCurl::performed, 1);
}

// Another thread ends a transfer through `proceed`, asked from libcurl's progress calls, also
// while nothing arrives.
TEST(CurlClient, ProceedFalseEndsTheTransferAsTheReceiversStop) {
  FakeCurl::reset();
  auto client = make_curl_client(CurlSettings{"ua", ""}, &kFake);
  HttpReceiver r = accept_all();
  int asked = 0;
  // Ask 1 gives 1 < 2, true; ask 2 gives 2 < 2, false, so the second progress call aborts, and get
  // still returns no failure.
  r.proceed = [&] { return ++asked < 2; };
  EXPECT_EQ(client->get("https://svc/pkg", "application/octet-stream", r), std::nullopt);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(FakeCurl::progress_calls, 2);
}

}  // namespace
}  // namespace qv::updater
