#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "updater/http_client.h"

namespace qv::test_support {

// Answers GETs from a table by URL; records every request. A held answer sends its first chunk
// and then waits, asking the receiver's `proceed` as libcurl would, until told to stop or let go
// (then it sends the rest), at most 10 s.
struct FakeHttp : updater::HttpClient {
  struct Answer {
    long status = 200;
    std::string body;
    std::optional<std::string> failure;  // a connection failure instead of an answer
    std::size_t chunk = 0;               // body chunk size; 0: one chunk
    bool with_length = true;
    bool hold = false;
    int hold_first = 0;  // only the first this many requests of the URL are held
    Answer() = default;
    Answer(long s, std::string b, std::optional<std::string> f = std::nullopt, std::size_t c = 0, bool len = true)
        : status(s), body(std::move(b)), failure(std::move(f)), chunk(c), with_length(len) {}
  };
  std::map<std::string, Answer> answers;  // set up before the first request
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> requests;  // url, accept
  std::atomic<int> holding{0};                                // requests now held
  std::set<std::string> let_through;                          // URLs whose held requests go on

  void let_go(const std::string& url) {
    std::lock_guard lk(mu);
    let_through.insert(url);
  }

  std::optional<std::string> get(const std::string& url, const std::string& accept,
                                 const updater::HttpReceiver& r) override {
    int earlier = 0;
    {
      std::lock_guard lk(mu);
      for (const auto& [u, _] : requests) earlier += u == url;
      requests.emplace_back(url, accept);
    }
    auto it = answers.find(url);
    if (it == answers.end()) return "could not connect to " + url;
    const Answer& a = it->second;
    const bool held = a.hold || earlier < a.hold_first;
    auto let_go_now = [&] {
      std::lock_guard lk(mu);
      return let_through.count(url) > 0;
    };
    if (a.failure) return a.failure;
    updater::HttpHead head{a.status, a.with_length ? std::optional<std::uint64_t>(a.body.size()) : std::nullopt};
    if (!r.head(head)) return std::nullopt;
    std::size_t step = a.chunk ? a.chunk : std::max<std::size_t>(a.body.size(), 1);
    for (std::size_t at = 0; at < a.body.size(); at += step) {
      if (r.proceed && !r.proceed()) return std::nullopt;
      if (!r.chunk(std::string_view(a.body).substr(at, step))) return std::nullopt;
      if (held && at == 0) {
        ++holding;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((!r.proceed || r.proceed()) && !let_go_now() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --holding;
        if (r.proceed && !r.proceed()) return std::nullopt;
        if (!let_go_now()) return "held too long";
      }
    }
    return std::nullopt;
  }
};

}  // namespace qv::test_support
