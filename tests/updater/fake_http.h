#pragma once

#include <map>
#include <string>
#include <vector>

#include "updater/http_client.h"

namespace qv::test_support {

// Answers GETs from a table by URL; records every request.
struct FakeHttp : updater::HttpClient {
  struct Answer {
    long status = 200;
    std::string body;
    std::optional<std::string> failure;  // a connection failure instead of an answer
    std::size_t chunk = 0;               // body chunk size; 0: one chunk
    bool with_length = true;
    Answer() = default;
    Answer(long s, std::string b, std::optional<std::string> f = std::nullopt, std::size_t c = 0, bool len = true)
        : status(s), body(std::move(b)), failure(std::move(f)), chunk(c), with_length(len) {}
  };
  std::map<std::string, Answer> answers;
  std::vector<std::pair<std::string, std::string>> requests;  // url, accept

  std::optional<std::string> get(const std::string& url, const std::string& accept,
                                 const updater::HttpReceiver& r) override {
    requests.emplace_back(url, accept);
    auto it = answers.find(url);
    if (it == answers.end()) return "could not connect to " + url;
    const Answer& a = it->second;
    if (a.failure) return a.failure;
    updater::HttpHead head{a.status, a.with_length ? std::optional<std::uint64_t>(a.body.size()) : std::nullopt};
    if (!r.head(head)) return std::nullopt;
    std::size_t step = a.chunk ? a.chunk : std::max<std::size_t>(a.body.size(), 1);
    for (std::size_t at = 0; at < a.body.size(); at += step)
      if (!r.chunk(std::string_view(a.body).substr(at, step))) return std::nullopt;
    return std::nullopt;
  }
};

}  // namespace qv::test_support
