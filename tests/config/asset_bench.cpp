// Prints the cost of an asset request (lookup and full decompression) for every embedded file.
#include <chrono>
#include <cstdio>

#include "config/assets.h"
#include "config/protocol.h"

int main() {
  using clock = std::chrono::steady_clock;
  const auto& table = qv::config::embedded_assets();
  std::printf("%-40s %10s %10s %12s\n", "key", "stored", "bytes", "us/request");
  for (const auto& e : table.assets.entries) {
    constexpr int kRounds = 50;
    std::size_t bytes = 0;
    auto start = clock::now();
    for (int i = 0; i < kRounds; ++i) bytes = qv::config::get_asset(table, e.key)->size();
    double us = std::chrono::duration<double, std::micro>(clock::now() - start).count() / kRounds;
    std::printf("%-40.*s %10zu %10zu %12.1f\n", static_cast<int>(e.key.size()), e.key.data(), e.size, bytes, us);
  }
  constexpr int kLookups = 1000000;
  std::size_t hits = 0;
  auto start = clock::now();
  for (int i = 0; i < kLookups; ++i) hits += qv::config::find_asset(table.assets, "/index.html") != nullptr;
  double ns = std::chrono::duration<double, std::nano>(clock::now() - start).count() / kLookups;
  std::printf("lookup only: %.1f ns (%zu hits)\n", ns, hits);
  auto t0 = clock::now();
  auto r = qv::config::answer_request(table, {"/rooms/abc", "app://localhost"});
  std::printf("protocol answer for /rooms/abc: %d %s, %zu bytes, %.1f us\n", r.status, r.content_type.c_str(),
              r.body.size(), std::chrono::duration<double, std::micro>(clock::now() - t0).count());
  return 0;
}
